// Cards made and filled by other implementations are read byte for byte:
// sfdisk + mkfs.fat + mtools for FAT12/16/32, sfdisk + mkfs.exfat (and, where
// FUSE works, exfat-fuse) for exFAT. And the other way round: mtools reads
// long and non-ASCII names that this library wrote.

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

#include "fatfs_testing.h"

#include <card_image.h>

namespace {

using namespace fatfs_testing;
namespace fs = std::filesystem;

// A host folder tree with long, non-ASCII (code page 437) and empty names, a
// folder beyond one cluster of entries and files of many sizes.
std::map<std::string, std::optional<std::vector<uint8_t>>> make_source_tree(const std::string& root) {
    std::map<std::string, std::optional<std::vector<uint8_t>>> tree;
    auto file = [&](const std::string& rel, std::vector<uint8_t> data) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        write_file(root + "/" + rel, data);
        tree[rel] = std::move(data);
    };
    auto dir = [&](const std::string& rel) {
        fs::create_directories(root + "/" + rel);
        tree[rel] = std::nullopt;
    };
    file("readme.txt", pattern(17, 1));
    file("Mixed Case Name.TXT", pattern(600, 2));
    file("Größe café.txt", pattern(5000, 3));
    file("ÆÅ æå ñ ü.dat", pattern(1, 4));
    file("empty.bin", {});
    file("big.bin", pattern(300000, 5));
    dir("dir one");
    dir("dir one/sub dir");
    dir("dir one/empty dir");
    file("dir one/sub dir/deep file with a long long long name.bin", pattern(70000, 6));
    file("dir one/" + std::string(240, 'x') + ".end", pattern(33, 7));
    dir("crowd");
    for(int i = 0; i < 120; ++i) {
        file("crowd/item " + std::to_string(i) + " with a longish name.txt", pattern(i * 7, 100 + i));
    }
    return tree;
}

void expect_tree_reads_back(
    const std::string& volume, const std::map<std::string, std::optional<std::vector<uint8_t>>>& expected) {
    std::vector<Entry> listed;
    ASSERT_EQ(list_tree(volume + "/", &listed), FR_OK);
    std::map<std::string, Entry> by_name;
    for(const Entry& e : listed) {
        by_name[cp437_to_utf8(e.path)] = e;
    }
    EXPECT_EQ(by_name.size(), expected.size());
    for(const auto& [path, content] : expected) {
        auto it = by_name.find(path);
        ASSERT_NE(it, by_name.end()) << "not listed: " << path;
        EXPECT_EQ(it->second.dir, !content.has_value()) << path;
        if(content) {
            EXPECT_EQ(it->second.size, content->size()) << path;
            std::vector<uint8_t> back;
            ASSERT_EQ(read_whole(volume + "/" + utf8_to_cp437(path), &back), FR_OK) << path;
            EXPECT_EQ(back, *content) << path;
        }
    }
}

struct FatFormat {
    const char* name;
    BYTE type;
    uint64_t bytes;
    const char* mkfs;
};

void PrintTo(const FatFormat& v, std::ostream* os) {
    *os << v.name;
}

class FatfsReadsMtools : public ::testing::TestWithParam<FatFormat> {};

TEST_P(FatfsReadsMtools, TreeAndBytesMatch) {
    const FatFormat& fmt = GetParam();
    TempDir dir;
    const std::string image = dir.file("card.img");
    const Card card = build_card(dir, image, {{8ull << 20, "mkfs.fat -F 12 %s"}, {fmt.bytes, fmt.mkfs}});
    const auto tree = make_source_tree(dir.file("src"));
    const std::string target = shell_quote(image + "@@" + std::to_string(card.first_sector[1] * 512));
    const std::string env = "LANG=C.UTF-8 LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";
    const ToolResult copy = run_tool("cd " + shell_quote(dir.file("src")) + " && " + env + "mcopy -s -i " + target +
                                     " * ::/ && " + env + "mlabel -i " + target + " ::SOURCE");
    ASSERT_EQ(copy.status, 0) << copy.output;

    Drive drive(image);
    drive.attach(0);
    map_volumes({0, 1}, {0, 2});
    Mounted v1("1:");
    ASSERT_EQ(v1.result(), FR_OK);
    EXPECT_EQ(v1.fs().fs_type, fmt.type);
    expect_tree_reads_back("1:", tree);
    char label[34];
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "SOURCE");
}

const FatFormat kFatFormats[] = {
    {"fat12", FS_FAT12, 4ull << 20, "mkfs.fat -F 12 -s 4 %s"},
    {"fat16", FS_FAT16, 32ull << 20, "mkfs.fat -F 16 -s 2 %s"},
    {"fat32", FS_FAT32, 80ull << 20, "mkfs.fat -F 32 -s 1 %s"},
};

INSTANTIATE_TEST_SUITE_P(Formats, FatfsReadsMtools, ::testing::ValuesIn(kFatFormats),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FatfsForeign, MtoolsReadsOurLongAndNonAsciiNames) {
    TempDir dir;
    const std::string image = dir.file("vol.img");
    create_image(image, 32ull << 20);
    ASSERT_EQ(run_tool("mkfs.fat -F 16 " + shell_quote(image)).status, 0);
    Drive drive(image);
    drive.attach(0);
    map_volumes({0, 0}, {0, 0});
    const std::string longest = std::string(251, 'q') + ".txt"; // 255 characters
    const std::vector<std::string> names = {
        longest, "Größe café.txt", "lower.txt", "UPPER.TXT", "Mixed.Txt", "a+b,c;d=e.g"};
    {
        Mounted v("0:");
        ASSERT_EQ(v.result(), FR_OK);
        for(size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(write_whole("0:/" + utf8_to_cp437(names[i]), pattern(100 + i, static_cast<uint32_t>(i))), FR_OK)
                << names[i];
        }
    }
    const ToolResult fsck = run_tool("fsck.fat -n " + shell_quote(image));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const std::string env = "LANG=C.UTF-8 LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ";
    for(size_t i = 0; i < names.size(); ++i) {
        const std::string out = dir.file("out" + std::to_string(i));
        const ToolResult r = run_tool(
            env + "mcopy -n -i " + shell_quote(image) + " " + shell_quote("::/" + names[i]) + " " + shell_quote(out));
        ASSERT_EQ(r.status, 0) << names[i] << ": " << r.output;
        EXPECT_EQ(read_file(out), pattern(100 + i, static_cast<uint32_t>(i))) << names[i];
    }
}

TEST(FatfsForeign, ReadsAnExfatCardFromMkfsExfat) {
    TempDir dir;
    const std::string image = dir.file("card.img");
    const Card card = build_card(
        dir, image, {{16ull << 20, "mkfs.exfat -L Backup %s"}, {48ull << 20, "mkfs.exfat -L 'Corvid SD' %s"}});
    Drive drive(image);
    drive.attach(0);
    map_volumes({0, 1}, {0, 2});
    Mounted v0("0:");
    Mounted v1("1:");
    ASSERT_EQ(v0.result(), FR_OK);
    ASSERT_EQ(v1.result(), FR_OK);
    EXPECT_EQ(v1.fs().fs_type, FS_EXFAT);
    char label[34];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "Backup");
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "Corvid SD");
    std::vector<Entry> listed;
    ASSERT_EQ(list_tree("1:/", &listed), FR_OK);
    EXPECT_TRUE(listed.empty());
    DWORD nfree;
    FATFS* fs;
    ASSERT_EQ(f_getfree("1:", &nfree, &fs), FR_OK);
    EXPECT_GT(nfree, (fs->n_fatent - 2) * 9 / 10);
}

TEST(FatfsForeign, ReadsFilesWrittenByExfatFuse) {
    TempDir dir;
    const std::string part = dir.file("part.img");
    create_image(part, 48ull << 20);
    ASSERT_EQ(run_tool("mkfs.exfat " + shell_quote(part)).status, 0);
    const std::string mnt = dir.file("mnt");
    fs::create_directories(mnt);
    if(!corvid::testing::LoopMount::available()) {
        GTEST_SKIP() << "a loop device for exfat-fuse needs root";
    }
    corvid::testing::LoopMount mount(part, mnt);
    ASSERT_TRUE(mount.mounted()) << mount.error();
    const auto tree = make_source_tree(dir.file("src"));
    const ToolResult copy = run_tool("cp -r " + shell_quote(dir.file("src")) + "/. " + shell_quote(mnt) + " && sync");
    mount.unmount();
    ASSERT_EQ(copy.status, 0) << copy.output;
    Drive drive(part);
    drive.attach(0);
    map_volumes({0, 0}, {0, 0});
    Mounted v("0:");
    ASSERT_EQ(v.result(), FR_OK);
    expect_tree_reads_back("0:", tree);
}

} // namespace
