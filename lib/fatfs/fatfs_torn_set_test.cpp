// A power loss in the middle of a card sector write keeps the first half of
// the sector new and the rest old, so a new exFAT entry set can reach the card
// without its last entries: its File (and Stream) entry is there, the slots
// after it still hold free entries. Such a set never became a file. The
// folder must stay usable: the entries after it are listed and found, a
// listing or lookup writes nothing, and the next file created there takes its
// slots back, after which fsck finds the volume clean. Any other damage to a
// set is still reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fatfs_testing.h"

namespace {

using namespace fatfs_testing;

struct TornCase {
    const char* name;
    // Entries after the File entry of "TORN.TXT" and the type each gets
    // (the Stream entry is 1, the Name entry 2).
    std::vector<std::pair<int, uint8_t>> patch;
    bool interrupted; // the shape a cut write leaves, or some other damage
};

void PrintTo(const TornCase& v, std::ostream* os) {
    *os << v.name;
}

const TornCase kCases[] = {
    {"name_entry_still_free", {{2, 0x41}}, true},
    {"stream_and_name_still_free", {{1, 0x40}, {2, 0x41}}, true},
    // A free entry after a wrong one is not what a cut write leaves.
    {"stream_slot_holds_a_name_entry", {{1, 0xC1}, {2, 0x41}}, false},
};

const std::vector<std::string> kBefore = {"F00.TXT", "F01.TXT", "F02.TXT"};
const std::vector<std::string> kAfter = {"F03.TXT", "F04.TXT", "F05.TXT", "F06.TXT"};

// Byte offset in the image of the File entry of the set named `name`
// (ASCII, one Name entry), found by the image's own bytes.
int64_t find_set(const std::vector<uint8_t>& img, const std::string& name) {
    for(size_t at = 0; at + 96 <= img.size(); at += 32) {
        if(img[at] != 0x85 || img[at + 32 + 3] != name.size()) {
            continue;
        }
        bool same = true;
        for(size_t i = 0; i < name.size() && same; ++i) {
            same = img[at + 64 + 2 + i * 2] == static_cast<uint8_t>(name[i]) && img[at + 64 + 3 + i * 2] == 0;
        }
        if(same) {
            return static_cast<int64_t>(at);
        }
    }
    return -1;
}

std::vector<uint8_t> content(const std::string& name) {
    return pattern(100 + name.size(), name[2]);
}

class FatfsTornSet : public ::testing::TestWithParam<TornCase> {
protected:
    void SetUp() override {
        image_ = dir_.file("vol.img");
        create_image(image_, 8ull << 20);
        const ToolResult r = run_tool(format_command("mkfs.exfat -c 4K %s", image_));
        ASSERT_EQ(r.status, 0) << r.output;
        Drive drive(image_);
        drive.attach(0);
        map_volumes({0, 0}, {0, 0});
        Mounted vol("0:");
        ASSERT_EQ(vol.result(), FR_OK);
        ASSERT_EQ(f_mkdir("0:/DIR"), FR_OK);
        for(const auto& n : kBefore) {
            ASSERT_EQ(write_whole("0:/DIR/" + n, content(n)), FR_OK);
        }
        ASSERT_EQ(write_whole("0:/DIR/TORN.TXT", {}), FR_OK); // a new file owns no cluster yet
        for(const auto& n : kAfter) {
            ASSERT_EQ(write_whole("0:/DIR/" + n, content(n)), FR_OK);
        }
    }

    // Leaves the set of TORN.TXT as the case describes; returns its offset.
    int64_t tear() {
        auto img = read_file(image_);
        const int64_t at = find_set(img, "TORN.TXT");
        EXPECT_GE(at, 0);
        for(const auto& [entry, type] : GetParam().patch) {
            img[at + entry * 32] = type;
        }
        write_file(image_, img);
        return at;
    }

    TempDir dir_;
    std::string image_;
};

std::vector<std::string> names_in(const std::vector<Entry>& tree) {
    std::vector<std::string> names;
    for(const Entry& e : tree) {
        names.push_back(e.path);
    }
    return names;
}

TEST_P(FatfsTornSet, FolderStaysUsable) {
    const int64_t torn_at = tear();
    Drive drive(image_);
    drive.attach(0);
    map_volumes({0, 0}, {0, 0});
    {
        Mounted vol("0:");
        ASSERT_EQ(vol.result(), FR_OK);
        drive.writes.clear();
        std::vector<Entry> tree;
        const FRESULT listed = list_tree("0:/DIR", &tree);
        FILINFO fno;
        const FRESULT found = f_stat("0:/DIR/F05.TXT", &fno);
        const FRESULT torn_found = f_stat("0:/DIR/TORN.TXT", &fno);
        std::vector<uint8_t> data;
        const FRESULT read = read_whole("0:/DIR/F06.TXT", &data);
        const bool read_only = drive.writes.empty();
        const FRESULT created = write_whole("0:/DIR/NEW.TXT", content("NEW.TXT"));
        if(!GetParam().interrupted) {
            EXPECT_EQ(listed, FR_INT_ERR);
            EXPECT_EQ(created, FR_INT_ERR);
            EXPECT_TRUE(drive.writes.empty()) << "a damaged folder was written to";
            (void)found, (void)torn_found, (void)read;
            return;
        }
        ASSERT_EQ(listed, FR_OK);
        std::vector<std::string> expected = kBefore;
        expected.insert(expected.end(), kAfter.begin(), kAfter.end());
        EXPECT_EQ(names_in(tree), expected);
        EXPECT_EQ(found, FR_OK);
        EXPECT_EQ(torn_found, FR_NO_FILE);
        EXPECT_EQ(read, FR_OK);
        EXPECT_EQ(data, content("F06.TXT"));
        EXPECT_TRUE(read_only) << "a listing or lookup wrote to the card";
        EXPECT_EQ(created, FR_OK);
    }
    EXPECT_EQ(find_set(read_file(image_), "NEW.TXT"), torn_at) << "the interrupted set's slots were not reused";
    const ToolResult fsck = run_tool(format_command("fsck.exfat -n %s", image_));
    EXPECT_EQ(fsck.status, 0) << fsck.output;

    Mounted vol("0:");
    ASSERT_EQ(vol.result(), FR_OK);
    std::vector<Entry> tree;
    ASSERT_EQ(list_tree("0:/DIR", &tree), FR_OK);
    auto names = names_in(tree);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kBefore;
    expected.insert(expected.end(), kAfter.begin(), kAfter.end());
    expected.push_back("NEW.TXT");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatfsTornSet, ::testing::ValuesIn(kCases), [](const auto& info) { return std::string(info.param.name); });

} // namespace
