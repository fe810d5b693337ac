// The FatFs contract, checked on volumes made by the standard formatters
// (mkfs.fat for FAT12/16/32, mkfs.exfat for exFAT): result codes, name rules,
// seeking, truncation, directory listing, labels, free space, full volumes.

#include <gtest/gtest.h>

#include <ostream>

#include <map>
#include <memory>
#include <string>

#include "fatfs_testing.h"

namespace {

using namespace fatfs_testing;

struct Format {
    const char* name;
    BYTE type;
    uint64_t bytes;
    const char* mkfs; // %s = image
};

void PrintTo(const Format& v, std::ostream* os) {
    *os << v.name;
}

const Format kFormats[] = {
    {"fat12", FS_FAT12, 4ull << 20, "mkfs.fat -F 12 -s 4 %s"},
    {"fat16", FS_FAT16, 32ull << 20, "mkfs.fat -F 16 -s 4 %s"},
    {"fat32", FS_FAT32, 80ull << 20, "mkfs.fat -F 32 -s 1 %s"},
    {"exfat", FS_EXFAT, 32ull << 20, "mkfs.exfat -c 4K %s"},
};

class FatfsApi : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        image_ = dir_.file("vol.img");
        create_image(image_, GetParam().bytes);
        const ToolResult r = run_tool(format_command(GetParam().mkfs, image_));
        ASSERT_EQ(r.status, 0) << r.output;
        drive_ = std::make_unique<Drive>(image_);
        drive_->attach(0);
        map_volumes({0, 0}, {0, 0});
        mounted_ = std::make_unique<Mounted>("0:");
        ASSERT_EQ(mounted_->result(), FR_OK);
        ASSERT_EQ(mounted_->fs().fs_type, GetParam().type);
    }

    bool exfat() const { return GetParam().type == FS_EXFAT; }

    TempDir dir_;
    std::string image_;
    std::unique_ptr<Drive> drive_;
    std::unique_ptr<Mounted> mounted_;
};

TEST_P(FatfsApi, ResultCodesFollowFatFs) {
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    ASSERT_EQ(write_whole("0:/dir/file.txt", pattern(100, 1)), FR_OK);
    ASSERT_EQ(f_mkdir("0:/empty"), FR_OK);

    struct Case {
        const char* what;
        std::function<FRESULT()> call;
        FRESULT expected;
    };
    FIL f;
    DIR d;
    FILINFO fi;
    const Case cases[] = {
        {"open missing", [&] { return f_open(&f, "0:/missing.txt", FA_READ); }, FR_NO_FILE},
        {"open in missing dir", [&] { return f_open(&f, "0:/nodir/x.txt", FA_READ); }, FR_NO_PATH},
        {"create in missing dir", [&] { return f_open(&f, "0:/nodir/x.txt", FA_WRITE | FA_CREATE_ALWAYS); },
            FR_NO_PATH},
        {"path through a file", [&] { return f_open(&f, "0:/dir/file.txt/x", FA_READ); }, FR_NO_PATH},
        {"create new on existing", [&] { return f_open(&f, "0:/dir/file.txt", FA_WRITE | FA_CREATE_NEW); }, FR_EXIST},
        {"open folder as file", [&] { return f_open(&f, "0:/dir", FA_READ); }, FR_NO_FILE},
        {"create over folder", [&] { return f_open(&f, "0:/dir", FA_WRITE | FA_CREATE_ALWAYS); }, FR_DENIED},
        {"open root", [&] { return f_open(&f, "0:/", FA_READ); }, FR_INVALID_NAME},
        {"mkdir existing", [&] { return f_mkdir("0:/dir"); }, FR_EXIST},
        {"mkdir existing file", [&] { return f_mkdir("0:/dir/file.txt"); }, FR_EXIST},
        {"mkdir root", [&] { return f_mkdir("0:/"); }, FR_EXIST},
        {"mkdir in missing dir", [&] { return f_mkdir("0:/nodir/sub"); }, FR_NO_PATH},
        {"unlink non-empty folder", [&] { return f_unlink("0:/dir"); }, FR_DENIED},
        {"unlink missing", [&] { return f_unlink("0:/missing"); }, FR_NO_FILE},
        {"unlink root", [&] { return f_unlink("0:/"); }, FR_INVALID_NAME},
        {"stat root", [&] { return f_stat("0:/", &fi); }, FR_INVALID_NAME},
        {"stat missing", [&] { return f_stat("0:/dir/nothing", &fi); }, FR_NO_FILE},
        {"opendir on a file", [&] { return f_opendir(&d, "0:/dir/file.txt"); }, FR_NO_PATH},
        {"opendir missing", [&] { return f_opendir(&d, "0:/missing"); }, FR_NO_PATH},
        {"volume out of range", [&] { return f_stat("5:/x", &fi); }, FR_INVALID_DRIVE},
        {"volume named by text", [&] { return f_stat("ab:/x", &fi); }, FR_INVALID_DRIVE},
        {"volume without work area", [&] { return f_stat("1:/x", &fi); }, FR_NOT_ENABLED},
        {"unlink empty folder", [&] { return f_unlink("0:/empty"); }, FR_OK},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
}

TEST_P(FatfsApi, NameRules) {
    ASSERT_EQ(f_mkdir("0:/sub"), FR_OK);
    const char* kInvalid[] = {"0:/a*b", "0:/a?b", "0:/a<b", "0:/a>b", "0:/a|b", "0:/a\"b", "0:/a:b", "0:/.", "0:/..",
        "0:/...", "0:/ ", "0:/sub/./b", "0:/sub/../b"};
    for(const char* path : kInvalid) {
        FIL f;
        const FRESULT res = f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS);
        EXPECT_TRUE(res == FR_INVALID_NAME || res == FR_INVALID_DRIVE) << path << " gave " << res;
    }
    // Trailing dots and spaces are not part of the name.
    ASSERT_EQ(write_whole("0:/trail. . ", pattern(10, 2)), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/trail", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "trail");
    // Case-insensitive lookup, case-preserving storage; both separators.
    ASSERT_EQ(f_mkdir("0:/Mixed Case Folder"), FR_OK);
    ASSERT_EQ(write_whole("0:\\MIXED case folder\\ReadMe.Txt", pattern(3, 3)), FR_OK);
    ASSERT_EQ(f_stat("0:/mixed CASE folder/readme.TXT", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "ReadMe.Txt");
    // Long and non-ASCII names.
    const std::string longest(255, 'n');
    EXPECT_EQ(write_whole("0:/" + longest, pattern(1, 4)), FR_OK);
    EXPECT_EQ(write_whole("0:/" + longest + "x", pattern(1, 4)), FR_INVALID_NAME);
    const std::string accented = utf8_to_cp437("Größe café ÿ.txt");
    ASSERT_EQ(write_whole("0:/" + accented, pattern(7, 5)), FR_OK);
    EXPECT_EQ(f_stat(("0:/" + utf8_to_cp437("GRÖSSE CAFÉ ÿ.TXT")).c_str(), &fi), FR_NO_FILE); // ß is not SS
    ASSERT_EQ(f_stat(("0:/" + utf8_to_cp437("GRÖßE CAFÉ ÿ.TXT")).c_str(), &fi), FR_OK);
    EXPECT_EQ(cp437_to_utf8(fi.fname), "Größe café ÿ.txt");
    if(!exfat()) {
        EXPECT_STREQ(fi.altname, utf8_to_cp437("GRÖßEC~1.TXT").c_str());
    }
}

TEST_P(FatfsApi, ShortNamesKeepTheirCaseWithoutLongEntries) {
    if(exfat()) {
        GTEST_SKIP() << "exFAT has no short names";
    }
    ASSERT_EQ(write_whole("0:/lower.txt", pattern(1, 1)), FR_OK);
    ASSERT_EQ(write_whole("0:/UPPER.TXT", pattern(1, 1)), FR_OK);
    ASSERT_EQ(write_whole("0:/a long name.text", pattern(1, 1)), FR_OK);
    ASSERT_EQ(write_whole("0:/a long name.texts", pattern(1, 1)), FR_OK);
    std::vector<Entry> tree;
    ASSERT_EQ(list_tree("0:/", &tree), FR_OK);
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0].path, "lower.txt");
    EXPECT_EQ(tree[1].path, "UPPER.TXT");
    EXPECT_EQ(tree[2].path, "a long name.text");
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/a long name.texts", &fi), FR_OK);
    EXPECT_STREQ(fi.altname, "ALONGN~2.TEX");
    // The short alias opens the same file.
    EXPECT_EQ(f_stat("0:/ALONGN~2.TEX", &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "a long name.texts");
}

TEST_P(FatfsApi, ReadWriteSeekAndTruncate) {
    const auto data = pattern(100000, 7);
    ASSERT_EQ(write_whole("0:/data.bin", data), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_whole("0:/data.bin", &back), FR_OK);
    EXPECT_EQ(back, data);

    FIL f;
    ASSERT_EQ(f_open(&f, "0:/data.bin", FA_READ), FR_OK);
    UINT n;
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
    // A read-only file is not extended by seeking: the position stops at the end.
    ASSERT_EQ(f_lseek(&f, 200000), FR_OK);
    EXPECT_EQ(f_tell(&f), 100000u);
    EXPECT_TRUE(f_eof(&f));
    ASSERT_EQ(f_lseek(&f, 12345), FR_OK);
    uint8_t buf[1000];
    ASSERT_EQ(f_read(&f, buf, sizeof buf, &n), FR_OK);
    ASSERT_EQ(n, sizeof buf);
    EXPECT_EQ(0, memcmp(buf, data.data() + 12345, sizeof buf));
    ASSERT_EQ(f_lseek(&f, 99990), FR_OK);
    ASSERT_EQ(f_read(&f, buf, sizeof buf, &n), FR_OK);
    EXPECT_EQ(n, 10u); // short read at the end is not an error
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_read(&f, buf, 1, &n), FR_INVALID_OBJECT);

    // Write-only: reading is refused; seeking past the end extends the file.
    ASSERT_EQ(f_open(&f, "0:/data.bin", FA_WRITE), FR_OK);
    EXPECT_EQ(f_read(&f, buf, 1, &n), FR_DENIED);
    ASSERT_EQ(f_lseek(&f, 150000), FR_OK);
    EXPECT_EQ(f_tell(&f), 150000u);
    EXPECT_EQ(f_size(&f), 150000u);
    ASSERT_EQ(f_write(&f, "END", 3, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(read_whole("0:/data.bin", &back), FR_OK);
    ASSERT_EQ(back.size(), 150003u);
    EXPECT_EQ(0, memcmp(back.data(), data.data(), data.size()));
    EXPECT_EQ(0, memcmp(back.data() + 150000, "END", 3));
    if(exfat()) {
        // exFAT records how much was written: the gap reads as zeros.
        EXPECT_EQ(std::vector<uint8_t>(back.begin() + 100000, back.begin() + 150000), std::vector<uint8_t>(50000, 0));
    }

    // Append mode starts at the end.
    ASSERT_EQ(f_open(&f, "0:/data.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    EXPECT_EQ(f_tell(&f), 150003u);
    ASSERT_EQ(f_write(&f, "+", 1, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);

    // Truncate in the middle gives the clusters back.
    DWORD free_before;
    FATFS* fs;
    ASSERT_EQ(f_getfree("0:", &free_before, &fs), FR_OK);
    ASSERT_EQ(f_open(&f, "0:/data.bin", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 5000u);
    ASSERT_EQ(f_close(&f), FR_OK);
    DWORD free_after;
    ASSERT_EQ(f_getfree("0:", &free_after, &fs), FR_OK);
    const DWORD cluster = fs->csize * 512u;
    EXPECT_EQ(free_after - free_before, (150004 + cluster - 1) / cluster - (5000 + cluster - 1) / cluster);
    ASSERT_EQ(read_whole("0:/data.bin", &back), FR_OK);
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + 5000));

    // Removing the file frees the rest.
    ASSERT_EQ(f_unlink("0:/data.bin"), FR_OK);
    ASSERT_EQ(f_getfree("0:", &free_after, &fs), FR_OK);
    EXPECT_EQ(free_after - free_before, (150004 + cluster - 1) / cluster);
}

TEST_P(FatfsApi, CreateAlwaysEmptiesAndOpenAlwaysKeeps) {
    ASSERT_EQ(write_whole("0:/f.bin", pattern(9000, 1)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/f.bin", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
    EXPECT_EQ(f_size(&f), 9000u);
    EXPECT_EQ(f_tell(&f), 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, "0:/f.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_size(&f), 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/f.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 0u);
    EXPECT_EQ(fi.fattrib, AM_ARC);
    EXPECT_EQ(fi.fdate, ((2024 - 1980) << 9) | (2 << 5) | 23); // the glue's fixed clock
    EXPECT_EQ(fi.ftime, 0);
}

TEST_P(FatfsApi, DirectoryListingEndsWithAnEmptyName) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&d, "0:/d"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_EQ(fi.fname[0], 0); // empty folder: the end at once, no "." or ".."
    ASSERT_EQ(write_whole("0:/d/one", {}), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d/two"), FR_OK);
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK); // rewind
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "one");
    EXPECT_EQ(fi.fattrib & AM_DIR, 0);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_STREQ(fi.fname, "two");
    EXPECT_EQ(fi.fattrib & AM_DIR, AM_DIR);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_EQ(fi.fname[0], 0);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_EQ(fi.fname[0], 0);
    ASSERT_EQ(f_closedir(&d), FR_OK);
    EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
}

TEST_P(FatfsApi, DirectoryGrowsBeyondOneClusterAndShrinksBack) {
    ASSERT_EQ(f_mkdir("0:/many"), FR_OK);
    constexpr int kFiles = 300; // long names: far more than one cluster of entries
    for(int i = 0; i < kFiles; ++i) {
        char name[80];
        snprintf(name, sizeof name, "0:/many/file number %04d with a long name.txt", i);
        ASSERT_EQ(write_whole(name, pattern(i, i)), FR_OK) << name;
    }
    std::vector<Entry> tree;
    ASSERT_EQ(list_tree("0:/many", &tree), FR_OK);
    ASSERT_EQ(tree.size(), static_cast<size_t>(kFiles));
    for(int i = 0; i < kFiles; ++i) {
        char name[80];
        snprintf(name, sizeof name, "file number %04d with a long name.txt", i);
        EXPECT_EQ(tree[i].path, name);
        EXPECT_EQ(tree[i].size, static_cast<uint64_t>(i));
    }
    for(int i = 0; i < kFiles; i += 2) {
        char name[80];
        snprintf(name, sizeof name, "0:/many/FILE NUMBER %04d WITH A LONG NAME.TXT", i);
        ASSERT_EQ(f_unlink(name), FR_OK);
    }
    tree.clear();
    ASSERT_EQ(list_tree("0:/many", &tree), FR_OK);
    EXPECT_EQ(tree.size(), static_cast<size_t>(kFiles / 2));
    std::vector<uint8_t> back;
    ASSERT_EQ(read_whole("0:/many/file number 0123 with a long name.txt", &back), FR_OK);
    EXPECT_EQ(back, pattern(123, 123));
}

TEST_P(FatfsApi, FullVolumeShortWritesThenDenied) {
    DWORD nfree;
    FATFS* fs;
    ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
    EXPECT_LE(nfree, fs->n_fatent - 2);
    const uint64_t room = static_cast<uint64_t>(nfree) * fs->csize * 512;
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    const auto chunk = pattern(1 << 20, 9);
    uint64_t total = 0;
    for(;;) {
        UINT n;
        ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &n), FR_OK);
        total += n;
        if(n < chunk.size()) {
            break;
        }
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(total, room);
    ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
    EXPECT_EQ(nfree, 0u);
    EXPECT_EQ(f_mkdir("0:/nospace"), FR_DENIED);
    ASSERT_EQ(f_unlink("0:/big"), FR_OK);

    // Seeking past what the volume holds stops at the end of the last cluster.
    ASSERT_EQ(f_open(&f, "0:/seek", FA_WRITE | FA_READ | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_lseek(&f, room + 100000), FR_OK);
    EXPECT_EQ(f_tell(&f), room);
    EXPECT_EQ(f_size(&f), room);
    UINT n;
    ASSERT_EQ(f_write(&f, "x", 1, &n), FR_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(f_lseek(&f, room - 3), FR_OK);
    ASSERT_EQ(f_write(&f, "end", 3, &n), FR_OK);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_whole("0:/seek", &back), FR_OK);
    ASSERT_EQ(back.size(), room);
    EXPECT_EQ(0, memcmp(back.data() + room - 3, "end", 3));
    ASSERT_EQ(f_unlink("0:/seek"), FR_OK);
    EXPECT_EQ(f_mkdir("0:/space"), FR_OK);
}

TEST_P(FatfsApi, LabelsFollowTheFileSystemsRules) {
    char label[34];
    DWORD vsn = 0;
    ASSERT_EQ(f_setlabel("0:Corvid SD"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, exfat() ? "Corvid SD" : "CORVID SD");
    EXPECT_NE(vsn, 0u);
    EXPECT_EQ(f_setlabel("0:twelve chars"), FR_INVALID_NAME);
    EXPECT_EQ(f_setlabel("0:a*b"), FR_INVALID_NAME);
    ASSERT_EQ(f_setlabel("0:"), FR_OK); // removes the label
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    // Files in the root are not disturbed by the label entry.
    ASSERT_EQ(write_whole("0:/after", pattern(5, 5)), FR_OK);
    ASSERT_EQ(f_setlabel("0:CARD"), FR_OK);
    std::vector<Entry> tree;
    ASSERT_EQ(list_tree("0:/", &tree), FR_OK);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].path, "after");
}

TEST_P(FatfsApi, WriteProtectedDriveRefusesChangesOnly) {
    ASSERT_EQ(write_whole("0:/keep", pattern(10, 1)), FR_OK);
    drive_->write_protected = true;
    FIL f;
    EXPECT_EQ(f_open(&f, "0:/new", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir("0:/x"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink("0:/keep"), FR_WRITE_PROTECTED);
    std::vector<uint8_t> back;
    EXPECT_EQ(read_whole("0:/keep", &back), FR_OK);
}

TEST_P(FatfsApi, FastSeekMapsAFragmentedFile) {
    // Two files written in turns end up interleaved on the card.
    FIL a;
    FIL b;
    ASSERT_EQ(f_open(&a, "0:/a", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&b, "0:/b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    const auto da = pattern(40000, 1);
    const auto db = pattern(40000, 2);
    for(size_t off = 0; off < da.size(); off += 1000) {
        UINT n;
        ASSERT_EQ(f_write(&a, da.data() + off, 1000, &n), FR_OK);
        ASSERT_EQ(f_write(&b, db.data() + off, 1000, &n), FR_OK);
    }
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);
    ASSERT_EQ(f_open(&a, "0:/a", FA_READ), FR_OK);
    DWORD map[4] = {4};
    a.cltbl = map;
    EXPECT_EQ(f_lseek(&a, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    std::vector<DWORD> big(map[0]);
    big[0] = map[0];
    a.cltbl = big.data();
    ASSERT_EQ(f_lseek(&a, CREATE_LINKMAP), FR_OK);
    for(FSIZE_t pos : {FSIZE_t{33333}, FSIZE_t{100}, FSIZE_t{39999}, FSIZE_t{4096}}) {
        ASSERT_EQ(f_lseek(&a, pos), FR_OK);
        uint8_t c;
        UINT n;
        ASSERT_EQ(f_read(&a, &c, 1, &n), FR_OK);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(c, da[pos]) << pos;
    }
    ASSERT_EQ(f_close(&a), FR_OK);
}

TEST_P(FatfsApi, StaleObjectsAreRefused) {
    ASSERT_EQ(write_whole("0:/f", pattern(10, 1)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/f", FA_READ), FR_OK);
    DIR d;
    ASSERT_EQ(f_opendir(&d, "0:/"), FR_OK);
    ASSERT_EQ(f_mount(&mounted_->fs(), "0:", 1), FR_OK); // remount: a new generation
    UINT n;
    uint8_t c;
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_INVALID_OBJECT);
    FILINFO fi;
    EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
    ASSERT_EQ(f_open(&f, "0:/f", FA_READ), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK); // unmount
    EXPECT_EQ(f_read(&f, &c, 1, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_stat("0:/f", &fi), FR_NOT_ENABLED);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FatfsApi, ::testing::ValuesIn(kFormats), [](const auto& info) { return std::string(info.param.name); });

} // namespace
