// corvid-pack as a user runs it: every command's help, packages built and checked,
// packages broken in each way the device refuses, packages and cards made by other
// tools (fwupdtool, GNU tar, the reference heatshrink encoder, sfdisk and mkfs.exfat),
// and the card commands judged by sleuthkit.
#include "corvid_pack_cli.h"
#include "corvid_sim_cli.h"
#include "package_build.h"
#include "package_check.h"

#include <card_image.h>
#include <cli_run.h>
#include <dfuse_writer.h>
#include <gtest/gtest.h>
#include <heatshrink_stream_header.h>
#include <zlib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using corvid::testing::run_tool;

using PackRun = corvid::testing::CliRun;

// Runs corvid_pack::run in this process with "corvid-pack" as argv[0], so each test reads its exit
// status, standard output and standard error without starting a program.
PackRun pack(std::vector<std::string> arguments) {
    return corvid::testing::run_cli_entry("corvid-pack", std::move(arguments), corvid_pack::run);
}

// Deterministic filler bytes: the seed is spread by a multiplicative hash, then each byte is bits
// 16 to 23 of a linear congruential step, so the same seed always gives the same content and
// different seeds give different files.
Bytes pattern(size_t size, unsigned seed) {
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for(auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id so that test processes running at once never
        // share files; remove_all first clears anything a crashed earlier run left behind.
        dir_ = fs::temp_directory_path() / ("corvid_pack_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // These parts feed every build; sizes are checked later (for example stage.bin's 3000
        // bytes after a card round trip).
        write("parts/stage.bin", pattern(3000, 1));
        write("parts/firmware.bin", pattern(20000, 2));
        write("parts/network.rps", pattern(7000, 3));
        write("parts/application.rps", pattern(5000, 4));
        write("parts/resources/fonts/small.fnt", pattern(900, 5));
        // Thirty thousand identical bytes give the compressor an easy run and give `card ls` a
        // size to show.
        write("parts/resources/images/logo.bin", Bytes(30000, 0x55));
        write("parts/resources/readme.txt", Bytes{'h', 'i', '\n'});
        // An empty folder, to prove that packing and card copies keep folders that hold no files.
        fs::create_directories(path("parts/resources/empty"));
    }
    void TearDown() override { fs::remove_all(dir_); }

public:
    fs::path path(const std::string& name) const { return dir_ / name; }
    // Same as path(), as a string for command-line arguments.
    std::string p(const std::string& name) const { return path(name).string(); }

    // Creates any missing parent folders first, then replaces the whole file.
    void write(const std::string& name, const Bytes& bytes) const {
        fs::create_directories(path(name).parent_path());
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void write_text(const std::string& name, const std::string& text) const {
        write(name, Bytes(text.begin(), text.end()));
    }
    Bytes read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // A whole package built by corvid-pack into `folder`, with extra build options.
    PackRun build(const std::string& folder, std::vector<std::string> extra = {}) const {
        // The options every full package needs; the extra ones are appended after them.
        std::vector<std::string> args = {"build", p(folder), "--stage", p("parts/stage.bin"), "--firmware",
            p("parts/firmware.bin"), "--radio-image", p("parts/network.rps"), "--application-image",
            p("parts/application.rps"), "--resources", p("parts/resources")};
        args.insert(args.end(), extra.begin(), extra.end());
        return pack(args);
    }

    fs::path dir_;
};

// True when `part` occurs anywhere in `text`.
bool mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(PackTest, HelpOfEveryCommandExplainsEveryOption) {
    struct Case {
        std::vector<std::string> command;
        std::vector<std::string> options;
    };
    // Each case names a command (empty for the top level) and the words its --help text must
    // contain.
    const std::vector<Case> cases = {
        {{}, {"build", "check", "sample", "card", "--verbose", "--no-progress", "Exit status"}},
        {{"sample"}, {"OUT_DIR"}},
        {{"build"}, {"OUT_DIR", "--stage", "--firmware", "--load-address", "--radio-image", "--application-image",
                        "--resources", "--compress", "--window", "--lookahead", "--resources-timestamp",
                        "--package-version", "--target", "--name"}},
        {{"check"}, {"MANIFEST_PATH", "--card"}},
        {{"card"}, {"new", "put", "get", "ls", "rm", "put-package", "pointer", "/ext"}},
        {{"card", "new"}, {"CARD", "--size", "--force"}},
        {{"card", "put"}, {"CARD", "HOST_PATH", "CARD_PATH"}},
        {{"card", "get"}, {"CARD", "CARD_PATH", "HOST_PATH"}},
        {{"card", "ls"}, {"CARD", "CARD_PATH", "--recursive"}},
        {{"card", "rm"}, {"CARD", "CARD_PATH"}},
        {{"card", "put-package"}, {"CARD", "PACKAGE_DIR", "--to", "--manifest"}},
        {{"card", "pointer"}, {"CARD", "CARD_MANIFEST_PATH", "--clear"}},
    };
    for(const Case& c : cases) {
        std::vector<std::string> args = c.command;
        args.push_back("--help");
        PackRun run = pack(args);
        SCOPED_TRACE(run.out);
        // Help is a success, not a usage error, and it is written to standard output.
        EXPECT_EQ(run.status, 0);
        for(const std::string& option : c.options) EXPECT_TRUE(mentions(run.out, option)) << option;
    }
}

TEST_F(PackTest, BadCommandLinesAreUsageErrors) {
    // Each line is wrong in its own way: nothing, an unknown command, a missing argument or
    // required option, or an option value the command refuses (the passing builds below use
    // windows up to 15, not 16).
    for(const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
            {},
            {"fly"},
            {"check"},
            {"build", p("out")},
            {"card", "new"},
            {"card", "new", p("c.img"), "--size", "100"},
            {"build", p("out"), "--stage", p("parts/stage.bin"), "--window", "16"},
        }) {
        PackRun run = pack(args);
        EXPECT_EQ(run.status, corvid_pack::ExitUsage) << ::testing::PrintToString(args) << run.err;
        // A usage error must point the user to --help on standard error.
        EXPECT_TRUE(mentions(run.err, "--help"));
    }
}

TEST_F(PackTest, BuiltPackagesPassTheCheck) {
    // A plain build, compressed builds with default and with explicit window and lookahead sizes,
    // and a build at another load address under another name.
    const std::vector<std::vector<std::string>> variants = {
        {},
        {"--compress"},
        {"--compress", "--window", "8", "--lookahead", "4"},
        {"--compress", "--window", "15", "--lookahead", "8"},
        {"--load-address", "0x08100000", "--name", "other place"},
    };
    for(size_t i = 0; i < variants.size(); i++) {
        SCOPED_TRACE(::testing::PrintToString(variants[i]));
        // Each variant gets its own folder so one build's files never stand in for another's.
        const std::string folder = "pkg" + std::to_string(i);
        PackRun built = build(folder, variants[i]);
        ASSERT_EQ(built.status, 0) << built.err;
        PackRun checked = pack({"check", p(folder + "/update.json")});
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        EXPECT_TRUE(mentions(checked.out, "The device would install this package.")) << checked.out;
    }
    // The manifest names what was built, for this device.
    const Bytes manifest = read("pkg0/update.json");
    const std::string text(manifest.begin(), manifest.end());
    EXPECT_TRUE(mentions(text, "\"target\": 20"));
    EXPECT_TRUE(mentions(text, "\"version\": 1"));
    const Bytes stage = read("parts/stage.bin");
    // The stage CRC is zlib's CRC-32 from an initial value of 0 over the whole stage file, written
    // in decimal.
    EXPECT_TRUE(
        mentions(text, "\"updater_stage_crc32\": " + std::to_string(crc32(0, stage.data(), (uInt)stage.size()))));
}

// One way to break a package: what check must say, and the device's error message.
struct Breakage {
    const char* name;
    // Options passed to build() before any damage is done.
    std::vector<std::string> build_options;
    // Changes the built package on disk; null when the build options alone make the package
    // unacceptable.
    std::function<void(const PackTest&, const std::string& folder)> damage;
    // Text the check's problem findings must contain.
    const char* explanation;
    // Text of the device's error that the check must predict and the simulator must show.
    const char* device_message;
};

// Inverts bits in one byte counted from the end (1 is the last byte); for example, from_end 10 on
// the 3000-byte stage changes byte 2990. from_end must lie between 1 and the file size.
void flip_byte(const PackTest& test, const std::string& file, size_t from_end) {
    Bytes bytes = test.read(file);
    bytes[bytes.size() - from_end] ^= 0x5A;
    test.write(file, bytes);
}

// Replaces the package's main firmware with a DfuSe file of one element.
void replace_firmware(const PackTest& test, const std::string& folder, uint32_t address, size_t size) {
    // One target holding one element at `address`, filled with pattern(size, 7), written over the
    // built firmware.dfu.
    corvid::package::DfuseFile dfuse;
    dfuse.targets.push_back({});
    dfuse.targets[0].elements.push_back({address, pattern(size, 7), std::nullopt});
    test.write(folder + "/firmware.dfu", corvid::package::build_dfuse(dfuse));
}

std::vector<Breakage> breakages() {
    return {
        // Inside the flash's 4 MiB, but the walk's 8-bit page numbers end at 2 MiB.
        {"firmware past the writable flash", {},
            [](const PackTest& t, const std::string& f) { replace_firmware(t, f, 0x08000000, 3 << 20); },
            "the element at 0x08000000 (3145728 bytes, to 0x08300000) does not fit the flash the device writes "
            "(0x08000000 to 0x08200000)",
            "Flash write error"},
        {"firmware off a page boundary", {},
            [](const PackTest& t, const std::string& f) { replace_firmware(t, f, 0x08000100, 4096); },
            "the element at 0x08000100 (4096 bytes, to 0x08001100) does not start on a 8 KiB flash page boundary",
            "Flash write error"},
        {"wrong target", {"--target", "21"}, nullptr, "for hardware target 21", "HW Target mismatch"},
        {"wrong version", {"--package-version", "2"}, nullptr, "version is 2", "Wrong package version"},
        {"bad stage CRC", {}, [](const PackTest& t, const std::string& f) { flip_byte(t, f + "/updater.bin", 10); },
            "updater stage's CRC-32", "Manifest load error"},
        {"missing DFU", {}, [](const PackTest& t, const std::string& f) { fs::remove(t.path(f + "/firmware.dfu")); },
            "/firmware.dfu (\"updater_dfu\") is missing", "No DFU file"},
        {"bad DFU CRC", {}, [](const PackTest& t, const std::string& f) { flip_byte(t, f + "/firmware.dfu", 5000); },
            "main firmware's CRC is wrong", "DFU file CRC mismatch"},
        {"corrupt archive", {},
            [](const PackTest& t, const std::string& f) {
                // The second entry's header checksum.
                Bytes tar = t.read(f + "/resources.tar");
                // Byte 148 of a ustar header starts its checksum field, so flipping one bit makes
                // the header's stored sum disagree with its contents.
                tar[1024 + 148] ^= 0x01;
                t.write(f + "/resources.tar", tar);
            },
            "resources archive is damaged", "SD I/O error"},
        {"corrupt compressed archive", {"--compress"},
            [](const PackTest& t, const std::string& f) {
                Bytes hs = t.read(f + "/resources.tar.hs");
                // Keeping only the first third ends the compressed stream in the middle of its
                // data.
                hs.resize(hs.size() / 3);
                t.write(f + "/resources.tar.hs", hs);
            },
            "resources archive is damaged (heatshrink-compressed)", "SD I/O error"},
        // Without its end blocks the archive was cut short, even at a block boundary.
        {"empty archive", {}, [](const PackTest& t, const std::string& f) { t.write(f + "/resources.tar", Bytes{}); },
            "resources archive is cut short: it ends before its first entry", "SD I/O error"},
        {"archive cut right before a header", {},
            [](const PackTest& t, const std::string& f) {
                Bytes tar = t.read(f + "/resources.tar");
                // Bytes 124 to 135 of the first header hold that entry's size as octal text.
                const size_t size = std::stoul(std::string(tar.begin() + 124, tar.begin() + 136), nullptr, 8);
                // Keeps the first header and its data rounded up to whole 512-byte blocks, so the
                // file ends exactly where the second header would begin; a 900-byte entry gives
                // 512 + 1024 = 1536 bytes, and a folder entry of size 0 gives 512.
                tar.resize(512 + (size + 511) / 512 * 512);
                t.write(f + "/resources.tar", tar);
            },
            "resources archive is cut short: it ends after 1 entries", "SD I/O error"},
        {"missing network image", {},
            [](const PackTest& t, const std::string& f) { fs::remove(t.path(f + "/radio_nwp.rps")); },
            "co-processor network image", "No Radio file"},
        {"manifest not JSON", {},
            [](const PackTest& t, const std::string& f) {
                t.write_text(f + "/update.json", "{\n  \"version\": 1,\n  oops\n}\n");
            },
            "not valid JSON (error at line 3", "Manifest"},
        {"manifest path leaves the package", {},
            [](const PackTest& t, const std::string& f) {
                Bytes m = t.read(f + "/update.json");
                std::string text(m.begin(), m.end());
                // 14 is the length of "radio_fw.rps" with its two quotes; the first occurrence,
                // the manifest's value, gains a leading "../".
                text.replace(text.find("\"radio_fw.rps\""), 14, "\"../radio_fw.rps\"");
                t.write_text(f + "/update.json", text);
            },
            "leaves the package's folder", "Manifest"},
    };
}

TEST_F(PackTest, BrokenPackagesAreRefusedWithTheReason) {
    // Each breakage is built, damaged and judged three ways: by the check library, by the check
    // command and by the simulated device.
    const std::vector<Breakage> table = breakages();
    for(size_t i = 0; i < table.size(); i++) {
        const Breakage& breakage = table[i];
        SCOPED_TRACE(breakage.name);
        const std::string folder = "broken" + std::to_string(i);
        ASSERT_EQ(build(folder, breakage.build_options).status, 0);
        // Breakages with no damage rely on their build options alone.
        if(breakage.damage) breakage.damage(*this, folder);
        // The library is called directly so that the test can read each finding's severity and the
        // predicted device error.
        const corvid_pack::CheckReport report = corvid_pack::check_manifest(path(folder + "/update.json"));
        EXPECT_FALSE(report.installable());
        std::string problems;
        // Only findings of Problem severity count here; notes and warnings are left out.
        for(const auto& finding : report.findings) {
            if(finding.severity == corvid_pack::Severity::Problem) problems += finding.text + "\n";
        }
        EXPECT_TRUE(mentions(problems, breakage.explanation)) << problems;
        // One reason, not a list of what it might be.
        EXPECT_FALSE(mentions(problems, ", or ")) << problems;
        // Paths are shown as the user's own, not as the check's card sees them.
        EXPECT_FALSE(mentions(problems, "/ext/update/package")) << problems;
        EXPECT_TRUE(mentions(report.device_error, breakage.device_message)) << report.device_error;

        PackRun run = pack({"check", p(folder + "/update.json")});
        EXPECT_EQ(run.status, corvid_pack::ExitFailed);
        EXPECT_TRUE(mentions(run.out, "The device would refuse this package")) << run.out;

        // The whole device, booted on a card with the package, ends on the screen the check foretold.
        const std::string card = p(folder + ".img");
        // A fresh card per breakage, so no earlier package or pointer file is on it.
        ASSERT_EQ(pack({"card", "new", card, "--size", "300"}).status, 0);
        ASSERT_EQ(pack({"card", "put-package", card, p(folder)}).status, 0);
        std::ostringstream device_out;
        std::ostringstream device_err;
        // Boots the simulator without a display, on the card and a flash file of this breakage's
        // own.
        const int status = corvid_sim_cli::run(
            {"corvid-sim", "--card", card, "--flash", p(folder + ".flash"), "--view", "off"}, device_out, device_err);
        EXPECT_EQ(status, corvid_sim_cli::ExitErrorScreen) << device_err.str();
        // The device writes its error screen's text in parentheses, and that text must be exactly
        // what the check foretold.
        EXPECT_TRUE(mentions(device_err.str(), "(" + report.device_error + ")"))
            << "check: " << report.device_error << "\ndevice: " << device_err.str();
    }
}

TEST_F(PackTest, MissingPointerFileOnACard) {
    ASSERT_EQ(build("pkg").status, 0);
    ASSERT_EQ(pack({"card", "new", p("card.img"), "--size", "300"}).status, 0);
    // `card put` copies the folder but, unlike put-package, writes no pointer file.
    ASSERT_EQ(pack({"card", "put", p("card.img"), p("pkg"), "/ext/update/pkg"}).status, 0);
    PackRun without = pack({"check", "--card", p("card.img")});
    EXPECT_EQ(without.status, corvid_pack::ExitFailed);
    EXPECT_TRUE(mentions(without.out, "there is no pointer file /ext/.sys_update.txt")) << without.out;
    EXPECT_TRUE(mentions(without.out, "Manifest pointer error")) << without.out;

    // A pointer written with a line break after the path is refused too.
    write_text("pointer.txt", "/ext/update/pkg/update.json\n");
    ASSERT_EQ(pack({"card", "put", p("card.img"), p("pointer.txt"), "/ext/.sys_update.txt"}).status, 0);
    PackRun newline = pack({"check", "--card", p("card.img")});
    EXPECT_EQ(newline.status, corvid_pack::ExitFailed);
    EXPECT_TRUE(mentions(newline.out, "line break")) << newline.out;

    // A path longer than the device reads from the pointer file.
    const std::string long_path = "/ext/" + std::string(120, 'a') + "/" + std::string(120, 'b') + "/update.json";
    PackRun too_long =
        pack({"card", "put-package", p("card.img"), p("pkg"), "--to", long_path.substr(0, long_path.size() - 12)});
    EXPECT_EQ(too_long.status, corvid_pack::ExitFailed);
    EXPECT_TRUE(mentions(too_long.err, "at most 255")) << too_long.err;
    // Writing the pointer with a plain `card put` avoids that refusal, so the check itself must
    // find the over-long path.
    write_text("long_pointer.txt", long_path);
    ASSERT_EQ(pack({"card", "put", p("card.img"), p("long_pointer.txt"), "/ext/.sys_update.txt"}).status, 0);
    PackRun long_check = pack({"check", "--card", p("card.img")});
    EXPECT_EQ(long_check.status, corvid_pack::ExitFailed);
    EXPECT_TRUE(mentions(long_check.out, "reads only the first 255")) << long_check.out;

    // `card pointer` writes the correct pointer, after which the whole card passes the check.
    ASSERT_EQ(pack({"card", "pointer", p("card.img"), "/ext/update/pkg/update.json"}).status, 0);
    PackRun with = pack({"check", "--card", p("card.img")});
    EXPECT_EQ(with.status, 0) << with.out;
}

// Standard base64 with '=' padding: each group of up to three bytes is packed into 24 bits and
// split into four 6-bit letters, a missing byte's letter becoming '='; the 12000-byte code below
// makes 4000 whole groups, 16000 letters and no padding.
std::string base64(const Bytes& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for(size_t i = 0; i < data.size(); i += 3) {
        uint32_t n = static_cast<uint32_t>(data[i]) << 16;
        if(i + 1 < data.size()) n |= static_cast<uint32_t>(data[i + 1]) << 8;
        if(i + 2 < data.size()) n |= data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

TEST_F(PackTest, PackagesMadeByOtherToolsAreAccepted) {
    // Main firmware from fwupdtool, resources from GNU tar, compressed by the reference
    // heatshrink encoder; the manifest written by hand.
    const fs::path pkg = path("foreign");
    fs::create_directories(pkg);
    const Bytes code = pattern(12000, 9);
    std::ofstream(pkg / "fw.builder.xml")
        << "<firmware gtype=\"FuDfuseFirmware\">\n"
           "  <vendor>0x0483</vendor>\n  <product>0xDF11</product>\n"
           "  <release>0xFFFF</release>\n  <firmware>\n    <id>Internal Flash</id>\n"
           "    <chunks>\n      <chunk><addr>0x8000000</addr><data>"
        << base64(code) << "</data></chunk>\n    </chunks>\n  </firmware>\n</firmware>\n";
    auto dfu = run_tool({"fwupdtool", "firmware-build", (pkg / "fw.builder.xml").string(), (pkg / "fw.dfu").string()});
    // When fwupdtool is absent or fails, the test is skipped rather than failed.
    if(dfu.exit_code != 0) GTEST_SKIP() << "fwupdtool cannot build here: " << dfu.errors;
    // Only the built DfuSe file stays in the package folder that is later copied to the card.
    fs::remove(pkg / "fw.builder.xml");

    // ustar format, with the same four entries the fixture's resources folder holds.
    auto tar = run_tool({"tar", "--format=ustar", "-cf", (pkg / "res.tar").string(), "-C", p("parts/resources"),
        "fonts", "images", "readme.txt", "empty"});
    ASSERT_EQ(tar.exit_code, 0) << tar.errors;
    const std::string reference = std::string(HEATSHRINK_REF_DIR) + "/heatshrink_ref";
    if(!fs::exists(reference)) GTEST_SKIP() << "the reference heatshrink build is missing";
    // The reference encoder writes a bare stream, so a stream header is built here and placed
    // before it.
    auto compressed = run_tool({reference, "-e", "-w", "10", "-l", "5", (pkg / "res.tar").string(), p("raw.hs")});
    ASSERT_EQ(compressed.exit_code, 0) << compressed.errors;
    Bytes hs(HEATSHRINK_STREAM_HEADER_SIZE);
    // The 10 and 5 repeat the encoder's -w and -l values; version 1 follows
    // HEATSHRINK_STREAM_MAGIC.
    const HeatshrinkStreamHeader header = {HEATSHRINK_STREAM_MAGIC, 1, 10, 5};
    heatshrink_stream_header_write(&header, hs.data());
    const Bytes raw = read("raw.hs");
    hs.insert(hs.end(), raw.begin(), raw.end());
    write("foreign/res.tar.hs", hs);

    const Bytes stage = read("parts/stage.bin");
    write("foreign/stage.bin", stage);
    // The hand-written manifest has its own file name and writes "Version" and "Target" with
    // capitals, unlike corvid-pack's own manifest, and the check must still accept it.
    write_text("foreign/manifest.json",
        "{\"Version\": 1, \"Target\": 20, \"updater_stage\": \"stage.bin\", \"updater_stage_crc32\": " +
            std::to_string(crc32(0, stage.data(), (uInt)stage.size())) +
            ", \"updater_dfu\": \"fw.dfu\", \"updater_resources\": \"res.tar.hs\"}");
    PackRun plain_check = pack({"check", p("foreign/manifest.json")});
    EXPECT_EQ(plain_check.status, 0) << plain_check.out;
    EXPECT_TRUE(mentions(plain_check.out, "heatshrink-compressed tar")) << plain_check.out;
    // 12000 is the size of the code that was placed in the DfuSe chunk.
    EXPECT_TRUE(mentions(plain_check.out, "12000 bytes")) << plain_check.out;

    // The same package on a card partitioned by sfdisk and formatted by mkfs.exfat.
    corvid::testing::make_card_image(path("tool.img"));
    PackRun put = pack({"card", "put-package", p("tool.img"), p("foreign")});
    ASSERT_EQ(put.status, 0) << put.err;
    // With no --manifest option, put-package finds manifest.json and reports its path on the card.
    EXPECT_TRUE(mentions(put.out, "/ext/update/foreign/manifest.json")) << put.out;
    PackRun card_check = pack({"check", "--card", p("tool.img")});
    EXPECT_EQ(card_check.status, 0) << card_check.out;
    // Partition 2 of this card is /ext, and put-package must have written the manifest's card
    // path, without a line break, into its pointer file.
    EXPECT_EQ(
        corvid::testing::card_read_file(path("tool.img"), 2, ".sys_update.txt"), "/ext/update/foreign/manifest.json");
}

// GNU tar's archive whose first entry's name starts with "HSDS" is a plain tar, for
// the check as for the device.
TEST_F(PackTest, PlainArchiveNamedLikeTheCompressedFormIsPlain) {
    // A normal build first; its resources.tar is then replaced by GNU tar's one-entry archive.
    ASSERT_EQ(build("hsds", {}).status, 0);
    fs::create_directories(path("hsds_tree"));
    // The entry's name places "HSDS" at the very start of the archive, where the compressed form's
    // magic would be.
    write_text("hsds_tree/HSDS notes.txt", "plain text\n");
    auto tar =
        run_tool({"tar", "--format=ustar", "-cf", p("hsds/resources.tar"), "-C", p("hsds_tree"), "HSDS notes.txt"});
    ASSERT_EQ(tar.exit_code, 0) << tar.errors;
    PackRun checked = pack({"check", p("hsds/update.json")});
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_TRUE(mentions(checked.out, "resources: tar with 1 entries")) << checked.out;
}

TEST_F(PackTest, CardCommands) {
    const std::string card = p("card.img");
    ASSERT_EQ(pack({"card", "new", card, "--size", "300"}).status, 0);
    // An existing card file is not overwritten without --force, and the error says so.
    PackRun again = pack({"card", "new", card});
    EXPECT_EQ(again.status, corvid_pack::ExitFailed);
    EXPECT_TRUE(mentions(again.err, "--force"));

    ASSERT_EQ(pack({"card", "put", card, p("parts/resources"), "/ext/res"}).status, 0);
    ASSERT_EQ(pack({"card", "put", card, p("parts/stage.bin"), "/bkp/keep/stage.bin"}).status, 0);
    // -r is the short form of --recursive; folders are listed with a trailing slash and files with
    // their sizes.
    PackRun ls = pack({"card", "ls", card, "-r"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    for(const char* line :
        {"/bkp/keep/stage.bin", "/ext/res/", "/ext/res/empty/", "/ext/res/images/logo.bin", "30000"}) {
        EXPECT_TRUE(mentions(ls.out, line)) << line << "\n" << ls.out;
    }
    // /bkp is partition 1, so the path is relative to that partition's root.
    EXPECT_EQ(corvid::testing::card_read_file(path("card.img"), 1, "keep/stage.bin").size(), 3000u);

    // Getting a folder recreates the whole tree on the host, empty folders included.
    ASSERT_EQ(pack({"card", "get", card, "/ext/res", p("back")}).status, 0);
    EXPECT_EQ(read("back/images/logo.bin"), read("parts/resources/images/logo.bin"));
    EXPECT_TRUE(fs::is_directory(path("back/empty")));

    ASSERT_EQ(pack({"card", "rm", card, "/ext/res"}).status, 0);
    // After removing the folder, a listing of /ext no longer names it.
    EXPECT_FALSE(mentions(pack({"card", "ls", card, "/ext"}).out, "res"));

    // With no path, `card pointer` only reports the current pointer, here that there is none.
    PackRun pointer = pack({"card", "pointer", card});
    EXPECT_TRUE(mentions(pointer.out, "no /ext/.sys_update.txt")) << pointer.out;
    // A pointer to a file that is not on the card is refused.
    PackRun missing_target = pack({"card", "pointer", card, "/ext/nothing.json"});
    EXPECT_EQ(missing_target.status, corvid_pack::ExitFailed);

    // A file of whole blocks that holds no card: the simulated device boots, but neither
    // partition mounts.
    write("blank.img", Bytes(1 << 20));
    // Each failing command must fail with ExitFailed, explain itself on standard error and print
    // nothing on standard output.
    for(const auto& [args, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
            {{"card", "ls", p("blank.img")}, "is not a card the device can read"},
            {{"card", "ls", p("blank.img"), "/ext"}, "/ext is not mounted"},
            {{"card", "get", p("blank.img"), "/ext/x", p("x")}, "/ext is not mounted"},
            {{"card", "rm", p("blank.img"), "/ext/x"}, "/ext is not mounted"},
            {{"card", "pointer", p("blank.img")}, "/ext is not mounted"},
            // The check works on a copy, but names the user's file.
            {{"check", "--card", p("parts/stage.bin")}, p("parts/stage.bin") + " as a card"},
            {{"card", "get", card, "/ext/nothing", p("x")}, "no such file or folder on the card: /ext/nothing"},
        }) {
        PackRun run = pack(args);
        EXPECT_EQ(run.status, corvid_pack::ExitFailed) << ::testing::PrintToString(args);
        EXPECT_TRUE(mentions(run.err, says)) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Unlike the card commands, the check reports an unmountable /ext as a finding on standard
    // output.
    PackRun blank_check = pack({"check", "--card", p("blank.img")});
    EXPECT_EQ(blank_check.status, corvid_pack::ExitFailed);
    EXPECT_TRUE(mentions(blank_check.out, "/ext partition does not mount")) << blank_check.out;

    // Plain mistakes: a missing host file, a card path outside /ext and /bkp, a missing card file,
    // a host file that is not a card, a missing manifest and a folder given as a manifest.
    for(const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
            {"card", "put", card, p("nothing"), "/ext/x"},
            {"card", "put", card, p("parts/stage.bin"), "/data/x"},
            {"card", "get", card, "/ext/nothing", p("x")},
            {"card", "ls", p("parts/stage.bin")},
            {"check", p("nothing/update.json")},
            {"check", p("parts")},
        }) {
        PackRun run = pack(args);
        EXPECT_EQ(run.status, corvid_pack::ExitFailed) << ::testing::PrintToString(args);
        EXPECT_TRUE(mentions(run.err, "corvid-pack: ")) << run.err;
        // A user's slip is said as such, with no screen foretold.
        EXPECT_FALSE(mentions(run.out, "screen")) << run.out;
    }
}

TEST_F(PackTest, BuildRefusesBadInput) {
    // A resources folder must not hold its own file named Manifest; the file is removed again
    // before the next case.
    write("parts/resources/Manifest", Bytes{'x'});
    PackRun own_manifest = build("pkg");
    EXPECT_EQ(own_manifest.status, corvid_pack::ExitFailed);
    EXPECT_TRUE(mentions(own_manifest.err, "Manifest")) << own_manifest.err;
    fs::remove(path("parts/resources/Manifest"));

    // 0x08000010 is 16 bytes past the start of an 8 KiB page.
    PackRun unaligned = build("pkg", {"--load-address", "0x08000010"});
    EXPECT_EQ(unaligned.status, corvid_pack::ExitFailed);
    EXPECT_TRUE(mentions(unaligned.err, "page boundary")) << unaligned.err;

    // The flash holds 4 MiB, but the device writes pages 0 to 255 only.
    write("parts/large.bin", pattern(3 << 20, 8));
    PackRun too_large =
        pack({"build", p("large"), "--stage", p("parts/stage.bin"), "--firmware", p("parts/large.bin")});
    EXPECT_EQ(too_large.status, corvid_pack::ExitFailed);
    EXPECT_TRUE(mentions(too_large.err, "(0x08000000 to 0x08300000) does not fit the flash the device writes "
                                        "(0x08000000 to 0x08200000)"))
        << too_large.err;
    // A refused build leaves no partial firmware.dfu behind.
    EXPECT_FALSE(fs::exists(path("large/firmware.dfu")));

    PackRun bad_address = build("pkg", {"--load-address", "flash"});
    EXPECT_EQ(bad_address.status, corvid_pack::ExitFailed);
    // A load address must parse as a 32-bit number.
    EXPECT_TRUE(mentions(bad_address.err, "not a 32-bit number")) << bad_address.err;
}

} // namespace
