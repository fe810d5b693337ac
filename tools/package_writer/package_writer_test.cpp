// The package writer judged by independent tools: GNU tar reads its archives,
// md5sum agrees with its hashes, and the heatshrink decoder gives the tar back.
#include "package_writer.h"

#include <card_image.h>
#include <gtest/gtest.h>
#include <heatshrink_decoder.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace corvid::package;
using corvid::testing::run_tool;
using corvid::testing::ToolResult;

// Each test gets its own scratch directory under the system temp path, named with the process id
// so that test processes running at the same time do not share it; TearDown deletes it with
// everything the tools wrote.
class PackageWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvid-package-test-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string read_host_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Covers an empty directory, nested parents that exist only through file paths, sizes that are not
// whole 512-byte tar blocks (1000 and 513), and a 151-character path.
ResourceTree sample_tree() {
    ResourceTree tree;
    tree.directories = {"empty"};
    tree.files["root.txt"] = bytes_of("at the root");
    tree.files["icons/a.bmp"] = Bytes(1000, 0x5A);
    tree.files["icons/deep/b.bin"] = Bytes(513, 0x01);
    // Longer than the ustar name field: goes through the prefix field.
    tree.files[std::string(60, 'p') + "/" + std::string(90, 'n')] = bytes_of("long");
    return tree;
}

TEST_F(PackageWriterTest, GnuTarExtractsTheTreeAndTheManifest) {
    const ResourceTree tree = sample_tree();
    // The archive is written to disk so that the external tar, not the code under test, reads it
    // back.
    write_package({{"r.tar", build_tar(tree)}}, dir_);
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const ToolResult list = run_tool({"tar", "-tf", (dir_ / "r.tar").string()});
    ASSERT_EQ(list.exit_code, 0) << list.errors;
    // Parents come before what they hold, the manifest first.
    const std::string expected_list =
        "Manifest\nroot.txt\nempty/\nicons/\nicons/a.bmp\nicons/deep/\nicons/deep/b.bin\n" + std::string(60, 'p') +
        "/\n" + std::string(60, 'p') + "/" + std::string(90, 'n') + "\n";
    EXPECT_EQ(list.output, expected_list);

    const ToolResult extract = run_tool({"tar", "-xf", (dir_ / "r.tar").string(), "-C", out.string()});
    ASSERT_EQ(extract.exit_code, 0) << extract.errors;
    for(const auto& [path, data] : tree.files) {
        EXPECT_EQ(read_host_file(out / path), std::string(data.begin(), data.end())) << path;
    }
    EXPECT_TRUE(fs::is_directory(out / "empty"));
    // The Manifest entry inside the archive must be byte-for-byte what build_resource_manifest
    // returns for the same tree.
    EXPECT_EQ(read_host_file(out / "Manifest"), build_resource_manifest(tree));
}

TEST_F(PackageWriterTest, ResourceManifestListsHashesSizesAndParentsFirst) {
    ResourceTree tree;
    // A fixed timestamp makes the T line predictable.
    tree.timestamp = 1700000000;
    tree.files["dir/a.txt"] = bytes_of("hello world!");
    tree.directories = {"dir/sub"};
    // md5sum hashes the same bytes independently and gives the reference value.
    write_package({{"a.txt", tree.files["dir/a.txt"]}}, dir_);
    const ToolResult sum = run_tool({"md5sum", (dir_ / "a.txt").string()});
    ASSERT_EQ(sum.exit_code, 0);
    // The implied parent "dir" is listed before its file; 12 is the length of "hello world!", and
    // the hash is the first 32 hex characters of md5sum's output.
    EXPECT_EQ(build_resource_manifest(tree),
        "V:0\nT:1700000000\nD:dir\nF:" + sum.output.substr(0, 32) + ":12:dir/a.txt\nD:dir/sub\n");
}

TEST_F(PackageWriterTest, Md5MatchesMd5sum) {
    // MD5 pads each message to 64-byte blocks. At 55 bytes the padding still fits one block, and
    // at 56 it spills into a second. The other sizes test an empty message, exactly one block and
    // many blocks.
    for(size_t size : {0, 55, 56, 64, 1000}) {
        Bytes data(size);
        // i * 7 + 3 wraps to a byte, so the content varies across the whole buffer.
        for(size_t i = 0; i < size; i++) data[i] = (uint8_t)(i * 7 + 3);
        write_package({{"data", data}}, dir_);
        const ToolResult sum = run_tool({"md5sum", (dir_ / "data").string()});
        char hex[33];
        const auto digest = md5(data);
        // Each snprintf call writes two hex digits plus a NUL. The last NUL lands at hex[32] and
        // ends the string.
        for(int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(sum.output.substr(0, 32), hex) << size;
    }
}

TEST_F(PackageWriterTest, CompressedArchiveDecodesToTheTar) {
    const Bytes tar = build_tar(sample_tree());
    // Window size 11 bits, lookahead 5 bits; the decoder below must be made with the same two
    // values.
    const HeatshrinkOptions options{11, 5};
    const Bytes packed = heatshrink_pack(tar, options);
    // The output starts with a 7-byte header: the magic "HSDS" in bytes 0 to 3, then the window
    // and lookahead in bytes 5 and 6. Decoding starts at offset 7.
    ASSERT_GT(packed.size(), 7U);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), "HSDS");
    EXPECT_EQ(packed[5], 11);
    EXPECT_EQ(packed[6], 5);
    // Long runs of one byte and zero block padding should make the tar shrink.
    EXPECT_LT(packed.size(), tar.size());

    heatshrink_decoder* decoder = heatshrink_decoder_alloc(256, 11, 5);
    ASSERT_NE(decoder, nullptr);
    Bytes plain;
    uint8_t chunk[512];
    size_t offset = 7;
    // Feed the decoder as much input as it takes and then drain its output. Once all input is in,
    // finish is called; until it reports done, the loop keeps polling for output that is still
    // pending.
    for(;;) {
        if(offset < packed.size()) {
            size_t taken = 0;
            heatshrink_decoder_sink(decoder, packed.data() + offset, packed.size() - offset, &taken);
            offset += taken;
        } else if(heatshrink_decoder_finish(decoder) == HSDR_FINISH_DONE) {
            break;
        }
        HSD_poll_res result;
        do {
            size_t produced = 0;
            result = heatshrink_decoder_poll(decoder, chunk, sizeof(chunk), &produced);
            plain.insert(plain.end(), chunk, chunk + produced);
        } while(result == HSDR_POLL_MORE);
    }
    heatshrink_decoder_free(decoder);
    EXPECT_EQ(plain, tar);
}

TEST_F(PackageWriterTest, PackageNamesItsComponentsAndTheStageCrc) {
    UpdatePackage package;
    package.firmware = DfuseFile{};
    package.firmware->targets.push_back({0, "Internal Flash", {{0x08000000, Bytes(10, 1)}}});
    package.resources = ResourceTree{};
    package.compress_resources = HeatshrinkOptions{};
    // Firmware and resources are set, resources compressed with default options, and the stage is
    // left at its default.
    const PackageFiles files = build_package(package);
    // Four files are expected; the test checks three of them by name.
    ASSERT_EQ(files.size(), 4U);
    const std::string manifest(files.at("update.json").begin(), files.at("update.json").end());
    // The manifest must record the CRC-32 of the stage as a plain JSON number.
    EXPECT_NE(manifest.find("\"updater_stage_crc32\": " + std::to_string(crc32_of(package.stage))), std::string::npos);
    EXPECT_NE(manifest.find("\"updater_dfu\": \"firmware.dfu\""), std::string::npos);
    EXPECT_NE(manifest.find("\"updater_resources\": \"resources.tar\""), std::string::npos);
    EXPECT_EQ(manifest.find("updater_sil"), std::string::npos);
    EXPECT_EQ(files.at("firmware.dfu"), build_dfuse(*package.firmware));
    // Because compression is on, the file named resources.tar holds heatshrink data, not a plain
    // tar.
    EXPECT_EQ(std::string(files.at("resources.tar").begin(), files.at("resources.tar").begin() + 4), "HSDS");
}

} // namespace
