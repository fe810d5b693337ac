// The internal flash of the simulated board: an array with the chip's geometry
// (base 0x08000000, 8 KiB pages, erased bytes 0xFF), its flash-size register, the
// controller's lock state, and what programming costs in simulated time.
//
// Host only. The flash outlives boots (it is non-volatile); the controller returns
// to its reset state (locked) at every boot. Tests and tools preload and read it,
// and load or save it as an image file. The facade (tarn_hal_flash.h) of the
// simulated system works on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <vector>

namespace sim {

struct FlashStats {
    uint64_t page_erases = 0;
    uint64_t bursts = 0;     // 128-byte burst writes
    uint64_t quad_words = 0; // 16-byte single writes
};

// Simulated time one operation costs, roughly the chip's typical figures.
struct FlashTiming {
    uint32_t page_erase_us = 1500;
    uint32_t burst_us = 400;
    uint32_t quad_word_us = 80;
};

class InternalFlash {
public:
    static constexpr uint32_t kBase = 0x08000000U;
    static constexpr uint32_t kPageSize = 8192;
    static constexpr uint32_t kQuadWord = 16;
    static constexpr uint32_t kBurst = 128;
    static constexpr uint16_t kDefaultSizeRegister = 4096; // KiB: the 4 MiB part

    InternalFlash();

    // The flash-size register in KiB (0 and 0xFFFF read as 4 MiB). Changing it keeps
    // the bytes that remain inside the flash; new bytes are erased.
    void set_size_register(uint16_t size_kib);
    uint16_t size_register() const;
    uint32_t size_bytes() const;
    uint32_t end_address() const; // first address after the flash

    // Every byte 0xFF, statistics cleared.
    void erase_all();
    // Host access for tests and tools; throws std::out_of_range outside the flash.
    std::vector<uint8_t> read(uint32_t address, size_t size) const;
    void write(uint32_t address, std::span<const uint8_t> bytes);
    std::span<const uint8_t> bytes() const;
    // An image file holds the flash from its base; a shorter file leaves the rest
    // erased, a longer one is refused. Throws std::runtime_error.
    void load(const std::filesystem::path& image);
    void save(const std::filesystem::path& image) const;

    const FlashStats& stats() const;
    // Erases of one page since the statistics were cleared.
    uint32_t page_erases(uint16_t page) const;
    void reset_stats();

    FlashTiming& timing();

    /* The controller, used by the facade from inside the simulated system. */
    bool locked() const;
    bool option_bytes_locked() const;
    void set_locked(bool locked);
    void set_option_bytes_locked(bool locked);
    void erase_page(uint16_t page);
    // Programs whole quad-words (size a multiple of 16, address aligned). False, and
    // nothing written, when the controller is locked or the target is outside the
    // flash, misaligned or not erased: the chip's error flags.
    bool program(uint32_t address, const uint8_t* data, size_t size);
    // Power-on state of the controller: locked.
    void reset_controller();

    // Quad-words (their addresses) whose programming a power cut interrupted, until
    // their page is erased: see the power-cut notes (targets/sim/power_cut).
    const std::set<uint32_t>& torn_quad_words() const;

private:
    uint16_t size_register_ = kDefaultSizeRegister;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> page_erases_;
    FlashStats stats_;
    FlashTiming timing_;
    bool locked_ = true;
    bool option_bytes_locked_ = true;
    std::set<uint32_t> torn_;
};

// The board's one internal flash.
InternalFlash& internal_flash();

} // namespace sim
