// The FAT/exFAT library on a hostile card held in memory: mount, walk the tree,
// read every file, the free count and the label; then write (a folder, a file in
// it, a file in the root) and read back after a fresh mount. Invariant: what a
// call reported as written is there afterwards.
//
// An input is a sparse card image: the card's sector count (32-bit little
// endian), then any number of (sector number, 512 bytes) records. Seeds are
// cards made by mkfs.exfat, mkfs.fat and mtools, in that form.
#include <diskio.h>
#include <ff.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_fail.h"

PARTITION VolToPart[FF_VOLUMES] = {{0, 0}, {0, 0}};

extern "C" DWORD get_fattime(void) {
    return ((DWORD)(2024 - 1980) << 25) | (1u << 21) | (1u << 16);
}

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kMinSectors = 64;
constexpr uint32_t kMaxSectors = 1u << 17; // 64 MiB: a FAT32 card

std::vector<uint8_t> g_card;

uint32_t sectors() {
    return static_cast<uint32_t>(g_card.size() / kSector);
}

void load_card(const uint8_t* data, size_t size) {
    uint32_t count = kMinSectors;
    if(size >= 4) {
        memcpy(&count, data, 4);
        data += 4;
        size -= 4;
    }
    count = std::min(std::max(count, kMinSectors), kMaxSectors);
    g_card.assign(static_cast<size_t>(count) * kSector, 0);
    while(size >= 4 + kSector) {
        uint32_t lba;
        memcpy(&lba, data, 4);
        memcpy(&g_card[static_cast<size_t>(lba % count) * kSector], data + 4, kSector);
        data += 4 + kSector;
        size -= 4 + kSector;
    }
}

struct Walk {
    int entries = 0;
};

void walk(const std::string& dir, int depth, Walk& w) {
    DIR d;
    if(f_opendir(&d, dir.c_str()) != FR_OK) return;
    FILINFO info;
    while(w.entries < 300 && f_readdir(&d, &info) == FR_OK && info.fname[0] != 0) {
        w.entries++;
        const std::string path = dir + "/" + info.fname;
        if(info.fattrib & AM_DIR) {
            if(depth < 8) walk(path, depth + 1, w);
            continue;
        }
        FIL f;
        if(f_open(&f, path.c_str(), FA_READ) != FR_OK) continue;
        uint8_t buffer[4096];
        UINT got = 0;
        FSIZE_t total = 0;
        while(total < (256u << 10) && f_read(&f, buffer, sizeof(buffer), &got) == FR_OK && got > 0) {
            total += got;
        }
        if(info.fsize > 8) f_lseek(&f, info.fsize / 2);
        f_read(&f, buffer, 16, &got);
        f_close(&f);
    }
    f_closedir(&d);
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for(size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

bool write_file(const char* path, const std::vector<uint8_t>& content) {
    FIL f;
    if(f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
    UINT done = 0;
    bool ok = f_write(&f, content.data(), static_cast<UINT>(content.size()), &done) == FR_OK && done == content.size();
    ok = f_close(&f) == FR_OK && ok;
    return ok;
}

void expect_file(const char* path, const std::vector<uint8_t>& content) {
    FIL f;
    const FRESULT opened = f_open(&f, path, FA_READ);
    if(opened != FR_OK)
        corvid_fuzz::fail(std::string("written file ") + path + " does not open: " + std::to_string(opened));
    std::vector<uint8_t> back(content.size() + 1);
    UINT got = 0;
    const FRESULT read = f_read(&f, back.data(), static_cast<UINT>(back.size()), &got);
    f_close(&f);
    if(read != FR_OK || got != content.size() || memcmp(back.data(), content.data(), got) != 0) {
        corvid_fuzz::fail(std::string("written file ") + path + " reads back differently");
    }
}

} // namespace

extern "C" DSTATUS disk_status(BYTE pdrv) {
    return pdrv == 0 && !g_card.empty() ? 0 : STA_NOINIT;
}
extern "C" DSTATUS disk_initialize(BYTE pdrv) {
    return disk_status(pdrv);
}

extern "C" DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if(pdrv != 0 || sector >= sectors() || count > sectors() - sector) return RES_PARERR;
    memcpy(buff, &g_card[static_cast<size_t>(sector) * kSector], static_cast<size_t>(count) * kSector);
    return RES_OK;
}

extern "C" DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if(pdrv != 0 || sector >= sectors() || count > sectors() - sector) return RES_PARERR;
    memcpy(&g_card[static_cast<size_t>(sector) * kSector], buff, static_cast<size_t>(count) * kSector);
    return RES_OK;
}

extern "C" DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if(pdrv != 0) return RES_PARERR;
    switch(cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t*>(buff) = sectors();
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = kSector;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buff) = 1;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    load_card(data, size);
    FATFS fs;
    if(f_mount(&fs, "0:", 1) != FR_OK) return 0;
    Walk w;
    walk("0:", 0, w);
    DWORD free_clusters = 0;
    FATFS* mounted = nullptr;
    f_getfree("0:", &free_clusters, &mounted);
    char label[34];
    DWORD serial = 0;
    f_getlabel("0:", label, &serial);

    const std::vector<uint8_t> deep = pattern(5000, static_cast<uint32_t>(size));
    const std::vector<uint8_t> top = pattern(700, static_cast<uint32_t>(size) + 1);
    const FRESULT made = f_mkdir("0:/fuzz dir");
    const bool deep_ok = (made == FR_OK || made == FR_EXIST) && write_file("0:/fuzz dir/new file.bin", deep);
    const bool top_ok = write_file("0:/top.bin", top);
    f_mount(nullptr, "0:", 0);

    if(!deep_ok && !top_ok) return 0;
    if(f_mount(&fs, "0:", 1) != FR_OK) corvid_fuzz::fail("the card no longer mounts after successful writes");
    if(deep_ok) expect_file("0:/fuzz dir/new file.bin", deep);
    if(top_ok) expect_file("0:/top.bin", top);
    Walk again;
    walk("0:", 0, again);
    f_mount(nullptr, "0:", 0);
    return 0;
}
