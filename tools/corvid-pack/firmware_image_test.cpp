// The main firmware turned into DfuSe elements: raw binaries at their load address, ELF
// files built by the ARM cross compiler (judged by objcopy's flat binary), and the
// inputs the device could not program, refused with a reason.
#include "firmware_image.h"

#include <card_image.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using corvid::testing::run_tool;
using corvid_pack::firmware_from_file;
using Bytes = std::vector<uint8_t>;

class FirmwareImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvid_fw_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path file = dir_ / name;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        return file;
    }
    static Bytes read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

Bytes pattern(size_t size) {
    Bytes bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

TEST_F(FirmwareImageTest, BinaryBecomesOneElementAtItsLoadAddress) {
    const Bytes image = pattern(20000);
    auto at_base = firmware_from_file(write("a.bin", image), std::nullopt);
    ASSERT_EQ(at_base.dfuse.targets.size(), 1u);
    ASSERT_EQ(at_base.dfuse.targets[0].elements.size(), 1u);
    EXPECT_EQ(at_base.dfuse.targets[0].elements[0].address, corvid_pack::kFlashBase);
    EXPECT_EQ(at_base.dfuse.targets[0].elements[0].data, image);

    auto later = firmware_from_file(write("b.bin", image), 0x08010000);
    EXPECT_EQ(later.dfuse.targets[0].elements[0].address, 0x08010000u);
}

TEST_F(FirmwareImageTest, ElfFromTheCrossCompilerMatchesObjcopy) {
    const fs::path source = dir_ / "app.c", elf = dir_ / "app.elf", flat = dir_ / "app.bin";
    // Code and constants from 0x08004100, inside a page.
    std::ofstream(source) << "const char text[] = \"corvid firmware\";\n"
                             "int entry(int i) { return text[i] * 3; }\n";
    auto built = run_tool({"arm-none-eabi-gcc", "-mcpu=cortex-m33", "-mthumb", "-O1", "-nostdlib", "-Wl,-e,entry",
        "-Wl,--section-start=.text=0x08004100", source.string(), "-o", elf.string()});
    if(built.exit_code != 0) GTEST_SKIP() << "arm-none-eabi-gcc cannot build here: " << built.errors;
    auto copied = run_tool({"arm-none-eabi-objcopy", "-O", "binary", elf.string(), flat.string()});
    ASSERT_EQ(copied.exit_code, 0) << copied.errors;

    auto image = firmware_from_file(elf, std::nullopt);
    ASSERT_EQ(image.dfuse.targets.size(), 1u);
    ASSERT_EQ(image.dfuse.targets[0].elements.size(), 1u) << image.description;
    const auto& element = image.dfuse.targets[0].elements[0];
    EXPECT_EQ(element.address, 0x08004000u);
    // The page's first 0x100 bytes are erased flash, then the code as objcopy lays it out.
    Bytes expected(0x100, 0xFF);
    const Bytes code = read(flat);
    expected.insert(expected.end(), code.begin(), code.end());
    ASSERT_GE(element.data.size(), expected.size());
    EXPECT_EQ(Bytes(element.data.begin(), element.data.begin() + (long)expected.size()), expected);
}

TEST_F(FirmwareImageTest, InputsTheDeviceCannotProgramAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<uint32_t> address;
        const char* says;
    };
    Bytes host_elf = read("/bin/true");
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt, "is empty"},
        {"not on a page", pattern(100), 0x08000100u, "8 KiB flash page"},
        {"below the flash", pattern(100), 0x07FFE000u, "does not fit the flash the device writes"},
        {"past the flash", pattern(16384), 0x083FE000u, "does not fit the flash the device writes"},
        // The walk's page numbers end at page 255: 2 MiB, whatever the part's flash size.
        {"past page 255", pattern(3 << 20), std::nullopt, "(0x08000000 to 0x08200000)"},
        {"last page", pattern(16384), 0x081FE000u, "(0x08000000 to 0x08200000)"},
        {"host program", host_elf, std::nullopt, "not a 32-bit little-endian image"},
        {"ELF with an address", host_elf, 0x08000000u, "drop --load-address"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            firmware_from_file(write("case.bin", c.bytes), c.address);
            ADD_FAILURE() << "accepted";
        } catch(const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}

} // namespace
