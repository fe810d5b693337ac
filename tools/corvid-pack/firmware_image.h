// The main firmware as a DfuSe file: from a raw binary and its load address, or from
// an ELF file's loaded sections. The device programs whole 8 KiB pages of its
// internal flash from elements that start on a page boundary, so the elements are
// laid out that way here. Host only; bad input throws std::runtime_error.
#pragma once

#include <dfuse_writer.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvid_pack {

inline constexpr uint32_t kFlashBase = 0x08000000U;
inline constexpr uint32_t kFlashPageBytes = 8192;

struct FirmwareImage {
    corvid::package::DfuseFile dfuse;
    std::string description; // for the build summary
};

// `load_address` is the address of a binary's first byte (default: the flash base);
// an ELF file carries its own addresses and must not be given one.
FirmwareImage firmware_from_file(const std::filesystem::path& file, std::optional<uint32_t> load_address);

} // namespace corvid_pack
