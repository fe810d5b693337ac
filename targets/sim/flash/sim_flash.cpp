#include "sim_flash.h"

#include <power_cut.h>
#include <sim_kernel.h>
#include <tarn_hal_flash_geometry.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace sim {

namespace {
constexpr uint8_t kErased = 0xFF;

TarnHalFlashGeometry geometry_of(uint16_t size_register) {
    return tarn_hal_flash_geometry_from_register(size_register);
}
} // namespace

InternalFlash::InternalFlash() {
    set_size_register(kDefaultSizeRegister);
    erase_all();
}

void InternalFlash::set_size_register(uint16_t size_kib) {
    size_register_ = size_kib;
    TarnHalFlashGeometry geometry = geometry_of(size_kib);
    bytes_.resize(geometry.size_bytes, kErased);
    page_erases_.resize(geometry.page_count, 0);
}

uint16_t InternalFlash::size_register() const {
    return size_register_;
}

uint32_t InternalFlash::size_bytes() const {
    return (uint32_t)bytes_.size();
}

uint32_t InternalFlash::end_address() const {
    return kBase + size_bytes();
}

void InternalFlash::erase_all() {
    std::fill(bytes_.begin(), bytes_.end(), kErased);
    torn_.clear();
    reset_stats();
}

std::vector<uint8_t> InternalFlash::read(uint32_t address, size_t size) const {
    if(address < kBase || address - kBase > bytes_.size() || size > bytes_.size() - (address - kBase)) {
        throw std::out_of_range("flash read outside the flash");
    }
    auto first = bytes_.begin() + (address - kBase);
    return std::vector<uint8_t>(first, first + (std::ptrdiff_t)size);
}

void InternalFlash::write(uint32_t address, std::span<const uint8_t> data) {
    if(address < kBase || address - kBase > bytes_.size() || data.size() > bytes_.size() - (address - kBase)) {
        throw std::out_of_range("flash write outside the flash");
    }
    std::copy(data.begin(), data.end(), bytes_.begin() + (address - kBase));
}

std::span<const uint8_t> InternalFlash::bytes() const {
    return bytes_;
}

void InternalFlash::load(const std::filesystem::path& image) {
    std::ifstream in(image, std::ios::binary | std::ios::ate);
    if(!in) throw std::runtime_error("cannot open flash image " + image.string());
    std::vector<uint8_t> content((size_t)in.tellg());
    in.seekg(0);
    in.read(reinterpret_cast<char*>(content.data()), (std::streamsize)content.size());
    if(!in) throw std::runtime_error("cannot read flash image " + image.string());
    if(content.size() > bytes_.size()) {
        throw std::runtime_error("flash image " + image.string() + " is larger than the flash (" +
                                 std::to_string(bytes_.size()) + " bytes)");
    }
    std::fill(bytes_.begin(), bytes_.end(), kErased);
    std::copy(content.begin(), content.end(), bytes_.begin());
    torn_.clear();
}

void InternalFlash::save(const std::filesystem::path& image) const {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), (std::streamsize)bytes_.size());
    if(!out) throw std::runtime_error("cannot write flash image " + image.string());
}

const FlashStats& InternalFlash::stats() const {
    return stats_;
}

uint32_t InternalFlash::page_erases(uint16_t page) const {
    return page < page_erases_.size() ? page_erases_[page] : 0;
}

void InternalFlash::reset_stats() {
    stats_ = {};
    std::fill(page_erases_.begin(), page_erases_.end(), 0);
}

FlashTiming& InternalFlash::timing() {
    return timing_;
}

bool InternalFlash::locked() const {
    return locked_;
}

bool InternalFlash::option_bytes_locked() const {
    return option_bytes_locked_;
}

void InternalFlash::set_locked(bool locked) {
    locked_ = locked;
    // Locking the controller locks the option bytes with it, as on the chip.
    if(locked) option_bytes_locked_ = true;
}

void InternalFlash::set_option_bytes_locked(bool locked) {
    option_bytes_locked_ = locked;
}

void InternalFlash::erase_page(uint16_t page) {
    size_t first = (size_t)page * kPageSize;
    if(first + kPageSize > bytes_.size()) throw std::out_of_range("erase of a page outside the flash");
    const WriteVerdict verdict = power_cut().announce(WriteKind::FlashErase, page);
    if(verdict == WriteVerdict::Skip) return power_cut().halt_system();
    // An erase cut in its middle has erased the page's first half only.
    const size_t erased = verdict == WriteVerdict::Tear ? kPageSize / 2 : kPageSize;
    std::fill_n(bytes_.begin() + (std::ptrdiff_t)first, erased, kErased);
    const uint32_t start = kBase + static_cast<uint32_t>(first);
    // The model's own memory is the host's, also when the system calls it.
    HostAllocScope host;
    torn_.erase(torn_.lower_bound(start), torn_.lower_bound(start + static_cast<uint32_t>(erased)));
    stats_.page_erases++;
    page_erases_[page]++;
    if(verdict == WriteVerdict::Tear) power_cut().halt_system();
}

bool InternalFlash::program(uint32_t address, const uint8_t* data, size_t size) {
    if(locked_ || size == 0 || size % kQuadWord != 0 || address % kQuadWord != 0) return false;
    if(address < kBase || address - kBase > bytes_.size() || size > bytes_.size() - (address - kBase)) return false;
    uint8_t* target = bytes_.data() + (address - kBase);
    // Flash with error correction takes each quad-word once between erases.
    if(!std::all_of(target, target + size, [](uint8_t byte) { return byte == kErased; })) return false;
    if(torn_.lower_bound(address) != torn_.lower_bound(address + static_cast<uint32_t>(size))) return false;
    const WriteVerdict verdict = power_cut().announce(WriteKind::FlashProgram, address);
    if(verdict == WriteVerdict::Skip) {
        power_cut().halt_system();
        return false;
    }
    if(verdict == WriteVerdict::Tear) {
        // The first half of the quad-words are programmed; the next one has its first
        // half programmed and its second half still erased, and stays unusable until
        // its page is erased.
        const size_t whole = size / kQuadWord / 2 * kQuadWord;
        std::memcpy(target, data, static_cast<uint32_t>(whole + kQuadWord / 2));
        {
            HostAllocScope host;
            torn_.insert(address + static_cast<uint32_t>(whole));
        }
        power_cut().halt_system();
        return false;
    }
    // The checks above bound the length by the flash size; a 32-bit length says so to the compiler.
    std::memcpy(target, data, static_cast<uint32_t>(size));
    if(size == kBurst) {
        stats_.bursts++;
    } else {
        stats_.quad_words += size / kQuadWord;
    }
    return true;
}

void InternalFlash::reset_controller() {
    locked_ = true;
    option_bytes_locked_ = true;
}

const std::set<uint32_t>& InternalFlash::torn_quad_words() const {
    return torn_;
}

InternalFlash& internal_flash() {
    static InternalFlash flash;
    return flash;
}

} // namespace sim
