// Host test support for the FAT/exFAT library: file-backed drives behind the
// disk functions, a recorder of every write, fault injection, temporary
// folders and a runner for the independent tools that make and judge images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diskio.h"
#include "ff.h"

namespace fatfs_testing {

// A temporary folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct WriteRange {
    LBA_t first;
    UINT count;
};

// One physical drive backed by an image file. Attach it to a drive number to
// put it behind disk_read/disk_write/disk_ioctl.
class Drive {
public:
    explicit Drive(const std::string& image);
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    void attach(BYTE pdrv);
    uint64_t sectors() const { return sectors_; }
    const std::string& image() const { return image_; }

    // What the drive tells the library about itself.
    DWORD block_size = 1;
    bool write_protected = false;
    // Fault injection: the n-th write from now fails (0: none).
    int fail_write_after = 0;
    // Every read fails while set (a card that stopped answering).
    bool fail_reads = false;
    // Reads the library asked for.
    int reads = 0;
    // Every write the library made, in order.
    std::vector<WriteRange> writes;

    DRESULT read(BYTE* buf, LBA_t sector, UINT count);
    DRESULT write(const BYTE* buf, LBA_t sector, UINT count);
    DRESULT ioctl(BYTE cmd, void* buf);

private:
    std::string image_;
    int fd_ = -1;
    uint64_t sectors_ = 0;
};

// Result of running a command.
struct ToolResult {
    int status;
    std::string output; // stdout and stderr together
};

ToolResult run_tool(const std::string& command);
bool tool_available(const std::string& name);
std::string shell_quote(const std::string& s);

// Image helpers.
void create_image(const std::string& path, uint64_t bytes);
// Copies bytes between images. All-zero chunks are not written: the target
// range must already read as zeros (a fresh image).
void copy_range(
    const std::string& from, uint64_t from_offset, const std::string& to, uint64_t to_offset, uint64_t bytes);
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);

// A partitioned card image: an MBR (made by sfdisk) and one partition per
// entry, each formatted on its own by `mkfs` ("%s" stands for the partition
// image) and spliced in at its offset.
struct PartitionLayout {
    uint64_t bytes;
    std::string mkfs;
};
struct Card {
    std::vector<uint64_t> first_sector;
    std::vector<uint64_t> sectors;
};
Card build_card(const TempDir& dir, const std::string& image, const std::vector<PartitionLayout>& parts);
// Copies one partition out of a card image, for tools that want a bare volume.
std::string extract_partition(const TempDir& dir, const std::string& image, const Card& card, size_t index);
std::string format_command(const std::string& templ, const std::string& image);

// What sleuthkit sees: path (UTF-8, '/' separated) -> inode, directories marked.
struct SleuthEntry {
    std::string inode;
    bool dir;
};
std::map<std::string, SleuthEntry> sleuth_tree(const std::string& image, uint64_t sector_offset);
std::vector<uint8_t> sleuth_cat(const std::string& image, uint64_t sector_offset, const std::string& inode);
// Extracts every allocated file (tsk_recover) under `out_dir`, keeping the paths.
void sleuth_recover(const std::string& image, uint64_t sector_offset, const std::string& out_dir);

// Deterministic test data.
std::vector<uint8_t> pattern(size_t size, uint32_t seed);

// UTF-8 <-> code page 437 (the library's API strings) for the tests' names.
std::string utf8_to_cp437(const std::string& utf8);
std::string cp437_to_utf8(const std::string& cp437);

// The volume map the library reads; tests set it per case.
void map_volumes(PARTITION v0, PARTITION v1);

// A mounted volume for one test; unmounts on destruction.
class Mounted {
public:
    Mounted(const char* path, BYTE opt = 1);
    ~Mounted();
    FRESULT result() const { return result_; }
    FATFS& fs() { return fs_; }

private:
    std::string path_;
    FATFS fs_{};
    FRESULT result_;
};

// Library helpers used throughout the tests (paths in code page 437).
FRESULT write_whole(const std::string& path, const std::vector<uint8_t>& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS);
FRESULT read_whole(const std::string& path, std::vector<uint8_t>* data);

struct Entry {
    std::string path; // relative, '/' separated, code page 437
    bool dir;
    uint64_t size;
};
// Every entry under `root`, depth first, in directory order.
FRESULT list_tree(const std::string& root, std::vector<Entry>* out);

} // namespace fatfs_testing
