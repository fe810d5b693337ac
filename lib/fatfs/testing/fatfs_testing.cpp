#include "fatfs_testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// The volume map and clock the library expects from its glue.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

extern "C" DWORD get_fattime(void) {
    return (static_cast<DWORD>(2024 - 1980) << 25) | (2u << 21) | (23u << 16); // 2024-02-23 00:00:00
}

namespace fatfs_testing {
namespace {

constexpr int kMaxDrives = 4;
Drive* g_drives[kMaxDrives];

Drive* drive_for(BYTE pdrv) {
    return pdrv < kMaxDrives ? g_drives[pdrv] : nullptr;
}

} // namespace

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "fatfs_test_XXXXXX").string();
    if(mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = templ;
}

TempDir::~TempDir() {
    if(std::getenv("FATFS_KEEP_IMAGES") != nullptr) {
        fprintf(stderr, "kept %s\n", path_.c_str()); // for looking at a failing image by hand
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

Drive::Drive(const std::string& image) : image_(image) {
    fd_ = open(image.c_str(), O_RDWR);
    if(fd_ < 0) {
        throw std::runtime_error("cannot open image " + image);
    }
    struct stat st {};
    fstat(fd_, &st);
    sectors_ = static_cast<uint64_t>(st.st_size) / 512;
}

Drive::~Drive() {
    for(auto& d : g_drives) {
        if(d == this) {
            d = nullptr;
        }
    }
    if(fd_ >= 0) {
        close(fd_);
    }
}

void Drive::attach(BYTE pdrv) {
    g_drives[pdrv] = this;
}

DRESULT Drive::read(BYTE* buf, LBA_t sector, UINT count) {
    ++reads;
    if(fail_reads) {
        return RES_ERROR;
    }
    if(static_cast<uint64_t>(sector) + count > sectors_) {
        return RES_PARERR;
    }
    const ssize_t n = pread(fd_, buf, static_cast<size_t>(count) * 512, static_cast<off_t>(sector) * 512);
    return n == static_cast<ssize_t>(count) * 512 ? RES_OK : RES_ERROR;
}

DRESULT Drive::write(const BYTE* buf, LBA_t sector, UINT count) {
    writes.push_back({sector, count});
    if(write_protected) {
        return RES_WRPRT;
    }
    if(fail_write_after > 0 && --fail_write_after == 0) {
        return RES_ERROR;
    }
    if(static_cast<uint64_t>(sector) + count > sectors_) {
        return RES_PARERR;
    }
    const ssize_t n = pwrite(fd_, buf, static_cast<size_t>(count) * 512, static_cast<off_t>(sector) * 512);
    return n == static_cast<ssize_t>(count) * 512 ? RES_OK : RES_ERROR;
}

DRESULT Drive::ioctl(BYTE cmd, void* buf) {
    switch(cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t*>(buf) = static_cast<LBA_t>(sectors_);
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buf) = 512;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buf) = block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

ToolResult run_tool(const std::string& command) {
    ToolResult r{-1, {}};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if(p == nullptr) {
        return r;
    }
    std::array<char, 4096> chunk{};
    size_t n;
    while((n = fread(chunk.data(), 1, chunk.size(), p)) > 0) {
        r.output.append(chunk.data(), n);
    }
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool tool_available(const std::string& name) {
    return run_tool("command -v " + name + " >/dev/null || test -x /usr/sbin/" + name).status == 0;
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for(char c : s) {
        if(c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

void create_image(const std::string& path, uint64_t bytes) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if(fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        throw std::runtime_error("cannot create image " + path);
    }
    close(fd);
}

void copy_range(
    const std::string& from, uint64_t from_offset, const std::string& to, uint64_t to_offset, uint64_t bytes) {
    const int in = open(from.c_str(), O_RDONLY);
    const int out = open(to.c_str(), O_RDWR | O_CREAT, 0644);
    if(in < 0 || out < 0) {
        throw std::runtime_error("copy_range: cannot open");
    }
    std::vector<char> buf(1 << 20);
    const uint64_t end = from_offset + bytes;
    uint64_t pos = from_offset;
    while(pos < end) {
        // Holes of the (sparse) source read as zeros, which the target already holds.
        const off_t data = lseek(in, static_cast<off_t>(pos), SEEK_DATA);
        if(data < 0 || static_cast<uint64_t>(data) >= end) {
            break;
        }
        pos = static_cast<uint64_t>(data);
        const off_t hole = lseek(in, data, SEEK_HOLE);
        const uint64_t run_end = std::min<uint64_t>(end, hole < 0 ? end : static_cast<uint64_t>(hole));
        while(pos < run_end) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(run_end - pos, buf.size()));
            const ssize_t got = pread(in, buf.data(), want, static_cast<off_t>(pos));
            if(got <= 0) {
                throw std::runtime_error("copy_range: read failed");
            }
            const off_t target = static_cast<off_t>(to_offset + (pos - from_offset));
            if(pwrite(out, buf.data(), static_cast<size_t>(got), target) != got) {
                throw std::runtime_error("copy_range: write failed");
            }
            pos += static_cast<uint64_t>(got);
        }
    }
    close(in);
    close(out);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = fopen(path.c_str(), "rb");
    if(f == nullptr) {
        return data;
    }
    std::array<uint8_t, 65536> chunk{};
    size_t n;
    while((n = fread(chunk.data(), 1, chunk.size(), f)) > 0) {
        data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
    }
    fclose(f);
    return data;
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if(f == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    if(!data.empty()) {
        fwrite(data.data(), 1, data.size(), f);
    }
    fclose(f);
}

std::string format_command(const std::string& templ, const std::string& image) {
    std::string cmd = templ;
    const size_t at = cmd.find("%s");
    if(at != std::string::npos) {
        cmd.replace(at, 2, shell_quote(image));
    }
    return cmd;
}

Card build_card(const TempDir& dir, const std::string& image, const std::vector<PartitionLayout>& parts) {
    constexpr uint64_t kMiB = 1 << 20;
    Card card;
    uint64_t next = 2048;
    std::string script = "label: dos\n";
    for(const PartitionLayout& p : parts) {
        const uint64_t sectors = (p.bytes + kMiB - 1) / kMiB * kMiB / 512;
        card.first_sector.push_back(next);
        card.sectors.push_back(sectors);
        script += "start=" + std::to_string(next) + ", size=" + std::to_string(sectors) + ", type=7\n";
        next += sectors;
    }
    create_image(image, next * 512);
    const ToolResult t =
        run_tool("printf " + shell_quote(script) + " | sfdisk --no-reread --no-tell-kernel -q " + shell_quote(image));
    if(t.status != 0) {
        throw std::runtime_error("sfdisk failed: " + t.output);
    }
    for(size_t i = 0; i < parts.size(); ++i) {
        const std::string part = dir.file("part" + std::to_string(i) + ".img");
        create_image(part, card.sectors[i] * 512);
        const ToolResult r = run_tool(format_command(parts[i].mkfs, part));
        if(r.status != 0) {
            throw std::runtime_error("mkfs failed: " + r.output);
        }
        copy_range(part, 0, image, card.first_sector[i] * 512, card.sectors[i] * 512);
        std::filesystem::remove(part);
    }
    return card;
}

std::string extract_partition(const TempDir& dir, const std::string& image, const Card& card, size_t index) {
    const std::string out = dir.file("extract" + std::to_string(index) + ".img");
    create_image(out, card.sectors[index] * 512);
    copy_range(image, card.first_sector[index] * 512, out, 0, card.sectors[index] * 512);
    return out;
}

std::map<std::string, SleuthEntry> sleuth_tree(const std::string& image, uint64_t sector_offset) {
    std::map<std::string, SleuthEntry> tree;
    const ToolResult r = run_tool("fls -r -p -u -o " + std::to_string(sector_offset) + " " + shell_quote(image));
    if(r.status != 0) {
        throw std::runtime_error("fls failed: " + r.output);
    }
    size_t pos = 0;
    while(pos < r.output.size()) {
        size_t end = r.output.find('\n', pos);
        if(end == std::string::npos) {
            end = r.output.size();
        }
        const std::string line = r.output.substr(pos, end - pos);
        pos = end + 1;
        // "r/r 518:\tdir/name" or "d/d 3:\tdir"
        const size_t tab = line.find('\t');
        const size_t colon = line.find(':');
        if(tab == std::string::npos || colon == std::string::npos || line.size() < 4) {
            continue;
        }
        const std::string path = line.substr(tab + 1);
        if(path.empty() || path[0] == '$' || path.find("/$") != std::string::npos) {
            continue; // the tool's own virtual entries
        }
        const size_t space = line.find(' ');
        std::string inode = line.substr(space + 1, colon - space - 1);
        if(!inode.empty() && inode[0] == '*') {
            continue; // deleted
        }
        tree[path] = {inode, line[0] == 'd'};
    }
    return tree;
}

std::vector<uint8_t> sleuth_cat(const std::string& image, uint64_t sector_offset, const std::string& inode) {
    TempDir tmp;
    const std::string out = tmp.file("cat.bin");
    const ToolResult r = run_tool(
        "icat -o " + std::to_string(sector_offset) + " " + shell_quote(image) + " " + inode + " > " + shell_quote(out));
    if(r.status != 0) {
        throw std::runtime_error("icat failed: " + r.output);
    }
    return read_file(out);
}

void sleuth_recover(const std::string& image, uint64_t sector_offset, const std::string& out_dir) {
    std::filesystem::create_directories(out_dir);
    const ToolResult r = run_tool(
        "tsk_recover -a -o " + std::to_string(sector_offset) + " " + shell_quote(image) + " " + shell_quote(out_dir));
    if(r.status != 0) {
        throw std::runtime_error("tsk_recover failed: " + r.output);
    }
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for(auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

namespace {

uint32_t next_utf8(const std::string& s, size_t* i) {
    const auto c = static_cast<unsigned char>(s[*i]);
    uint32_t cp;
    int extra;
    if(c < 0x80) {
        cp = c;
        extra = 0;
    } else if((c >> 5) == 6) {
        cp = c & 0x1F;
        extra = 1;
    } else if((c >> 4) == 14) {
        cp = c & 0x0F;
        extra = 2;
    } else {
        cp = c & 0x07;
        extra = 3;
    }
    ++*i;
    for(int k = 0; k < extra && *i < s.size(); ++k, ++*i) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[*i]) & 0x3F);
    }
    return cp;
}

void put_utf8(std::string* out, uint32_t cp) {
    if(cp < 0x80) {
        *out += static_cast<char>(cp);
    } else if(cp < 0x800) {
        *out += static_cast<char>(0xC0 | (cp >> 6));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out += static_cast<char>(0xE0 | (cp >> 12));
        *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string utf8_to_cp437(const std::string& utf8) {
    std::string out;
    for(size_t i = 0; i < utf8.size();) {
        const uint32_t cp = next_utf8(utf8, &i);
        const WCHAR oem = ff_uni2oem(cp, 437);
        out += static_cast<char>(oem != 0 ? oem : '?');
    }
    return out;
}

std::string cp437_to_utf8(const std::string& cp437) {
    std::string out;
    for(char c : cp437) {
        put_utf8(&out, ff_oem2uni(static_cast<unsigned char>(c), 437));
    }
    return out;
}

void map_volumes(PARTITION v0, PARTITION v1) {
    VolToPart[0] = v0;
    VolToPart[1] = v1;
}

Mounted::Mounted(const char* path, BYTE opt) : path_(path) {
    result_ = f_mount(&fs_, path, opt);
}

Mounted::~Mounted() {
    f_mount(nullptr, path_.c_str(), 0);
}

FRESULT write_whole(const std::string& path, const std::vector<uint8_t>& data, BYTE mode) {
    FIL f;
    FRESULT res = f_open(&f, path.c_str(), mode);
    if(res != FR_OK) {
        return res;
    }
    UINT bw = 0;
    res = f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
    const FRESULT cres = f_close(&f);
    if(res == FR_OK && bw != data.size()) {
        res = FR_DENIED;
    }
    return res != FR_OK ? res : cres;
}

FRESULT read_whole(const std::string& path, std::vector<uint8_t>* data) {
    FIL f;
    FRESULT res = f_open(&f, path.c_str(), FA_READ);
    if(res != FR_OK) {
        return res;
    }
    // In pieces: a damaged entry may claim any size.
    data->clear();
    std::vector<uint8_t> chunk(65536);
    for(;;) {
        UINT br = 0;
        res = f_read(&f, chunk.data(), static_cast<UINT>(chunk.size()), &br);
        data->insert(data->end(), chunk.begin(), chunk.begin() + br);
        if(res != FR_OK || br < chunk.size()) {
            break;
        }
    }
    const FSIZE_t size = f_size(&f);
    f_close(&f);
    if(res == FR_OK && data->size() != size) {
        res = FR_INT_ERR;
    }
    return res;
}

namespace {

FRESULT list_into(const std::string& dir, const std::string& rel, std::vector<Entry>* out) {
    DIR d;
    FRESULT res = f_opendir(&d, dir.c_str());
    if(res != FR_OK) {
        return res;
    }
    std::vector<Entry> here;
    for(;;) {
        FILINFO fi;
        res = f_readdir(&d, &fi);
        if(res != FR_OK || fi.fname[0] == 0) {
            break;
        }
        here.push_back({fi.fname, (fi.fattrib & AM_DIR) != 0, fi.fsize});
    }
    f_closedir(&d);
    if(res != FR_OK) {
        return res;
    }
    for(const Entry& e : here) {
        out->push_back({rel + e.path, e.dir, e.size});
        if(e.dir) {
            res = list_into(dir + "/" + e.path, rel + e.path + "/", out);
            if(res != FR_OK) {
                return res;
            }
        }
    }
    return FR_OK;
}

} // namespace

FRESULT list_tree(const std::string& root, std::vector<Entry>* out) {
    std::string dir = root;
    while(dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return list_into(dir, "", out);
}

} // namespace fatfs_testing

extern "C" DSTATUS disk_status(BYTE pdrv) {
    fatfs_testing::Drive* d = fatfs_testing::drive_for(pdrv);
    if(d == nullptr) {
        return STA_NOINIT;
    }
    return d->write_protected ? STA_PROTECT : 0;
}

extern "C" DSTATUS disk_initialize(BYTE pdrv) {
    return disk_status(pdrv);
}

extern "C" DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    fatfs_testing::Drive* d = fatfs_testing::drive_for(pdrv);
    return d ? d->read(buff, sector, count) : RES_NOTRDY;
}

extern "C" DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    fatfs_testing::Drive* d = fatfs_testing::drive_for(pdrv);
    return d ? d->write(buff, sector, count) : RES_NOTRDY;
}

extern "C" DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    fatfs_testing::Drive* d = fatfs_testing::drive_for(pdrv);
    return d ? d->ioctl(cmd, buff) : RES_NOTRDY;
}
