// A write that fails (a card pulled, a transfer error) at any point of a
// workload must be reported, and must not cost data that was already safely
// on the card: for every n, the n-th write of the workload fails, the volume
// is mounted afresh, and the files closed before still read back intact.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fatfs_testing.h"

namespace {

using namespace fatfs_testing;

struct Format {
    const char* name;
    const char* mkfs;
};

void PrintTo(const Format& v, std::ostream* os) {
    *os << v.name;
}

const Format kFormats[] = {
    {"fat16", "mkfs.fat -F 16 -s 2 %s"},
    {"fat32", "mkfs.fat -F 32 -s 1 %s"},
    {"exfat", "mkfs.exfat -c 4K %s"},
};

const std::vector<uint8_t>& kept_data() {
    static const std::vector<uint8_t> data = pattern(50000, 77);
    return data;
}

// Changes the volume in several ways; returns the first failure.
FRESULT workload() {
    FRESULT res = write_whole("0:/dir/new file with a long name.bin", pattern(30000, 1));
    if(res == FR_OK) {
        res = f_unlink("0:/old.bin");
    }
    if(res == FR_OK) {
        res = f_mkdir("0:/dir/sub");
    }
    if(res == FR_OK) {
        FIL f;
        res = f_open(&f, "0:/grow.bin", FA_WRITE | FA_OPEN_APPEND);
        if(res == FR_OK) {
            UINT n;
            const auto more = pattern(9000, 2);
            res = f_write(&f, more.data(), static_cast<UINT>(more.size()), &n);
            const FRESULT c = f_close(&f);
            res = res != FR_OK ? res : c;
        }
    }
    if(res == FR_OK) {
        res = f_setlabel("0:CARD");
    }
    return res;
}

class FatfsFaults : public ::testing::TestWithParam<Format> {};

TEST_P(FatfsFaults, FailedWriteLosesNothingAlreadyClosed) {
    TempDir dir;
    const std::string base = dir.file("base.img");
    create_image(base, 40ull << 20);
    ASSERT_EQ(run_tool(format_command(GetParam().mkfs, base)).status, 0);
    map_volumes({0, 0}, {0, 0});
    int total_writes;
    {
        Drive drive(base);
        drive.attach(0);
        Mounted v("0:");
        ASSERT_EQ(v.result(), FR_OK);
        ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
        ASSERT_EQ(write_whole("0:/dir/kept.bin", kept_data()), FR_OK);
        ASSERT_EQ(write_whole("0:/old.bin", pattern(20000, 3)), FR_OK);
        ASSERT_EQ(write_whole("0:/grow.bin", pattern(1000, 4)), FR_OK);
        // Count the writes of a clean run on a copy.
        const std::string probe = dir.file("probe.img");
        create_image(probe, 40ull << 20);
        copy_range(base, 0, probe, 0, 40ull << 20);
        Drive probe_drive(probe);
        probe_drive.attach(0);
        ASSERT_EQ(f_mount(&v.fs(), "0:", 1), FR_OK);
        ASSERT_EQ(workload(), FR_OK);
        total_writes = static_cast<int>(probe_drive.writes.size());
        drive.attach(0);
    }
    ASSERT_GT(total_writes, 5);
    for(int n = 1; n <= total_writes; ++n) {
        const std::string image = dir.file("run.img");
        create_image(image, 40ull << 20);
        copy_range(base, 0, image, 0, 40ull << 20);
        Drive drive(image);
        drive.attach(0);
        {
            Mounted v("0:");
            ASSERT_EQ(v.result(), FR_OK);
            drive.fail_write_after = n;
            EXPECT_NE(workload(), FR_OK) << "write " << n << " failed unnoticed";
        }
        // Power cycle: a fresh mount sees what reached the card.
        drive.fail_write_after = 0;
        Mounted v("0:");
        ASSERT_EQ(v.result(), FR_OK) << "write " << n;
        std::vector<uint8_t> back;
        ASSERT_EQ(read_whole("0:/dir/kept.bin", &back), FR_OK) << "write " << n;
        EXPECT_EQ(back, kept_data()) << "write " << n;
        std::vector<Entry> tree;
        EXPECT_EQ(list_tree("0:/", &tree), FR_OK) << "write " << n;
    }
}

// Folder and FAT sectors read before may be kept in memory, but once the card
// has reported an error nothing is answered from memory any more: every lookup
// goes to the card (and fails while it fails) until the volume is mounted again.
TEST_P(FatfsFaults, AfterAReadErrorLookupsAskTheCard) {
    TempDir dir;
    const std::string image = dir.file("card.img");
    create_image(image, 40ull << 20);
    ASSERT_EQ(run_tool(format_command(GetParam().mkfs, image)).status, 0);
    map_volumes({0, 0}, {0, 0});
    Drive drive(image);
    drive.attach(0);
    Mounted v("0:");
    ASSERT_EQ(v.result(), FR_OK);
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    ASSERT_EQ(write_whole("0:/dir/a.bin", pattern(3000, 5)), FR_OK);
    FILINFO info;
    ASSERT_EQ(f_stat("0:/dir/a.bin", &info), FR_OK);

    drive.fail_reads = true;
    std::vector<uint8_t> back;
    EXPECT_EQ(read_whole("0:/dir/a.bin", &back), FR_DISK_ERR);
    for(int round = 0; round < 2; ++round) {
        const int reads = drive.reads;
        EXPECT_EQ(f_stat("0:/dir/a.bin", &info), FR_DISK_ERR) << round;
        FIL f;
        EXPECT_EQ(f_open(&f, "0:/dir/a.bin", FA_READ), FR_DISK_ERR) << round;
        EXPECT_GE(drive.reads - reads, 2) << round;
    }

    drive.fail_reads = false;
    const int reads = drive.reads;
    ASSERT_EQ(f_stat("0:/dir/a.bin", &info), FR_OK);
    EXPECT_GT(drive.reads, reads);
    ASSERT_EQ(read_whole("0:/dir/a.bin", &back), FR_OK);
    EXPECT_EQ(back, pattern(3000, 5));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FatfsFaults, ::testing::ValuesIn(kFormats), [](const auto& info) { return std::string(info.param.name); });

} // namespace
