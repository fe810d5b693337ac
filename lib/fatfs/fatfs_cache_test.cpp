// The folder lookup cache must never change an answer or a placement: a workload
// of creates, lookups, deletes, folder removal and labels gives the same results
// and the same directory order as the same workload with a fresh mount before
// every call (which starts without a cache), and fsck finds the volume clean.
// Changes made by another tool between mounts are seen.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fatfs_testing.h"

namespace {

using namespace fatfs_testing;

struct Format {
    const char* name;
    BYTE type;
    uint64_t bytes;
    const char* mkfs; // %s = image
    const char* fsck;
};

void PrintTo(const Format& v, std::ostream* os) {
    *os << v.name;
}

const Format kFormats[] = {
    {"fat12", FS_FAT12, 4ull << 20, "mkfs.fat -F 12 -s 4 %s", "fsck.fat -n %s"},
    {"fat16", FS_FAT16, 32ull << 20, "mkfs.fat -F 16 -s 4 %s", "fsck.fat -n %s"},
    {"fat32", FS_FAT32, 80ull << 20, "mkfs.fat -F 32 -s 1 %s", "fsck.fat -n %s"},
    {"exfat", FS_EXFAT, 32ull << 20, "mkfs.exfat -c 4K %s", "fsck.exfat -n %s"},
};

class FatfsCache : public ::testing::TestWithParam<Format> {
protected:
    std::string make_volume(const std::string& name) {
        const std::string image = dir_.file(name);
        create_image(image, GetParam().bytes);
        const ToolResult r = run_tool(format_command(GetParam().mkfs, image));
        EXPECT_EQ(r.status, 0) << r.output;
        return image;
    }

    void attach(const std::string& image) {
        mounted_.reset();
        drive_ = std::make_unique<Drive>(image);
        drive_->attach(0);
        map_volumes({0, 0}, {0, 0});
        remount();
    }

    void remount() {
        mounted_.reset();
        mounted_ = std::make_unique<Mounted>("0:");
        ASSERT_EQ(mounted_->result(), FR_OK);
    }

    bool fat() const { return GetParam().type != FS_EXFAT; }

    TempDir dir_;
    std::unique_ptr<Drive> drive_;
    std::unique_ptr<Mounted> mounted_;
};

FRESULT create_new(const std::string& path, uint32_t seed) {
    return write_whole(path, pattern(40 + seed % 50, seed), FA_WRITE | FA_CREATE_NEW);
}

FRESULT exists(const std::string& path) {
    FILINFO fi;
    return f_stat(path.c_str(), &fi);
}

// One step of the workload and what it answered.
using Step = std::function<FRESULT()>;

std::vector<Step> workload() {
    std::vector<Step> steps;
    auto add = [&steps](Step s) { steps.push_back(std::move(s)); };
    add([] { return f_mkdir("0:/many"); });
    // Short names, long names, names that need numbered short forms (many share
    // a prefix, so the tails run past ~4 into the hashed form), and names with
    // letters outside ASCII (code page 437: 0x8E is "Ä", 0x84 "ä").
    for(int i = 0; i < 120; ++i) {
        add([i] { return create_new("0:/many/f" + std::to_string(i) + ".txt", i); });
        add([i] { return create_new("0:/many/a rather long name number " + std::to_string(i) + ".data", i + 500); });
    }
    for(int i = 0; i < 12; ++i) {
        add([i] {
            return create_new("0:/many/\x8E"
                              "rger " +
                                  std::to_string(i) + ".txt",
                i + 900);
        });
    }
    // Lookups: other case (the same file), other case of non-ASCII, and misses.
    for(int i = 0; i < 120; i += 7) {
        add([i] { return exists("0:/many/F" + std::to_string(i) + ".TXT"); });
        add([i] { return create_new("0:/many/A RATHER LONG NAME NUMBER " + std::to_string(i) + ".DATA", 1); });
        add([i] { return exists("0:/many/a rather long name number " + std::to_string(i) + ".dat"); });
    }
    add([] { return exists("0:/many/\x84rger 3.txt"); });
    add([] { return create_new("0:/many/\x84rger 3.TXT", 2); });
    // Deletes free entries in the middle; new names fill them.
    for(int i = 0; i < 120; i += 3) {
        add([i] { return f_unlink(("0:/many/a rather long name number " + std::to_string(i) + ".data").c_str()); });
        add([i] { return f_unlink(("0:/many/f" + std::to_string(i) + ".txt").c_str()); });
    }
    for(int i = 0; i < 40; ++i) {
        add([i] { return exists("0:/many/f" + std::to_string(i) + ".txt"); });
        add([i] { return create_new("0:/many/refill " + std::to_string(i) + ".bin", i + 1000); });
    }
    // A folder removed and another made (it may get the same clusters).
    add([] { return f_mkdir("0:/gone"); });
    for(int i = 0; i < 30; ++i) {
        add([i] { return create_new("0:/gone/g" + std::to_string(i), i); });
    }
    for(int i = 0; i < 30; ++i) {
        add([i] { return f_unlink(("0:/gone/g" + std::to_string(i)).c_str()); });
    }
    add([] { return f_unlink("0:/gone"); });
    add([] { return f_mkdir("0:/new"); });
    for(int i = 0; i < 10; ++i) {
        add([i] { return create_new("0:/new/g" + std::to_string(i), i + 2000); });
    }
    // The label comes and goes in the root while the root is in use.
    add([] { return create_new("0:/root file 1.txt", 3); });
    add([] { return f_setlabel("0:CACHED"); });
    add([] { return create_new("0:/root file 2.txt", 4); });
    add([] { return f_setlabel("0:"); });
    add([] { return create_new("0:/root file 3.txt", 5); });
    add([] { return exists("0:/root file 2.txt"); });
    return steps;
}

std::vector<Entry> listing() {
    std::vector<Entry> out;
    EXPECT_EQ(list_tree("0:/", &out), FR_OK);
    return out;
}

TEST_P(FatfsCache, SameAnswersAndOrderAsWithoutTheCache) {
    const std::vector<Step> steps = workload();
    std::vector<FRESULT> cached;
    attach(make_volume("cached.img"));
    for(const Step& step : steps) {
        cached.push_back(step());
    }
    const std::vector<Entry> cached_list = listing();
    mounted_.reset();
    const std::string cached_image = dir_.file("cached.img");

    std::vector<FRESULT> fresh;
    attach(make_volume("fresh.img"));
    for(const Step& step : steps) {
        remount(); // a new mount starts without a cache
        fresh.push_back(step());
    }
    const std::vector<Entry> fresh_list = listing();
    mounted_.reset();

    ASSERT_EQ(cached.size(), fresh.size());
    for(size_t i = 0; i < cached.size(); ++i) {
        EXPECT_EQ(cached[i], fresh[i]) << "step " << i;
    }
    ASSERT_EQ(cached_list.size(), fresh_list.size());
    for(size_t i = 0; i < cached_list.size(); ++i) {
        EXPECT_EQ(cached_list[i].path, fresh_list[i].path) << "entry " << i;
        EXPECT_EQ(cached_list[i].size, fresh_list[i].size) << cached_list[i].path;
    }
    const ToolResult fsck = run_tool(format_command(GetParam().fsck, cached_image));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST_P(FatfsCache, ChangesByAnotherToolBetweenMountsAreSeen) {
    if(!fat()) {
        GTEST_SKIP() << "mtools writes FAT only";
    }
    const std::string image = make_volume("vol.img");
    attach(image);
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    for(int i = 0; i < 50; ++i) {
        ASSERT_EQ(create_new("0:/dir/file" + std::to_string(i) + ".txt", i), FR_OK);
    }
    ASSERT_EQ(exists("0:/dir/added.txt"), FR_NO_FILE); // the folder is cached now
    mounted_.reset();
    const std::string local = dir_.file("added.txt");
    write_file(local, pattern(10, 7));
    const std::string env = "MTOOLS_SKIP_CHECK=1 ";
    ASSERT_EQ(
        run_tool(env + "mcopy -i " + shell_quote(image) + " " + shell_quote(local) + " ::/dir/added.txt").status, 0);
    ASSERT_EQ(run_tool(env + "mdel -i " + shell_quote(image) + " ::/dir/file3.txt").status, 0);
    remount();
    EXPECT_EQ(exists("0:/dir/added.txt"), FR_OK);
    EXPECT_EQ(create_new("0:/dir/added.txt", 1), FR_EXIST);
    EXPECT_EQ(exists("0:/dir/file3.txt"), FR_NO_FILE);
    EXPECT_EQ(create_new("0:/dir/file3.txt", 3), FR_OK);
    EXPECT_EQ(create_new("0:/dir/file4.txt", 4), FR_EXIST);
    mounted_.reset();
    const ToolResult fsck = run_tool(format_command(GetParam().fsck, image));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FatfsCache, ::testing::ValuesIn(kFormats), [](const auto& info) { return std::string(info.param.name); });

} // namespace
