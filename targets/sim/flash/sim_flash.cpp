#include "sim_flash.h"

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
        throw std::runtime_error(
            "flash image " + image.string() + " is larger than the flash (" + std::to_string(bytes_.size()) +
            " bytes)");
    }
    std::fill(bytes_.begin(), bytes_.end(), kErased);
    std::copy(content.begin(), content.end(), bytes_.begin());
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
    std::fill_n(bytes_.begin() + (std::ptrdiff_t)first, kPageSize, kErased);
    stats_.page_erases++;
    page_erases_[page]++;
}

bool InternalFlash::program(uint32_t address, const uint8_t* data, size_t size) {
    if(locked_ || size == 0 || size % kQuadWord != 0 || address % kQuadWord != 0) return false;
    if(address < kBase || address - kBase > bytes_.size() || size > bytes_.size() - (address - kBase)) return false;
    uint8_t* target = bytes_.data() + (address - kBase);
    // Flash with error correction takes each quad-word once between erases.
    if(!std::all_of(target, target + size, [](uint8_t byte) { return byte == kErased; })) return false;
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

InternalFlash& internal_flash() {
    static InternalFlash flash;
    return flash;
}

} // namespace sim
