// The writer of DfuSe files (ST's multi-element DFU format with the DFU 1.1
// suffix), for corvid-pack and the tests. Host only.
//
// Every field can be set, so tests can also build files that are wrong in one
// chosen way; refresh_dfu_crc() makes an edited file's CRC right again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvid::package {

struct DfuseElement {
    uint32_t address = 0;
    std::vector<uint8_t> data;
    // Written as dwElementSize instead of data.size() when set.
    std::optional<uint32_t> size_field;
};

struct DfuseTarget {
    uint8_t alternate_setting = 0;
    std::string name = "Internal Flash";
    std::vector<DfuseElement> elements;
    // Written as dwNbElements instead of elements.size() when set.
    std::optional<uint32_t> element_count;
};

struct DfuseFile {
    uint16_t vendor = 0x0483;
    uint16_t product = 0xDF11;
    uint16_t device = 0xFFFF;
    uint16_t bcd_dfu = 0x011A;
    uint8_t version = 1;
    bool ufd_signature = true; // the suffix's "UFD" bytes
    std::vector<DfuseTarget> targets;
    // Written as bTargets instead of targets.size() when set.
    std::optional<uint8_t> target_count;
};

// Offsets of the fixed parts.
inline constexpr size_t kDfusePrefixSize = 11;
inline constexpr size_t kDfuseTargetPrefixSize = 274;
inline constexpr size_t kDfuseElementHeaderSize = 8;
inline constexpr size_t kDfuSuffixSize = 16;

// The whole file: prefix (image size = file size - 16), targets, suffix with its CRC.
std::vector<uint8_t> build_dfuse(const DfuseFile& file);

// The DFU suffix CRC: the CRC-32 register over `size` bytes, started at all ones and
// not inverted at the end.
uint32_t dfu_suffix_crc(const uint8_t* bytes, size_t size);

// Recomputes dwCRC (the last four bytes) over everything before it.
void refresh_dfu_crc(std::vector<uint8_t>& file);

} // namespace corvid::package
