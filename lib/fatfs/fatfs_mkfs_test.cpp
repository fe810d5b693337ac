// f_fdisk and f_mkfs: the card layout the storage back end makes (MBR, a
// 256 MiB first partition and the rest, both exFAT, labelled "Corvid SD") and
// the FAT types chosen by size must satisfy sfdisk, fsck.exfat/fsck.fat and
// exfatlabel; impossible tables and options are refused without writing.

#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>

#include "fatfs_testing.h"

namespace {

using namespace fatfs_testing;

constexpr LBA_t kBackupSectors = 0x80000; // 256 MiB

std::string fsck_for(BYTE type) {
    return type == FS_EXFAT ? "fsck.exfat -n " : "fsck.fat -n ";
}

// The partitions sfdisk reads from the image: (start, size, type).
std::vector<std::array<uint64_t, 3>> partition_table(const std::string& image) {
    const ToolResult r = run_tool("sfdisk -d " + shell_quote(image));
    std::vector<std::array<uint64_t, 3>> parts;
    size_t pos = 0;
    while((pos = r.output.find("start=", pos)) != std::string::npos) {
        std::array<uint64_t, 3> p{};
        p[0] = std::stoull(r.output.substr(pos + 6));
        const size_t size = r.output.find("size=", pos);
        p[1] = std::stoull(r.output.substr(size + 5));
        const size_t type = r.output.find("type=", pos);
        p[2] = std::stoull(r.output.substr(type + 5), nullptr, 16);
        parts.push_back(p);
        pos = type;
    }
    return parts;
}

Card card_from_table(const std::string& image) {
    Card card;
    for(const auto& p : partition_table(image)) {
        card.first_sector.push_back(p[0]);
        card.sectors.push_back(p[1]);
    }
    return card;
}

TEST(FatfsMkfs, StorageCardLayoutIsAcceptedByTheTools) {
    TempDir dir;
    const std::string image = dir.file("card.img");
    create_image(image, (kBackupSectors + 200000) * 512ull);
    Drive drive(image);
    drive.block_size = 512; // what the SD glue reports
    drive.attach(0);
    map_volumes({0, 1}, {0, 2});
    BYTE work[512];
    const LBA_t count = static_cast<LBA_t>(drive.sectors());
    const LBA_t table[4] = {kBackupSectors, count - kBackupSectors, 0, 0};
    ASSERT_EQ(f_fdisk(0, table, work), FR_OK);
    const MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &exfat, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &exfat, work, sizeof work), FR_OK);
    {
        Mounted v1("1:/");
        ASSERT_EQ(v1.result(), FR_OK);
        ASSERT_EQ(f_setlabel("1:Corvid SD"), FR_OK);
        ASSERT_EQ(write_whole("1:/.sys_update.txt", pattern(300, 1)), FR_OK);
        Mounted v0("0:/");
        ASSERT_EQ(v0.result(), FR_OK);
        EXPECT_EQ(v0.fs().fs_type, FS_EXFAT);
        // The backup volume is 256 MiB: what the storage service checks at start-up.
        EXPECT_LE(static_cast<uint64_t>(v0.fs().n_fatent - 2) * v0.fs().csize, kBackupSectors);
        EXPECT_GT(static_cast<uint64_t>(v0.fs().n_fatent - 2) * v0.fs().csize, kBackupSectors * 95 / 100);
    }
    const auto parts = partition_table(image);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0][1], kBackupSectors);
    EXPECT_EQ(parts[0][2], 0x07u);
    EXPECT_EQ(parts[1][2], 0x07u);
    EXPECT_GE(parts[1][0], parts[0][0] + parts[0][1]);
    EXPECT_LE(parts[1][0] + parts[1][1], count);
    EXPECT_EQ(parts[0][0] % 2048, 0u);
    EXPECT_EQ(parts[1][0] % 2048, 0u);
    const Card card = card_from_table(image);
    for(size_t i = 0; i < 2; ++i) {
        const std::string part = extract_partition(dir, image, card, i);
        const ToolResult fsck = run_tool("fsck.exfat -n " + shell_quote(part));
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        const ToolResult label = run_tool("exfatlabel " + shell_quote(part));
        EXPECT_EQ(label.status, 0) << label.output;
        if(i == 1) {
            EXPECT_NE(label.output.find("label: Corvid SD"), std::string::npos) << label.output;
        }
    }
    const auto tree = sleuth_tree(image, card.first_sector[1]);
    EXPECT_TRUE(tree.count(".sys_update.txt"));
}

struct FormatCase {
    const char* name;
    uint64_t bytes;
    MKFS_PARM opt;
    bool partitioned; // inside MBR partition 1, else the whole drive (super-floppy)
    BYTE expected;
};

void PrintTo(const FormatCase& v, std::ostream* os) {
    *os << v.name;
}

const FormatCase kFormatCases[] = {
    {"any_4m_fat12", 4ull << 20, {FM_ANY, 0, 0, 0, 0}, true, FS_FAT12},
    {"any_64m_fat16", 64ull << 20, {FM_ANY, 0, 0, 0, 0}, true, FS_FAT16},
    {"any_520m_fat32", 520ull << 20, {FM_ANY, 0, 0, 0, 0}, true, FS_FAT32},
    {"fat32_forced_64m", 64ull << 20, {FM_FAT32, 0, 0, 0, 0}, true, FS_FAT32},
    {"fat16_two_fats_sfd", 64ull << 20, {FM_FAT | FM_SFD, 2, 0, 0, 0}, false, FS_FAT16},
    {"fat12_small_root", 2ull << 20, {FM_FAT, 1, 0, 64, 0}, true, FS_FAT12},
    {"exfat_64m", 64ull << 20, {FM_EXFAT, 0, 0, 0, 0}, true, FS_EXFAT},
    {"exfat_64k_clusters", 64ull << 20, {FM_EXFAT, 0, 0, 0, 65536}, true, FS_EXFAT},
    {"any_33g_sfd_exfat", 33ull << 30, {FM_ANY | FM_SFD, 0, 0, 0, 0}, false, FS_EXFAT},
    {"any_new_table", 64ull << 20, {FM_ANY, 0, 0, 0, 0}, false, FS_FAT16},
};

class FatfsMkfsFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FatfsMkfsFormats, ToolsAcceptTheVolumeBeforeAndAfterUse) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const std::string image = dir.file("card.img");
    const bool sfd = (c.opt.fmt & FM_SFD) != 0;
    Card card;
    if(c.partitioned) {
        card = build_card(dir, image, {{c.bytes, "true"}});
        map_volumes({0, 1}, {0, 2});
    } else {
        create_image(image, c.bytes + (sfd ? 0 : 1 << 20));
        map_volumes({0, 0}, {0, 0});
    }
    Drive drive(image);
    drive.attach(0);
    BYTE work[4096];
    ASSERT_EQ(f_mkfs("0:", &c.opt, work, sizeof work), FR_OK);
    if(!c.partitioned && !sfd) {
        card = card_from_table(image); // mkfs made a partition table of its own
        ASSERT_EQ(card.first_sector.size(), 1u);
    }
    if(!card.first_sector.empty()) {
        // Only the volume (and the partition table) was written.
        for(const WriteRange& r : drive.writes) {
            EXPECT_TRUE(r.first == 0 || (r.first >= card.first_sector[0] &&
                                            r.first + r.count <= card.first_sector[0] + card.sectors[0]))
                << "write at " << r.first;
        }
    }
    {
        Mounted v("0:");
        ASSERT_EQ(v.result(), FR_OK);
        EXPECT_EQ(v.fs().fs_type, c.expected);
        if(c.opt.au_size != 0) {
            EXPECT_EQ(v.fs().csize * 512u, c.opt.au_size);
        }
        ASSERT_EQ(f_mkdir("0:/folder"), FR_OK);
        ASSERT_EQ(write_whole("0:/folder/a long file name.bin", pattern(70000, 3)), FR_OK);
        ASSERT_EQ(f_setlabel("0:Corvid SD"), FR_OK);
    }
    const std::string volume = card.first_sector.empty() ? image : extract_partition(dir, image, card, 0);
    const ToolResult fsck = run_tool(fsck_for(c.expected) + shell_quote(volume));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    if(c.partitioned || !sfd) {
        const auto parts = partition_table(image);
        ASSERT_EQ(parts.size(), 1u);
        const uint64_t expected_type = c.expected == FS_EXFAT   ? 0x07
                                       : c.expected == FS_FAT32 ? 0x0C
                                       : c.expected == FS_FAT12 ? 0x01
                                                                : 0x06;
        EXPECT_EQ(parts[0][2], expected_type);
    }
    if(c.bytes < (1ull << 30)) { // sleuthkit walks every cluster of a volume: slow on large ones
        const auto tree = sleuth_tree(image, card.first_sector.empty() ? 0 : card.first_sector[0]);
        EXPECT_TRUE(tree.count("folder/a long file name.bin"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FatfsMkfsFormats, ::testing::ValuesIn(kFormatCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FatfsMkfs, RefusesImpossibleOptionsWithoutWriting) {
    TempDir dir;
    const std::string image = dir.file("card.img");
    const Card card = build_card(dir, image, {{4ull << 20, "true"}});
    Drive drive(image);
    drive.attach(0);
    map_volumes({0, 1}, {0, 3});
    BYTE work[512];
    struct Case {
        const char* what;
        const char* path;
        MKFS_PARM opt;
        UINT len;
        FRESULT expected;
    };
    const Case cases[] = {
        {"no format allowed", "0:", {0, 0, 0, 0, 0}, 512, FR_INVALID_PARAMETER},
        {"cluster size not a power of two", "0:", {FM_ANY, 0, 0, 0, 3000}, 512, FR_INVALID_PARAMETER},
        {"work area too small", "0:", {FM_ANY, 0, 0, 0, 0}, 100, FR_MKFS_ABORTED},
        {"FAT32 on 4 MiB", "0:", {FM_FAT32, 0, 0, 0, 0}, 512, FR_MKFS_ABORTED},
        {"exFAT on 4 MiB with 4 MiB clusters", "0:", {FM_EXFAT, 0, 0, 0, 4u << 20}, 512, FR_MKFS_ABORTED},
        {"partition not in the table", "1:", {FM_ANY, 0, 0, 0, 0}, 512, FR_MKFS_ABORTED},
        {"no such volume", "7:", {FM_ANY, 0, 0, 0, 0}, 512, FR_INVALID_DRIVE},
    };
    for(const Case& c : cases) {
        drive.writes.clear();
        EXPECT_EQ(f_mkfs(c.path, &c.opt, work, c.len), c.expected) << c.what;
        EXPECT_TRUE(drive.writes.empty()) << c.what;
    }
    drive.write_protected = true;
    const MKFS_PARM any = {FM_ANY, 0, 0, 0, 0};
    EXPECT_EQ(f_mkfs("0:", &any, work, sizeof work), FR_WRITE_PROTECTED);
    (void)card;
}

TEST(FatfsMkfs, FormattingAMountedVolumeInvalidatesItsObjects) {
    TempDir dir;
    const std::string image = dir.file("card.img");
    build_card(dir, image, {{16ull << 20, "mkfs.fat -F 16 -s 1 %s"}, {16ull << 20, "mkfs.fat -F 16 -s 1 %s"}});
    Drive drive(image);
    drive.attach(0);
    map_volumes({0, 1}, {0, 2});
    Mounted v0("0:");
    Mounted v1("1:");
    ASSERT_EQ(write_whole("0:/keep.txt", pattern(10, 1)), FR_OK);
    ASSERT_EQ(write_whole("1:/gone.txt", pattern(10, 2)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "1:/gone.txt", FA_READ), FR_OK);
    FIL other;
    ASSERT_EQ(f_open(&other, "0:/keep.txt", FA_READ), FR_OK);
    BYTE work[512];
    const MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("1:", &exfat, work, sizeof work), FR_OK);
    uint8_t c;
    UINT n;
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_read(&other, &c, 1, &n), FR_OK); // the other partition's files stay open
    EXPECT_EQ(f_close(&other), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_stat("1:/gone.txt", &fi), FR_NO_FILE); // mounts the new volume by itself
    EXPECT_EQ(v1.fs().fs_type, FS_EXFAT);
    EXPECT_EQ(f_stat("0:/keep.txt", &fi), FR_OK); // the other partition is untouched
    char label[34];
    ASSERT_EQ(f_setlabel("1:Corvid SD"), FR_OK);
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "Corvid SD");
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
}

TEST(FatfsFdisk, RefusesTablesThatDoNotFit) {
    TempDir dir;
    const std::string image = dir.file("card.img");
    create_image(image, 200ull << 20); // smaller than the 256 MiB backup partition
    Drive drive(image);
    drive.attach(0);
    const LBA_t count = static_cast<LBA_t>(drive.sectors());
    BYTE work[512];
    struct Case {
        const char* what;
        std::array<LBA_t, 4> table;
        FRESULT expected;
    };
    const Case cases[] = {
        {"empty table", {0, 0, 0, 0}, FR_INVALID_PARAMETER},
        // The storage layout on a card of 256 MiB or less: the subtraction wraps.
        {"backup larger than the card", {kBackupSectors, count - kBackupSectors, 0, 0}, FR_INVALID_PARAMETER},
        {"first partition fills the card", {count, 1000, 0, 0}, FR_INVALID_PARAMETER},
        {"no room left for the second", {count - 2048 - 100, 1000, 0, 0}, FR_INVALID_PARAMETER},
        {"percentages above 100", {60, 50, 0, 0}, FR_INVALID_PARAMETER},
        {"a partition too small for a volume", {101, 0, 0, 0}, FR_INVALID_PARAMETER},
    };
    for(const Case& c : cases) {
        drive.writes.clear();
        EXPECT_EQ(f_fdisk(0, c.table.data(), work), c.expected) << c.what;
        EXPECT_TRUE(drive.writes.empty()) << c.what;
    }
    drive.write_protected = true;
    const LBA_t halves[] = {50, 50, 0, 0};
    EXPECT_EQ(f_fdisk(0, halves, work), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_fdisk(3, halves, work), FR_NOT_READY);
}

TEST(FatfsFdisk, MakesTheTablesItIsGiven) {
    TempDir dir;
    const std::string image = dir.file("card.img");
    create_image(image, 400ull << 20);
    Drive drive(image);
    drive.attach(0);
    const LBA_t count = static_cast<LBA_t>(drive.sectors());
    BYTE work[512];
    struct Case {
        const char* what;
        std::array<LBA_t, 4> table;
        std::vector<uint64_t> sizes; // 0: up to the end of the card
    };
    const Case cases[] = {
        {"storage layout", {kBackupSectors, count - kBackupSectors, 0, 0}, {kBackupSectors, 0}},
        {"halves", {50, 50, 0, 0}, {count / 100 * 50, 0}},
        {"rest of the card", {100000, 0xFFFFFFFF, 0, 0}, {100000, 0}},
        {"four", {10000, 20000, 30000, 40000}, {10000, 20000, 30000, 40000}},
    };
    for(const Case& c : cases) {
        ASSERT_EQ(f_fdisk(0, c.table.data(), work), FR_OK) << c.what;
        const auto parts = partition_table(image);
        ASSERT_EQ(parts.size(), c.sizes.size()) << c.what;
        uint64_t end = 0;
        for(size_t i = 0; i < parts.size(); ++i) {
            EXPECT_GE(parts[i][0], end) << c.what;
            end = parts[i][0] + parts[i][1];
            EXPECT_LE(end, count) << c.what;
            if(c.sizes[i] != 0) {
                EXPECT_EQ(parts[i][1], c.sizes[i]) << c.what << " partition " << i + 1;
            } else {
                EXPECT_GT(end + 2048, count) << c.what << " partition " << i + 1 << " should reach the end";
            }
        }
    }
}

} // namespace
