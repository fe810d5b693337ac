// New card images laid out as the device lays out its SD card: an MBR with partition 1
// of 256 MiB ("/bkp") and partition 2 with the rest ("/ext"), both exFAT with the
// volume label "Corvid SD". Host only; failures throw CardError.
#pragma once

#include <cstdint>
#include <filesystem>

namespace corvid_card {

inline constexpr uint64_t kSectorBytes = 512;
// Partition 1 ("/bkp"): 0x80000 sectors.
inline constexpr uint64_t kBackupSectors = 0x80000;
inline constexpr const char* kVolumeLabel = "Corvid SD";
// The smallest card that holds both partitions with room to spare on "/ext".
inline constexpr uint64_t kMinCardMiB = 272;
// Block numbers are 32 bits wide on the SD host.
inline constexpr uint64_t kMaxCardMiB = (0xFFFFFFFFULL * kSectorBytes) >> 20;
inline constexpr uint64_t kDefaultCardMiB = 512;

// Writes a fresh image of `size_mib` MiB (replacing `image`), partitions it and formats
// both partitions with the device's own file-system code. The file is sparse.
void create_card(const std::filesystem::path& image, uint64_t size_mib = kDefaultCardMiB);

} // namespace corvid_card
