// What the library writes is judged by independent tools: after a workload of
// creating, growing, fragmenting, truncating, overwriting and deleting files
// and folders (long and non-ASCII names, a folder beyond one cluster) on both
// partitions of a card, fsck (dosfstools / exfatprogs) must find the volume
// clean and sleuthkit must list the same tree and extract the same bytes.

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "fatfs_testing.h"

namespace {

using namespace fatfs_testing;

struct Format {
    const char* name;
    uint64_t bytes;
    const char* mkfs;
    const char* fsck;
};

void PrintTo(const Format& v, std::ostream* os) {
    *os << v.name;
}

const Format kFormats[] = {
    {"fat12", 4ull << 20, "mkfs.fat -F 12 -s 4 %s", "fsck.fat -n %s"},
    {"fat16", 32ull << 20, "mkfs.fat -F 16 -s 4 %s", "fsck.fat -n %s"},
    {"fat32", 80ull << 20, "mkfs.fat -F 32 -s 1 %s", "fsck.fat -n %s"},
    {"exfat", 48ull << 20, "mkfs.exfat -c 4K %s", "fsck.exfat -n %s"},
};

// Expected contents of a volume: UTF-8 path -> bytes (nullopt for a folder).
using Model = std::map<std::string, std::optional<std::vector<uint8_t>>>;

class Workload {
public:
    Workload(std::string volume, Model* model) : volume_(std::move(volume)), model_(model) {}

    void mkdir(const std::string& path) {
        ASSERT_EQ(f_mkdir(api(path).c_str()), FR_OK) << path;
        (*model_)[path] = std::nullopt;
    }
    void write(const std::string& path, const std::vector<uint8_t>& data) {
        ASSERT_EQ(write_whole(api(path), data), FR_OK) << path;
        (*model_)[path] = data;
    }
    void remove(const std::string& path) {
        ASSERT_EQ(f_unlink(api(path).c_str()), FR_OK) << path;
        model_->erase(path);
    }
    void truncate(const std::string& path, size_t size) {
        FIL f;
        ASSERT_EQ(f_open(&f, api(path).c_str(), FA_READ | FA_WRITE), FR_OK);
        ASSERT_EQ(f_lseek(&f, size), FR_OK);
        ASSERT_EQ(f_truncate(&f), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        (*model_)[path]->resize(size);
    }
    void append(const std::string& path, const std::vector<uint8_t>& data) {
        FIL f;
        ASSERT_EQ(f_open(&f, api(path).c_str(), FA_WRITE | FA_OPEN_APPEND), FR_OK);
        UINT n;
        ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &n), FR_OK);
        ASSERT_EQ(n, data.size());
        ASSERT_EQ(f_close(&f), FR_OK);
        auto& v = *(*model_)[path];
        v.insert(v.end(), data.begin(), data.end());
    }
    // Two files written in turns, so that their clusters interleave.
    void write_interleaved(const std::string& a, const std::string& b, size_t size, size_t chunk) {
        const auto da = pattern(size, 11);
        const auto db = pattern(size, 12);
        FIL fa;
        FIL fb;
        ASSERT_EQ(f_open(&fa, api(a).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_open(&fb, api(b).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        for(size_t off = 0; off < size; off += chunk) {
            const UINT n = static_cast<UINT>(std::min(chunk, size - off));
            UINT done;
            ASSERT_EQ(f_write(&fa, da.data() + off, n, &done), FR_OK);
            ASSERT_EQ(f_write(&fb, db.data() + off, n, &done), FR_OK);
        }
        ASSERT_EQ(f_close(&fa), FR_OK);
        ASSERT_EQ(f_close(&fb), FR_OK);
        (*model_)[a] = da;
        (*model_)[b] = db;
    }

    std::string api(const std::string& utf8) const { return volume_ + "/" + utf8_to_cp437(utf8); }

private:
    std::string volume_;
    Model* model_;
};

void run_full_workload(Workload& w, bool exfat) {
    w.mkdir("docs");
    w.mkdir("docs/deep");
    w.mkdir("docs/deep/deeper");
    w.mkdir("Ünïcode Ördner");
    for(size_t size : {0, 1, 511, 512, 513, 2047, 2048, 2049, 4096, 65536, 100000}) {
        w.write("docs/size_" + std::to_string(size) + ".bin", pattern(size, static_cast<uint32_t>(size)));
    }
    w.write("A file with a rather long name that needs several long-name entries - 0123456789 0123456789.data",
        pattern(3333, 1));
    // sleuthkit shows FAT long names only up to about 195 characters.
    w.write("docs/deep/" + std::string(exfat ? 240 : 180, 'L') + ".longest", pattern(10, 2));
    w.write("Ünïcode Ördner/Größe café.txt", pattern(1234, 3));
    w.write("Ünïcode Ördner/ÆÅ æå ñ.bin", pattern(77, 4));
    w.write("MixedCase.Txt", pattern(5, 5));
    w.write("lower.txt", pattern(6, 6));
    w.mkdir("many");
    for(int i = 0; i < 150; ++i) {
        w.write("many/entry number " + std::to_string(i) + " of the crowd.dat", pattern(i * 10, i));
    }
    w.write_interleaved("frag_a.bin", "frag_b.bin", 150000, 3000);
    w.truncate("docs/size_100000.bin", 3000);
    w.truncate("frag_a.bin", 70001);
    w.remove("docs/size_513.bin");
    for(int i = 0; i < 150; i += 3) {
        w.remove("many/entry number " + std::to_string(i) + " of the crowd.dat");
    }
    w.remove("docs/deep/deeper");
    w.write("docs/size_65536.bin", pattern(7000, 99)); // overwrite: shorter
    w.append("docs/size_1.bin", pattern(10000, 98));
    w.write("many/late arrival.dat", pattern(5000, 97)); // reuses freed entries
    if(exfat) {
        // A seek past the end leaves a gap that exFAT reads back as zeros.
        FIL f;
        ASSERT_EQ(f_open(&f, w.api("gap.bin").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        UINT n;
        ASSERT_EQ(f_write(&f, "head", 4, &n), FR_OK);
        ASSERT_EQ(f_lseek(&f, 20000), FR_OK);
        ASSERT_EQ(f_write(&f, "tail", 4, &n), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
    }
}

void expect_judged_clean(const Format& fmt, const std::string& image, const Card& card, size_t index,
    const TempDir& dir, const Model& model, bool exfat) {
    const std::string part = extract_partition(dir, image, card, index);
    const ToolResult fsck = run_tool(format_command(fmt.fsck, part));
    EXPECT_EQ(fsck.status, 0) << "partition " << index + 1 << ":\n" << fsck.output;

    const auto tree = sleuth_tree(image, card.first_sector[index]);
    Model expected = model;
    if(exfat && index == 1) {
        std::vector<uint8_t> gap(20004, 0);
        memcpy(gap.data(), "head", 4);
        memcpy(gap.data() + 20000, "tail", 4);
        expected["gap.bin"] = gap;
    }
    const std::string recovered = dir.file("recovered" + std::to_string(index));
    sleuth_recover(image, card.first_sector[index], recovered);
    for(const auto& [path, content] : expected) {
        auto it = tree.find(path);
        ASSERT_NE(it, tree.end()) << "sleuthkit does not see " << path;
        EXPECT_EQ(it->second.dir, !content.has_value()) << path;
        if(content && content->empty()) {
            EXPECT_EQ(sleuth_cat(image, card.first_sector[index], it->second.inode).size(), 0u) << path;
        } else if(content) { // tsk_recover leaves empty files out
            const std::string file = recovered + "/" + path;
            EXPECT_TRUE(std::filesystem::is_regular_file(file)) << "not extracted: " << path;
            EXPECT_EQ(read_file(file), *content) << path;
        }
    }
    for(const auto& [path, entry] : tree) {
        EXPECT_TRUE(expected.count(path)) << "unexpected entry " << path;
    }
}

class FatfsJudged : public ::testing::TestWithParam<Format> {};

TEST_P(FatfsJudged, ToolsAgreeWithWhatWeWrote) {
    const Format& fmt = GetParam();
    const bool exfat = std::string(fmt.name) == "exfat";
    TempDir dir;
    const std::string image = dir.file("card.img");
    const Card card = build_card(dir, image, {{fmt.bytes / 2, fmt.mkfs}, {fmt.bytes, fmt.mkfs}});
    Drive drive(image);
    drive.attach(0);
    map_volumes({0, 1}, {0, 2});
    Model small;
    Model full;
    {
        Mounted v0("0:");
        Mounted v1("1:");
        ASSERT_EQ(v0.result(), FR_OK);
        ASSERT_EQ(v1.result(), FR_OK);
        Workload w0("0:", &small);
        w0.mkdir("backup");
        w0.write("backup/copy.bin", pattern(12345, 42));
        for(int i = 0; i < 100; ++i) { // the root directory grows past its first cluster
            w0.write("root entry number " + std::to_string(i) + " with a long name.txt", pattern(i, i));
        }
        w0.remove("root entry number 50 with a long name.txt");
        Workload w1("1:", &full);
        run_full_workload(w1, exfat);
        if(HasFatalFailure()) {
            return;
        }
        // Nothing was written outside the two partitions.
        for(const WriteRange& r : drive.writes) {
            const bool in0 =
                r.first >= card.first_sector[0] && r.first + r.count <= card.first_sector[0] + card.sectors[0];
            const bool in1 =
                r.first >= card.first_sector[1] && r.first + r.count <= card.first_sector[1] + card.sectors[1];
            EXPECT_TRUE(in0 || in1) << "write at " << r.first;
        }
    }
    expect_judged_clean(fmt, image, card, 0, dir, small, exfat);
    expect_judged_clean(fmt, image, card, 1, dir, full, exfat);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FatfsJudged, ::testing::ValuesIn(kFormats), [](const auto& info) { return std::string(info.param.name); });

} // namespace
