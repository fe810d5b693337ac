// Card images laid out the way the device lays out its SD card, built and judged by
// independent tools (sfdisk, mkfs.exfat, fsck.exfat, sleuthkit), never by our own
// file-system code. Host-only test support: errors throw std::runtime_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corvid::testing {

inline constexpr uint64_t kCardSectorSize = 512;
// Partition 1 ("/bkp"): 0x80000 sectors, 256 MiB.
inline constexpr uint64_t kCardBackupSectors = 0x80000;
inline constexpr const char* kCardLabel = "Corvid SD";

// How mkfs formats a partition: mkfs.exfat, or mkfs.fat (FAT12/16/32 by size).
enum class CardFileSystem { Exfat, Fat };

struct CardImageOptions {
    uint64_t card_bytes = 320ull << 20;
    // Partition 1 size in sectors; partition 2 takes the rest of the card.
    uint64_t backup_sectors = kCardBackupSectors;
    // First sector of partition 1; partition 2 follows it directly.
    uint64_t first_sector = 2048;
    bool format_backup = true;
    bool format_main = true;
    std::string backup_label = kCardLabel;
    std::string main_label = kCardLabel;
    CardFileSystem main_file_system = CardFileSystem::Exfat;
};

struct CardPartition {
    uint64_t start_sector = 0;
    uint64_t sectors = 0;
    unsigned type = 0;
};

// Writes a fresh image: an MBR with two partitions, each formatted with mkfs.exfat
// (partition 2 with mkfs.fat when asked) on a partition image that is spliced in at
// its offset.
void make_card_image(const std::filesystem::path& image, const CardImageOptions& options = {});

// Copies an image, keeping its holes (a fresh card per test from one pristine image).
void copy_card_image(const std::filesystem::path& from, const std::filesystem::path& to);

// An empty (all-zero, sparse) image of that size: a card without a partition table.
void make_blank_card_image(const std::filesystem::path& image, uint64_t card_bytes);

// The MBR partitions as sfdisk reads them, in table order.
std::vector<CardPartition> card_partitions(const std::filesystem::path& image);

// Formats one partition (1-based index) again with mkfs.exfat.
void format_card_partition(const std::filesystem::path& image, int partition, const std::string& label = kCardLabel);

struct ToolResult {
    int exit_code = -1;
    std::string output; // standard output
    std::string errors; // standard error
};

// fsck.exfat -n (fsck.fat -n for a FAT volume) on a copy of the partition: exit
// code 0 means a clean volume.
ToolResult fsck_card_partition(const std::filesystem::path& image, int partition);

// The volume of a partition: exFAT as exfatprogs' dump.exfat reads it, FAT as
// sleuthkit's fsstat does.
struct CardVolume {
    std::string type; // "exFAT", "FAT12", "FAT16", "FAT32", or "" when none
    std::string label;
    uint64_t cluster_size = 0; // bytes
    uint64_t cluster_count = 0;
    uint64_t free_clusters = 0;     // exFAT only
    uint64_t heap_start_sector = 0; // first sector of the cluster heap, within the partition
};
CardVolume card_volume(const std::filesystem::path& image, int partition);

// Every file and directory of a partition, by path without a leading "/"
// (directories end in "/"), mapped to its sleuthkit inode address.
std::map<std::string, std::string> card_list(const std::filesystem::path& image, int partition);

// The content of one file, read by sleuthkit's icat. Throws when the path is missing.
std::string card_read_file(const std::filesystem::path& image, int partition, const std::string& path);

// Runs a program with arguments (no shell) and collects its output. A program
// still running after a minute is killed (exit code 137).
ToolResult run_tool(const std::vector<std::string>& argv);

// An exFAT volume mounted by exfat-fuse, the independent exFAT writer. exfat-fuse
// mounts block devices only, so the volume goes through a loop device (root only):
// the whole image, or the byte range of one partition. Unmounted and detached when
// the object goes.
class LoopMount {
public:
    // The whole image (a bare volume).
    LoopMount(const std::filesystem::path& image, const std::filesystem::path& dir);
    // One partition (1-based) of a card image.
    LoopMount(const std::filesystem::path& image, int partition, const std::filesystem::path& dir);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    // Whether this process may set up loop devices at all (tests skip otherwise).
    static bool available();
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    // Everything written through the mount is on the image once this returns.
    void unmount();

private:
    void mount(const std::filesystem::path& image, uint64_t offset, uint64_t size);

    std::filesystem::path dir_;
    std::string device_;
    std::string error_;
    bool mounted_ = false;
};

} // namespace corvid::testing
