// The DfuSe writer judged by the independent tools: dfu-util's dfu-suffix
// reads its suffix and fwupd parses its targets and elements (and checks its CRC).
#include "dfuse_writer.h"

#include <card_image.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using corvid::testing::run_tool;

class DfuseWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvid-dfuse-test-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        return path;
    }
    fs::path dir_;
};

corvid::package::DfuseFile two_targets() {
    corvid::package::DfuseFile file;
    file.targets.push_back(
        {0, "Internal Flash", {{0x08000000, std::vector<uint8_t>(300, 0xA5)}, {0x08004000, {1, 2, 3}}}});
    file.targets.push_back({1, "Option Bytes", {{0x1FFF7800, std::vector<uint8_t>(16, 0x5A)}}});
    return file;
}

TEST_F(DfuseWriterTest, DfuSuffixReadsTheSuffix) {
    fs::path path = write("ok.dfu", corvid::package::build_dfuse(two_targets()));
    auto result = run_tool({"dfu-suffix", "-c", path.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output << result.errors;
    EXPECT_NE(result.output.find("Vendor ID:\t0x0483"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Product ID:\t0xDF11"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("BCD device:\t0xFFFF"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("BCD DFU:\t0x011A"), std::string::npos) << result.output;
}

TEST_F(DfuseWriterTest, FwupdParsesTargetsAndChecksTheCrc) {
    std::vector<uint8_t> bytes = corvid::package::build_dfuse(two_targets());
    fs::path path = write("ok.dfu", bytes);
    auto result = run_tool({"fwupdtool", "firmware-parse", path.string(), "dfuse"});
    if(result.exit_code != 0 && result.output.find("<firmware") == std::string::npos &&
        result.errors.find("checksum") == std::string::npos) {
        GTEST_SKIP() << "fwupdtool cannot run here: " << result.errors;
    }
    ASSERT_EQ(result.exit_code, 0) << result.output << result.errors;
    EXPECT_NE(result.output.find("<id>Internal Flash</id>"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("<id>Option Bytes</id>"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("<addr>0x8004000</addr>"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("<data size=\"0x12c\""), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("<addr>0x1fff7800</addr>"), std::string::npos) << result.output;

    // One flipped bit of the CRC and fwupd refuses the file.
    bytes.back() ^= 0x01;
    fs::path bad = write("bad-crc.dfu", bytes);
    EXPECT_NE(run_tool({"fwupdtool", "firmware-parse", bad.string(), "dfuse"}).exit_code, 0);
}

} // namespace
