// Throughput of the library on a file-backed exFAT card image (made by
// mkfs.exfat), next to the same work done by mtools on a FAT32 image:
//   - sequential write and read of 16 MiB (in 64 KiB and 4 KiB calls)
//   - creating 1,000 small files in one folder, then listing it.
// Figures are wall-clock on the host and include the image file's I/O.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fatfs_testing.h"

namespace {

using namespace fatfs_testing;
using Clock = std::chrono::steady_clock;

constexpr size_t kBig = 16u << 20;
constexpr int kSmallFiles = 1000;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(const char* what, double secs, double mib) {
    if(mib > 0) {
        printf("  %-56s %8.3f s  %8.1f MiB/s\n", what, secs, mib / secs);
    } else {
        printf("  %-56s %8.3f s\n", what, secs);
    }
}

bool check(FRESULT res, const char* what) {
    if(res != FR_OK) {
        fprintf(stderr, "%s failed: %d\n", what, res);
        return false;
    }
    return true;
}

bool bench_library(const TempDir& dir) {
    const std::string image = dir.file("exfat.img");
    create_image(image, 256ull << 20);
    if(run_tool("mkfs.exfat " + shell_quote(image)).status != 0) {
        fprintf(stderr, "mkfs.exfat failed\n");
        return false;
    }
    Drive drive(image);
    drive.attach(0);
    map_volumes({0, 0}, {0, 0});
    Mounted vol("0:");
    if(!check(vol.result(), "mount")) {
        return false;
    }
    printf("this library, exFAT, %u-byte clusters:\n", vol.fs().csize * 512u);
    const auto data = pattern(kBig, 1);
    std::vector<uint8_t> back(kBig);
    for(const UINT chunk : {65536u, 4096u}) {
        const std::string path = "0:/big" + std::to_string(chunk) + ".bin";
        FIL f;
        drive.writes.clear();
        auto t0 = Clock::now();
        if(!check(f_open(&f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS), "open")) {
            return false;
        }
        for(size_t off = 0; off < kBig; off += chunk) {
            UINT n;
            if(!check(f_write(&f, data.data() + off, chunk, &n), "write")) {
                return false;
            }
        }
        if(!check(f_close(&f), "close")) {
            return false;
        }
        const double w = seconds_since(t0);
        const size_t write_calls = drive.writes.size();
        t0 = Clock::now();
        if(!check(f_open(&f, path.c_str(), FA_READ), "open")) {
            return false;
        }
        for(size_t off = 0; off < kBig; off += chunk) {
            UINT n;
            if(!check(f_read(&f, back.data() + off, chunk, &n), "read")) {
                return false;
            }
        }
        f_close(&f);
        const double r = seconds_since(t0);
        char label[80];
        snprintf(label, sizeof label, "write 16 MiB in %u-byte calls (%zu disk writes)", chunk, write_calls);
        report(label, w, 16);
        snprintf(label, sizeof label, "read 16 MiB in %u-byte calls", chunk);
        report(label, r, 16);
        if(back != data) {
            fprintf(stderr, "read back differs\n");
            return false;
        }
    }
    if(!check(f_mkdir("0:/small"), "mkdir")) {
        return false;
    }
    const auto small = pattern(100, 2);
    auto t0 = Clock::now();
    for(int i = 0; i < kSmallFiles; ++i) {
        if(!check(write_whole("0:/small/file" + std::to_string(i) + ".txt", small), "create")) {
            return false;
        }
    }
    report("create 1,000 files of 100 bytes", seconds_since(t0), 0);
    t0 = Clock::now();
    DIR d;
    FILINFO fi;
    int listed = 0;
    f_opendir(&d, "0:/small");
    while(f_readdir(&d, &fi) == FR_OK && fi.fname[0] != 0) {
        ++listed;
    }
    f_closedir(&d);
    report("list them", seconds_since(t0), 0);
    return listed == kSmallFiles;
}

bool bench_mtools(const TempDir& dir) {
    const std::string image = dir.file("fat32.img");
    create_image(image, 256ull << 20);
    if(run_tool("mkfs.fat -F 32 " + shell_quote(image)).status != 0) {
        fprintf(stderr, "mkfs.fat failed\n");
        return false;
    }
    std::string version = run_tool("mcopy --version | head -1 | awk '{print $NF}'").output;
    while(!version.empty() && (version.back() == '\n' || version.back() == '\r')) {
        version.pop_back();
    }
    printf("mtools %s, FAT32 (for comparison; each step is one tool run):\n", version.c_str());
    const std::string env = "MTOOLS_SKIP_CHECK=1 ";
    const std::string img = shell_quote(image);
    write_file(dir.file("big.bin"), pattern(kBig, 1));
    auto t0 = Clock::now();
    run_tool(env + "mcopy -i " + img + " " + shell_quote(dir.file("big.bin")) + " ::/big.bin");
    report("write 16 MiB (mcopy in)", seconds_since(t0), 16);
    t0 = Clock::now();
    run_tool(env + "mcopy -i " + img + " ::/big.bin " + shell_quote(dir.file("back.bin")));
    report("read 16 MiB (mcopy out)", seconds_since(t0), 16);
    const std::string src = dir.file("small");
    std::filesystem::create_directories(src);
    for(int i = 0; i < kSmallFiles; ++i) {
        write_file(src + "/file" + std::to_string(i) + ".txt", pattern(100, 2));
    }
    t0 = Clock::now();
    const ToolResult copy = run_tool(env + "mcopy -s -i " + img + " " + shell_quote(src) + " ::/");
    report("create 1,000 files of 100 bytes (mcopy -s)", seconds_since(t0), 0);
    t0 = Clock::now();
    const ToolResult list = run_tool(env + "mdir -b -i " + img + " ::/small");
    report("list them (mdir)", seconds_since(t0), 0);
    return copy.status == 0 && list.status == 0;
}

} // namespace

int main() {
    TempDir dir;
    const bool ok = bench_library(dir) && bench_mtools(dir);
    return ok ? 0 : 1;
}
