/*
 * Turns a firmware file into a one-target DfuSe image named "Internal Flash" for the package.
 * firmware_from_file reads the file and, when it starts with the ELF magic, gets bytes by load
 * address from elf_sections; any other file is taken as raw bytes at --load-address or the flash
 * base, which must be page-aligned. Each piece is range-checked by check_in_flash against
 * kFlashBase up to dfu_file_writable_end(), the limit of the device's own DFU walk.
 * page_aligned_elements then merges the address-ordered pieces into page-aligned runs padded with
 * 0xFF, which become the target's elements and the text description.
 */
#include "firmware_image.h"

#include <dfu_file/dfu_file.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace corvid_pack {

namespace {

using Bytes = std::vector<uint8_t>;

// At least eight uppercase hex digits, so 0x08000000 prints in full; the 24-byte buffer holds
// "0x", sixteen digits and the terminator.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

Bytes read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if(!in) throw std::runtime_error("cannot read the firmware " + file.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The device's own limit: its DFU walk writes from the flash base to dfu_file_writable_end().
void check_in_flash(uint64_t address, uint64_t size, const std::string& what) {
    // The end is exclusive, so a run ending exactly at it fits; 64-bit sums keep address + size
    // from wrapping.
    const uint64_t end = dfu_file_writable_end();
    if(address < kFlashBase || address + size > end) {
        throw std::runtime_error(what + " (" + hex(address) + " to " + hex(address + size) +
                                 ") does not fit the flash the device writes (" + hex(kFlashBase) + " to " + hex(end) +
                                 ")");
    }
}

// Bytes by address, merged into page-aligned runs: a gap inside a page, or before the
// first byte of a run's first page, is filled with erased flash (0xFF).
std::vector<corvid::package::DfuseElement> page_aligned_elements(const std::map<uint32_t, Bytes>& pieces) {
    // std::map visits pieces in ascending address order, which the overlap test and the merge
    // depend on.
    std::vector<corvid::package::DfuseElement> elements;
    for(const auto& [address, data] : pieces) {
        if(data.empty()) continue;
        // Rounds down to the page start; with 8 KiB pages, 0x08000100 becomes 0x08000000.
        const uint32_t page_start = address & ~(kFlashPageBytes - 1);
        if(!elements.empty()) {
            auto& last = elements.back();
            const uint64_t last_end = uint64_t{last.address} + last.data.size();
            // The previous run's end rounded up to its page end; a run ending at 0x08000100 gives
            // 0x08002000.
            const uint64_t last_page_end = (last_end + kFlashPageBytes - 1) & ~uint64_t{kFlashPageBytes - 1};
            // Because pieces are sorted, any overlap shows as a start below the previous run's
            // end.
            if(address < last_end) throw std::runtime_error("two segments of the firmware overlap at " + hex(address));
            // A piece that starts in a page the previous run already touches joins that run, so no
            // page is split between two elements: a run ending at 0x08000100 and a piece at
            // 0x08001000 become one run with 0xF00 bytes of 0xFF between them.
            if(page_start < last_page_end) {
                last.data.resize(address - last.address, 0xFF);
                last.data.insert(last.data.end(), data.begin(), data.end());
                continue;
            }
        }
        corvid::package::DfuseElement element;
        element.address = page_start;
        // A new run starts at its page boundary, padded with 0xFF up to the piece's first byte.
        element.data.assign(address - page_start, 0xFF);
        element.data.insert(element.data.end(), data.begin(), data.end());
        elements.push_back(std::move(element));
    }
    return elements;
}

template <typename T>
T read_struct(const Bytes& bytes, uint64_t offset, const std::string& what) {
    // Refuses reads past the end of the file; copying with memcpy avoids reading the structure
    // from an unaligned address.
    if(offset + sizeof(T) > bytes.size()) throw std::runtime_error("the ELF file is cut short in its " + what);
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The bytes an ELF file puts into memory, by load address: every allocated section
// with contents, at its load address (inside its segment, as objcopy places it).
// Program headers alone would also load the ELF headers that a linker may map into
// the first segment, which no firmware means to flash.
std::map<uint32_t, Bytes> elf_sections(const Bytes& bytes) {
    const auto header = read_struct<Elf32_Ehdr>(bytes, 0, "header");
    // Only 32-bit little-endian files are accepted, matching the Elf32 structures read below.
    if(header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
        throw std::runtime_error("the ELF file is not a 32-bit little-endian image (the device is a Cortex-M33)");
    }
    if(header.e_machine != EM_ARM) throw std::runtime_error("the ELF file is not built for ARM");
    std::vector<Elf32_Phdr> segments;
    // Only PT_LOAD segments with bytes in the file can hold a section's contents; segments with no
    // file bytes, such as those holding only zero-filled memory, are left out.
    for(unsigned i = 0; i < header.e_phnum; i++) {
        const auto segment = read_struct<Elf32_Phdr>(
            bytes, uint64_t{header.e_phoff} + uint64_t{i} * header.e_phentsize, "program headers");
        if(segment.p_type == PT_LOAD && segment.p_filesz > 0) segments.push_back(segment);
    }
    std::map<uint32_t, Bytes> pieces;
    for(unsigned i = 0; i < header.e_shnum; i++) {
        const auto section = read_struct<Elf32_Shdr>(
            bytes, uint64_t{header.e_shoff} + uint64_t{i} * header.e_shentsize, "section headers");
        // Skips sections that are not loaded into memory, those with no bytes in the file (such as
        // .bss) and empty ones.
        if(!(section.sh_flags & SHF_ALLOC) || section.sh_type == SHT_NOBITS || section.sh_size == 0) continue;
        if(uint64_t{section.sh_offset} + section.sh_size > bytes.size()) {
            throw std::runtime_error("an ELF section lies beyond the end of the file");
        }
        const Elf32_Phdr* home = nullptr;
        // The first segment whose file range wholly contains the section is taken as its home.
        for(const Elf32_Phdr& segment : segments) {
            if(section.sh_offset >= segment.p_offset &&
                uint64_t{section.sh_offset} + section.sh_size <= uint64_t{segment.p_offset} + segment.p_filesz) {
                home = &segment;
                break;
            }
        }
        if(home == nullptr) continue; // not loaded
        // The address is the segment's physical (load) address plus the section's offset inside
        // the segment, so initialised data lands in flash where it is stored, not at its run-time
        // address; a section at file offset 0x10400 in a segment at offset 0x10000 with p_paddr
        // 0x08000000 loads at 0x08000400.
        const uint64_t address = uint64_t{home->p_paddr} + (section.sh_offset - home->p_offset);
        // Checked while still 64-bit, before the address is narrowed to 32 bits.
        check_in_flash(address, section.sh_size, "an ELF section");
        // Two sections at the same start address are refused here; partial overlaps are refused
        // later by page_aligned_elements.
        if(pieces.count(static_cast<uint32_t>(address))) {
            throw std::runtime_error("two ELF sections load at " + hex(address));
        }
        pieces[static_cast<uint32_t>(address)] =
            Bytes(bytes.begin() + section.sh_offset, bytes.begin() + section.sh_offset + section.sh_size);
    }
    if(pieces.empty()) throw std::runtime_error("the ELF file has no loadable bytes");
    return pieces;
}

} // namespace

FirmwareImage firmware_from_file(const std::filesystem::path& file, std::optional<uint32_t> load_address) {
    const Bytes bytes = read_all(file);
    if(bytes.empty()) throw std::runtime_error("the firmware " + file.string() + " is empty");

    std::map<uint32_t, Bytes> pieces;
    // The size test keeps the four-byte magic comparison inside the file.
    const bool elf = bytes.size() >= 4 && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
    if(elf) {
        // An ELF file's sections carry their own addresses, so a load address given as well is
        // refused.
        if(load_address) throw std::runtime_error("an ELF file carries its own addresses: drop --load-address");
        pieces = elf_sections(bytes);
    } else {
        // Without --load-address the binary goes at the flash base.
        const uint32_t address = load_address.value_or(kFlashBase);
        if(address % kFlashPageBytes != 0) {
            throw std::runtime_error("the load address " + hex(address) +
                                     " is not on an 8 KiB flash page boundary; the device programs whole pages");
        }
        check_in_flash(address, bytes.size(), "the firmware");
        pieces[address] = bytes;
    }

    FirmwareImage image;
    corvid::package::DfuseTarget target;
    target.name = "Internal Flash";
    target.elements = page_aligned_elements(pieces);
    std::ostringstream description;
    // For the tests' 20000-byte firmware.bin this gives "binary, 1 element(s): 0x08000000+20000".
    description << (elf ? "ELF" : "binary") << ", " << target.elements.size() << " element(s):";
    for(const auto& element : target.elements) {
        description << " " << hex(element.address) << "+" << element.data.size();
    }
    image.dfuse.targets.push_back(std::move(target));
    image.description = description.str();
    return image;
}

} // namespace corvid_pack
