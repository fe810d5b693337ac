// The card is outside input. Each case damages one structure of a card's
// second partition (boot sector, partition table, FAT chains, directory
// entries, exFAT entry sets and bitmap), then runs a fixed set of operations
// in a child process. Every operation must return (no hang, no crash), no
// write may leave the partition, and the damaged structure must be reported
// (FR_NO_FILESYSTEM at mount, FR_INT_ERR where it is used).

#include <gtest/gtest.h>

#include <ostream>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "fatfs_testing.h"

namespace {

using namespace fatfs_testing;

// Reads and patches the second partition of a card image with its own small
// parser of the on-disk formats (independent of the library's).
class Editor {
public:
    Editor(const std::string& image, uint64_t part_first_sector) : image_(image), base_(part_first_sector * 512) {
        const auto b = peek(0, 512);
        exfat_ = std::memcmp(b.data() + 3, "EXFAT   ", 8) == 0;
        if(exfat_) {
            fat_ = u32(b, 80) * 512ull;
            heap_ = u32(b, 88) * 512ull;
            clusters_ = u32(b, 92);
            root_ = u32(b, 96);
            cluster_bytes_ = 512u << b[109];
        } else {
            const uint32_t spc = b[13];
            const uint32_t rsvd = u16(b, 14);
            const uint32_t nfats = b[16];
            const uint32_t root_entries = u16(b, 17);
            uint32_t total = u16(b, 19) ? u16(b, 19) : u32(b, 32);
            fat_size_ = u16(b, 22) ? u16(b, 22) : u32(b, 36);
            nfats_ = nfats;
            fat_ = rsvd * 512ull;
            const uint64_t root_sectors = root_entries * 32 / 512;
            const uint64_t data = rsvd + nfats * fat_size_ + root_sectors;
            heap_ = data * 512;
            clusters_ = static_cast<uint32_t>((total - data) / spc);
            cluster_bytes_ = spc * 512;
            width_ = clusters_ < 65525 ? 2 : 4;
            root_ = width_ == 4 ? u32(b, 44) : 0;
            fixed_root_ = (rsvd + nfats * fat_size_) * 512ull;
        }
    }

    bool exfat() const { return exfat_; }
    uint32_t clusters() const { return clusters_; }
    uint32_t root_cluster() const { return root_; }
    uint32_t cluster_bytes() const { return cluster_bytes_; }
    uint32_t end_of_chain() const { return exfat_ ? 0xFFFFFFFF : width_ == 4 ? 0x0FFFFFFF : 0xFFFF; }
    uint32_t bad_cluster() const { return exfat_ ? 0xFFFFFFF7 : width_ == 4 ? 0x0FFFFFF7 : 0xFFF7; }

    std::vector<uint8_t> peek(uint64_t rel, size_t n) const {
        std::vector<uint8_t> v(n);
        FILE* f = fopen(image_.c_str(), "rb");
        fseek(f, static_cast<long>(base_ + rel), SEEK_SET);
        EXPECT_EQ(fread(v.data(), 1, n, f), n);
        fclose(f);
        return v;
    }
    void poke(uint64_t rel, const std::vector<uint8_t>& bytes) const {
        FILE* f = fopen(image_.c_str(), "r+b");
        fseek(f, static_cast<long>(base_ + rel), SEEK_SET);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    void poke32(uint64_t rel, uint32_t v) const { poke(rel, {le(v, 0), le(v, 1), le(v, 2), le(v, 3)}); }
    void poke16(uint64_t rel, uint32_t v) const { poke(rel, {le(v, 0), le(v, 1)}); }
    // Patches the card outside the partition (the partition table).
    static void poke_disk32(const std::string& image, uint64_t abs, uint32_t v) {
        FILE* f = fopen(image.c_str(), "r+b");
        fseek(f, static_cast<long>(abs), SEEK_SET);
        const uint8_t b[4] = {le(v, 0), le(v, 1), le(v, 2), le(v, 3)};
        fwrite(b, 1, 4, f);
        fclose(f);
    }
    uint32_t peek32(uint64_t rel) const { return u32(peek(rel, 4), 0); }

    uint32_t fat(uint32_t c) const {
        return width_ == 2 ? u16(peek(fat_ + c * 2ull, 2), 0) : peek32(fat_ + c * 4ull) & (exfat_ ? ~0u : 0x0FFFFFFFu);
    }
    void set_fat(uint32_t c, uint32_t v) const {
        for(uint32_t copy = 0; copy < (exfat_ ? 1 : nfats_); ++copy) {
            const uint64_t at = fat_ + copy * fat_size_ * 512ull + c * static_cast<uint64_t>(width_);
            width_ == 2 ? poke16(at, v) : poke32(at, v);
        }
    }
    uint64_t cluster_offset(uint32_t c) const { return heap_ + (c - 2) * static_cast<uint64_t>(cluster_bytes_); }

    // Byte offsets of the directory's entries, following its chain (root: 0 on FAT16).
    std::vector<uint64_t> dir_slots(uint32_t first) const {
        std::vector<uint64_t> slots;
        if(first == 0) {
            for(uint64_t i = 0; i < 512; ++i) {
                slots.push_back(fixed_root_ + i * 32);
            }
            return slots;
        }
        for(uint32_t c = first, n = 0; c >= 2 && c < clusters_ + 2 && n < 64; c = fat(c), ++n) {
            for(uint32_t i = 0; i < cluster_bytes_ / 32; ++i) {
                slots.push_back(cluster_offset(c) + i * 32);
            }
        }
        return slots;
    }

    // The entry of `name` in the root: FAT short entry, or exFAT File entry.
    uint64_t root_entry(const std::string& name) const {
        for(uint64_t at : dir_slots(root_)) {
            const auto e = peek(at, 32);
            if(!exfat_ && std::memcmp(e.data(), sfn(name).data(), 11) == 0) {
                return at;
            }
            if(exfat_ && e[0] == 0x85) {
                const auto name_entry = peek(at + 64, 32);
                std::string n;
                for(int i = 0; i < 15 && name_entry[2 + i * 2] != 0; ++i) {
                    n += static_cast<char>(name_entry[2 + i * 2]);
                }
                if(n == name) {
                    return at;
                }
            }
        }
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }
    uint32_t first_cluster(const std::string& name) const {
        const uint64_t at = root_entry(name);
        if(exfat_) {
            return peek32(at + 32 + 20);
        }
        const auto e = peek(at, 32);
        return u16(e, 26) | (width_ == 4 ? u16(e, 20) << 16 : 0);
    }
    void set_first_cluster(const std::string& name, uint32_t c) const {
        const uint64_t at = root_entry(name);
        if(exfat_) {
            poke32(at + 32 + 20, c);
            fix_checksum(at);
        } else {
            poke16(at + 26, c & 0xFFFF);
            poke16(at + 20, c >> 16);
        }
    }
    // The n-th cluster (0-based) of a file by its FAT chain.
    uint32_t chain_cluster(const std::string& name, int n) const {
        uint32_t c = first_cluster(name);
        for(int i = 0; i < n; ++i) {
            c = fat(c);
        }
        return c;
    }
    // exFAT: the first cluster and the length of the root's entry of `type`
    // (0x81 allocation bitmap, 0x82 up-case table).
    std::pair<uint32_t, uint64_t> system_entry(uint8_t type) const {
        for(uint64_t at : dir_slots(root_)) {
            if(peek(at, 1)[0] == type) {
                return {peek32(at + 20), peek32(at + 24) | (static_cast<uint64_t>(peek32(at + 28)) << 32)};
            }
        }
        ADD_FAILURE() << "no entry of type " << static_cast<int>(type);
        return {0, 0};
    }
    // exFAT: marks cluster `c` free in the allocation bitmap.
    void bitmap_clear(uint32_t c) const {
        const uint64_t at = cluster_offset(system_entry(0x81).first) + (c - 2) / 8;
        auto byte = peek(at, 1);
        byte[0] = static_cast<uint8_t>(byte[0] & ~(1u << ((c - 2) % 8)));
        poke(at, byte);
    }
    uint32_t cluster_size() const { return cluster_bytes_; }
    void fix_checksum(uint64_t file_entry) const {
        const int count = peek(file_entry, 1)[0] == 0x85 ? peek(file_entry + 1, 1)[0] + 1 : 0;
        const auto set = peek(file_entry, static_cast<size_t>(count) * 32);
        uint16_t sum = 0;
        for(size_t i = 0; i < set.size(); ++i) {
            if(i != 2 && i != 3) {
                sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
            }
        }
        poke16(file_entry + 2, sum);
    }

private:
    static uint8_t le(uint32_t v, int i) { return static_cast<uint8_t>(v >> (8 * i)); }
    static uint32_t u16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
    static uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }
    static std::string sfn(const std::string& name) {
        const size_t dot = name.find('.');
        std::string body = name.substr(0, dot);
        std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
        body.resize(8, ' ');
        ext.resize(3, ' ');
        return body + ext;
    }

    std::string image_;
    uint64_t base_;
    bool exfat_ = false;
    uint64_t fat_ = 0;
    uint64_t heap_ = 0;
    uint64_t fixed_root_ = 0;
    uint32_t fat_size_ = 0;
    uint32_t nfats_ = 1;
    uint32_t clusters_ = 0;
    uint32_t root_ = 0;
    uint32_t cluster_bytes_ = 0;
    uint32_t width_ = 4;
};

struct Format {
    const char* name;
    uint64_t bytes;
    const char* mkfs;
};

const Format kFat16 = {"fat16", 16ull << 20, "mkfs.fat -F 16 -s 1 %s"};
const Format kFat32 = {"fat32", 40ull << 20, "mkfs.fat -F 32 -s 1 %s"};
const Format kExfat = {"exfat", 16ull << 20, "mkfs.exfat -c 4K %s"};

// The card every case starts from: files in the root of partition 2.
void populate() {
    ASSERT_EQ(write_whole("1:/A.BIN", pattern(20000, 1)), FR_OK);
    FIL f1;
    FIL f2;
    ASSERT_EQ(f_open(&f1, "1:/FRAG.BIN", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&f2, "1:/FRAG2.BIN", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    const auto d1 = pattern(24576, 2);
    for(size_t off = 0; off < d1.size(); off += 4096) {
        UINT n;
        ASSERT_EQ(f_write(&f1, d1.data() + off, 4096, &n), FR_OK);
        ASSERT_EQ(f_write(&f2, d1.data() + off, 4096, &n), FR_OK);
    }
    ASSERT_EQ(f_close(&f1), FR_OK);
    ASSERT_EQ(f_close(&f2), FR_OK);
    ASSERT_EQ(f_mkdir("1:/D"), FR_OK);
    ASSERT_EQ(write_whole("1:/D/B.TXT", pattern(100, 3)), FR_OK);
    for(int i = 0; i < 8; ++i) { // the root grows past one small cluster
        ASSERT_EQ(write_whole("1:/root file number " + std::to_string(i) + ".txt", pattern(5, i)), FR_OK);
    }
    ASSERT_EQ(f_mkdir("1:/MANY"), FR_OK);
    for(int i = 0; i < 60; ++i) {
        ASSERT_EQ(write_whole("1:/MANY/F" + std::to_string(i) + ".TXT", pattern(10, i)), FR_OK);
    }
}

// The operations run on every damaged card; each records its result. The
// damaged file is used before anything is allocated, so that a chain running
// into "free" clusters is met before those clusters are handed out again.
std::map<std::string, FRESULT> exercise() {
    std::map<std::string, FRESULT> r;
    static FATFS v1;
    r["mount"] = f_mount(&v1, "1:", 1);
    std::vector<Entry> tree;
    r["list"] = list_tree("1:/", &tree);
    std::vector<uint8_t> data;
    for(const char* name : {"A.BIN", "FRAG.BIN", "D/B.TXT"}) {
        r[std::string("read ") + name] = read_whole(std::string("1:/") + name, &data);
    }
    for(const Entry& e : tree) {
        if(!e.dir) {
            read_whole("1:/" + e.path, &data);
        }
    }
    FIL f;
    FRESULT res = f_open(&f, "1:/FRAG.BIN", FA_WRITE | FA_OPEN_APPEND);
    if(res == FR_OK) {
        UINT n;
        res = f_write(&f, "appended", 8, &n);
        const FRESULT c = f_close(&f);
        res = res != FR_OK ? res : c;
    }
    r["append FRAG.BIN"] = res;
    r["unlink FRAG.BIN"] = f_unlink("1:/FRAG.BIN");
    r["unlink D/B.TXT"] = f_unlink("1:/D/B.TXT");
    r["create"] = write_whole("1:/NEW.BIN", pattern(30000, 9));
    r["create in MANY"] = write_whole("1:/MANY/NEW.TXT", pattern(10, 9));
    r["mkdir"] = f_mkdir("1:/NEWDIR");
    DWORD nfree;
    FATFS* fs;
    r["getfree"] = f_getfree("1:", &nfree, &fs);
    char label[34];
    r["getlabel"] = f_getlabel("1:", label, nullptr);
    f_mount(nullptr, "1:", 0);
    return r;
}

struct Outcome {
    bool finished = false;
    std::string failure;
    std::map<std::string, FRESULT> results;
};

// Runs exercise() on the card in a child process, with a time limit.
Outcome run_isolated(const std::string& image, const Card& card) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if(pid == 0) {
        close(fds[0]);
        Drive drive(image);
        drive.attach(0);
        map_volumes({0, 1}, {0, 2});
        const auto results = exercise();
        std::string out;
        for(const auto& [op, res] : results) {
            out += op + "=" + std::to_string(res) + "\n";
        }
        for(const WriteRange& w : drive.writes) {
            if(w.first < card.first_sector[1] || w.first + w.count > card.first_sector[1] + card.sectors[1]) {
                out += "outside=" + std::to_string(w.first) + "\n";
            }
        }
        out += "done\n";
        ssize_t ignored = write(fds[1], out.data(), out.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    Outcome o;
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    for(;;) {
        if(poll(&p, 1, 30000) <= 0) {
            kill(pid, SIGKILL);
            o.failure = "hang: no answer in 30 s";
            break;
        }
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if(n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if(WIFSIGNALED(status) && o.failure.empty()) {
        o.failure = "crash: signal " + std::to_string(WTERMSIG(status));
    }
    size_t pos = 0;
    while(pos < text.size()) {
        const size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = line.find('=');
        if(line == "done") {
            o.finished = true;
        } else if(line.rfind("outside=", 0) == 0) {
            o.failure += "write outside the partition at sector " + line.substr(8) + "; ";
        } else if(eq != std::string::npos) {
            o.results[line.substr(0, eq)] = static_cast<FRESULT>(std::stoi(line.substr(eq + 1)));
        }
    }
    return o;
}

struct Case {
    const char* name;
    const Format* format;
    std::function<void(const Editor&, const std::string& image, const Card& card)> damage;
    std::map<std::string, FRESULT> expected; // results that must come out exactly so
};

void PrintTo(const Case& v, std::ostream* os) {
    *os << v.name;
}

const std::map<std::string, FRESULT> kNoFs = {{"mount", FR_NO_FILESYSTEM}, {"list", FR_NO_FILESYSTEM}};

const Case kCases[] = {
    // ---- boot sector and partition table ----
    {"fat32_signature", &kFat32, [](const Editor& e, auto&, auto&) { e.poke16(510, 0); }, kNoFs},
    {"exfat_signature", &kExfat, [](const Editor& e, auto&, auto&) { e.poke16(510, 0); }, kNoFs},
    {"fat32_sector_size", &kFat32, [](const Editor& e, auto&, auto&) { e.poke16(11, 4096); }, kNoFs},
    {"exfat_sector_size", &kExfat, [](const Editor& e, auto&, auto&) { e.poke(108, {12}); }, kNoFs},
    {"fat16_cluster_size", &kFat16, [](const Editor& e, auto&, auto&) { e.poke(13, {3}); }, kNoFs},
    {"exfat_cluster_shift", &kExfat, [](const Editor& e, auto&, auto&) { e.poke(109, {30}); }, kNoFs},
    {"fat16_no_fats", &kFat16, [](const Editor& e, auto&, auto&) { e.poke(16, {0}); }, kNoFs},
    {"fat32_fat_size_zero", &kFat32, [](const Editor& e, auto&, auto&) { e.poke32(36, 0); }, kNoFs},
    {"fat32_larger_than_partition", &kFat32, [](const Editor& e, auto&, auto&) { e.poke32(32, 0x7FFFFFFF); }, kNoFs},
    {"exfat_larger_than_partition", &kExfat, [](const Editor& e, auto&, auto&) { e.poke32(72, 0x7FFFFFFF); }, kNoFs},
    {"exfat_cluster_count_beyond_volume", &kExfat, [](const Editor& e, auto&, auto&) { e.poke32(92, 0x00FFFFFF); },
        kNoFs},
    {"exfat_fat_past_heap", &kExfat, [](const Editor& e, auto&, auto&) { e.poke32(80, 0x00100000); }, kNoFs},
    {"fat32_root_out_of_range", &kFat32, [](const Editor& e, auto&, auto&) { e.poke32(44, 0x0FFFFFF0); }, kNoFs},
    {"exfat_root_out_of_range", &kExfat, [](const Editor& e, auto&, auto&) { e.poke32(96, 1); }, kNoFs},
    {"exfat_bitmap_entry_gone", &kExfat,
        [](const Editor& e, auto&, auto&) {
            for(uint64_t at : e.dir_slots(e.root_cluster())) {
                if(e.peek(at, 1)[0] == 0x81) {
                    e.poke(at, {0x01});
                }
            }
        },
        kNoFs},
    {"exfat_bitmap_too_short", &kExfat,
        [](const Editor& e, auto&, auto&) {
            for(uint64_t at : e.dir_slots(e.root_cluster())) {
                if(e.peek(at, 1)[0] == 0x81) {
                    e.poke32(at + 24, 1);
                }
            }
        },
        kNoFs},
    // A bitmap that calls the file system's own clusters free: the next
    // allocation would hand them out and overwrite the tree (fsck.exfat does
    // not notice), so the mount refuses the card.
    {"exfat_bitmap_frees_root_and_upcase", &kExfat,
        [](const Editor& e, auto&, auto&) {
            const auto [upcase, length] = e.system_entry(0x82);
            e.bitmap_clear(upcase + static_cast<uint32_t>((length - 1) / e.cluster_size()));
            e.bitmap_clear(e.root_cluster());
        },
        kNoFs},
    {"exfat_bitmap_frees_the_upcase_start", &kExfat,
        [](const Editor& e, auto&, auto&) { e.bitmap_clear(e.system_entry(0x82).first); }, kNoFs},
    {"exfat_bitmap_frees_itself", &kExfat,
        [](const Editor& e, auto&, auto&) { e.bitmap_clear(e.system_entry(0x81).first); }, kNoFs},
    // A file whose chain runs through the root directory: removing it must not
    // free the root's clusters for the next file to take.
    {"exfat_file_chain_through_the_root", &kExfat,
        [](const Editor& e, auto&, auto&) { e.set_first_cluster("FRAG.BIN", e.root_cluster()); },
        {{"unlink FRAG.BIN", FR_INT_ERR}, {"create", FR_OK}, {"mkdir", FR_OK}}},
    {"partition_beyond_drive", &kFat32,
        [](const Editor&, const std::string& image, auto&) { Editor::poke_disk32(image, 446 + 16 + 8, 0xFFFFFF00); },
        kNoFs},
    {"partition_size_wraps", &kExfat,
        [](const Editor&, const std::string& image, auto&) { Editor::poke_disk32(image, 446 + 16 + 12, 0xFFFFFFF0); },
        kNoFs},
    // ---- cluster chains ----
    {"fat32_file_starts_outside", &kFat32,
        [](const Editor& e, auto&, auto&) { e.set_first_cluster("A.BIN", e.clusters() + 100); },
        {{"read A.BIN", FR_INT_ERR}}},
    {"exfat_file_starts_outside", &kExfat,
        [](const Editor& e, auto&, auto&) { e.set_first_cluster("A.BIN", e.clusters() + 100); },
        {{"read A.BIN", FR_INT_ERR}}},
    {"fat16_free_cluster_in_chain", &kFat16,
        [](const Editor& e, auto&, auto&) { e.set_fat(e.chain_cluster("FRAG.BIN", 3), 0); },
        {{"read FRAG.BIN", FR_INT_ERR}, {"unlink FRAG.BIN", FR_INT_ERR}}},
    {"fat32_chain_loops_back", &kFat32,
        [](const Editor& e, auto&, auto&) {
            e.set_fat(e.chain_cluster("FRAG.BIN", 20), e.chain_cluster("FRAG.BIN", 4));
        },
        {{"read FRAG.BIN", FR_INT_ERR}, {"append FRAG.BIN", FR_INT_ERR}, {"unlink FRAG.BIN", FR_INT_ERR}}},
    {"fat16_last_cluster_loops_to_first", &kFat16,
        [](const Editor& e, auto&, auto&) {
            const int last = 24576 / static_cast<int>(e.cluster_bytes()) - 1;
            e.set_fat(e.chain_cluster("FRAG.BIN", last), e.first_cluster("FRAG.BIN"));
        },
        {{"read FRAG.BIN", FR_INT_ERR}, {"append FRAG.BIN", FR_INT_ERR}, {"unlink FRAG.BIN", FR_INT_ERR}}},
    {"exfat_chain_loops", &kExfat,
        [](const Editor& e, auto&, auto&) {
            e.set_fat(e.chain_cluster("FRAG.BIN", 3), e.chain_cluster("FRAG.BIN", 1));
        },
        {{"read FRAG.BIN", FR_INT_ERR}, {"append FRAG.BIN", FR_INT_ERR}, {"unlink FRAG.BIN", FR_INT_ERR}}},
    {"exfat_chain_out_of_range", &kExfat,
        [](const Editor& e, auto&, auto&) { e.set_fat(e.chain_cluster("FRAG.BIN", 2), e.clusters() + 50); },
        {{"read FRAG.BIN", FR_INT_ERR}, {"unlink FRAG.BIN", FR_INT_ERR}}},
    {"fat32_bad_cluster_in_chain", &kFat32,
        [](const Editor& e, auto&, auto&) { e.set_fat(e.chain_cluster("FRAG.BIN", 2), e.bad_cluster()); },
        {{"read FRAG.BIN", FR_INT_ERR}, {"unlink FRAG.BIN", FR_INT_ERR}}},
    {"fat32_chain_too_short", &kFat32,
        [](const Editor& e, auto&, auto&) { e.set_fat(e.chain_cluster("FRAG.BIN", 5), e.end_of_chain()); },
        {{"read FRAG.BIN", FR_INT_ERR}}},
    {"fat32_directory_chain_loops", &kFat32,
        [](const Editor& e, auto&, auto&) {
            const uint32_t second = e.fat(e.first_cluster("MANY"));
            e.set_fat(second, second);
        },
        {{"list", FR_INT_ERR}, {"create in MANY", FR_INT_ERR}}},
    // A FAT that calls the root directory's cluster free: the next allocation
    // would overwrite the root, so the mount refuses the card.
    {"fat32_fat_frees_the_root", &kFat32, [](const Editor& e, auto&, auto&) { e.set_fat(e.root_cluster(), 0); }, kNoFs},
    {"fat32_root_chain_loops", &kFat32,
        [](const Editor& e, auto&, auto&) { e.set_fat(e.root_cluster(), e.root_cluster()); },
        {{"list", FR_INT_ERR}, {"create", FR_INT_ERR}}},
    {"exfat_root_chain_loops", &kExfat,
        [](const Editor& e, auto&, auto&) { e.set_fat(e.root_cluster(), e.root_cluster()); },
        kNoFs}, // mount walks the root's chain to check the bitmap marks it used
    {"fat16_directory_entry_outside", &kFat16,
        [](const Editor& e, auto&, auto&) { e.set_first_cluster("D", e.clusters() + 7); },
        {{"list", FR_INT_ERR}, {"read D/B.TXT", FR_INT_ERR}}},
    {"fat32_size_beyond_chain", &kFat32,
        [](const Editor& e, auto&, auto&) { e.poke32(e.root_entry("A.BIN") + 28, 0xFFFFFFF0); },
        {{"read A.BIN", FR_INT_ERR}}},
    {"fat32_fsinfo_overstates_free", &kFat32, [](const Editor& e, auto&, auto&) { e.poke32(512 + 488, 0x0FFFFFF0); },
        {{"getfree", FR_OK}, {"create", FR_OK}}},
    // ---- exFAT entry sets ----
    {"exfat_set_checksum", &kExfat,
        [](const Editor& e, auto&, auto&) {
            e.poke(e.root_entry("A.BIN") + 2, {0x12, 0x34});
        },
        {{"list", FR_INT_ERR}, {"read A.BIN", FR_INT_ERR}}},
    {"exfat_secondary_count_large", &kExfat,
        [](const Editor& e, auto&, auto&) {
            const uint64_t at = e.root_entry("A.BIN");
            e.poke(at + 1, {30});
            e.fix_checksum(at);
        },
        {{"list", FR_INT_ERR}, {"read A.BIN", FR_INT_ERR}}},
    {"exfat_secondary_count_small", &kExfat,
        [](const Editor& e, auto&, auto&) {
            const uint64_t at = e.root_entry("A.BIN");
            e.poke(at + 1, {1});
            e.fix_checksum(at);
        },
        {{"list", FR_INT_ERR}, {"read A.BIN", FR_INT_ERR}}},
    {"exfat_name_longer_than_entries", &kExfat,
        [](const Editor& e, auto&, auto&) {
            const uint64_t at = e.root_entry("A.BIN");
            e.poke(at + 32 + 3, {200});
            e.fix_checksum(at);
        },
        {{"list", FR_INT_ERR}, {"read A.BIN", FR_INT_ERR}}},
    {"exfat_stream_entry_missing", &kExfat,
        [](const Editor& e, auto&, auto&) {
            const uint64_t at = e.root_entry("A.BIN");
            e.poke(at + 32, {0xC1});
            e.fix_checksum(at);
        },
        {{"list", FR_INT_ERR}, {"read A.BIN", FR_INT_ERR}}},
    {"exfat_valid_length_above_size", &kExfat,
        [](const Editor& e, auto&, auto&) {
            const uint64_t at = e.root_entry("A.BIN");
            e.poke32(at + 32 + 8, 0x7FFFFFFF);
            e.fix_checksum(at);
        },
        {{"list", FR_INT_ERR}, {"read A.BIN", FR_INT_ERR}}},
    {"exfat_size_beyond_volume", &kExfat,
        [](const Editor& e, auto&, auto&) {
            const uint64_t at = e.root_entry("A.BIN");
            e.poke32(at + 32 + 24 + 4, 0x100); // 1 TiB
            e.fix_checksum(at);
        },
        {{"list", FR_INT_ERR}, {"read A.BIN", FR_INT_ERR}}},
    {"exfat_contiguous_run_off_the_heap", &kExfat,
        [](const Editor& e, auto&, auto&) { e.set_first_cluster("A.BIN", e.clusters() - 1); },
        {{"list", FR_INT_ERR}, {"read A.BIN", FR_INT_ERR}}},
    {"exfat_directory_size_not_clusters", &kExfat,
        [](const Editor& e, auto&, auto&) {
            const uint64_t at = e.root_entry("D");
            e.poke32(at + 32 + 24, 1000);
            e.poke32(at + 32 + 8, 1000);
            e.fix_checksum(at);
        },
        {{"list", FR_INT_ERR}, {"read D/B.TXT", FR_INT_ERR}}},
    {"exfat_bitmap_disagrees", &kExfat,
        [](const Editor& e, auto&, auto&) {
            // Mark FRAG.BIN's clusters free: freeing them again must be refused.
            for(uint64_t at : e.dir_slots(e.root_cluster())) {
                if(e.peek(at, 1)[0] == 0x81) {
                    const uint64_t bitmap = e.cluster_offset(e.peek32(at + 20));
                    for(int i = 0; i < 6; ++i) {
                        const uint32_t c = e.chain_cluster("FRAG.BIN", i) - 2;
                        auto byte = e.peek(bitmap + c / 8, 1);
                        byte[0] = static_cast<uint8_t>(byte[0] & ~(1u << (c % 8)));
                        e.poke(bitmap + c / 8, byte);
                    }
                }
            }
        },
        {{"unlink FRAG.BIN", FR_INT_ERR}}},
};

class FatfsCorrupt : public ::testing::TestWithParam<Case> {};

TEST_P(FatfsCorrupt, ReportedNeverCrashesHangsOrWritesOutside) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string image = dir.file("card.img");
    const Card card = build_card(dir, image, {{4ull << 20, "mkfs.fat -F 12 %s"}, {c.format->bytes, c.format->mkfs}});
    {
        Drive drive(image);
        drive.attach(0);
        map_volumes({0, 1}, {0, 2});
        Mounted v1("1:");
        ASSERT_EQ(v1.result(), FR_OK);
        populate();
        if(HasFatalFailure()) {
            return;
        }
    }
    const Editor editor(image, card.first_sector[1]);
    c.damage(editor, image, card);
    const Outcome o = run_isolated(image, card);
    EXPECT_TRUE(o.failure.empty()) << o.failure;
    ASSERT_TRUE(o.finished) << "the operations did not all return";
    for(const auto& [op, expected] : c.expected) {
        auto it = o.results.find(op);
        ASSERT_NE(it, o.results.end()) << op;
        EXPECT_EQ(it->second, expected) << op;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatfsCorrupt, ::testing::ValuesIn(kCases), [](const auto& info) { return std::string(info.param.name); });

} // namespace
