/**
 * @file board.h
 * The simulated board's state that the hardware layer's sim backend works on:
 * the serial ports' output, the battery-backed boot record, the debug unit and
 * the heap tracking switch. Host only.
 *
 * The harness (device.h) configures it before a boot and reads it afterwards;
 * the sim backend's facade functions read and change it from inside the
 * simulated system.
 */
#pragma once

#include <tarn_hal/tarn_hal_memory.h>
#include <tarn_hal/tarn_hal_nvm.h>
#include <tarn_hal/tarn_hal_serial_control.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvid_sim {

/** The 24-byte boot record in backup SRAM (magic, version, flags, boot mode, ...). */
inline constexpr size_t kNvmBytes = 24;
inline constexpr uint32_t kNvmMagic = 0xB00B0005U;
inline constexpr uint32_t kNvmVersion = 1;

/** The device's system heap region, as on the chip. */
inline constexpr size_t kHeapRegionBytes = 2129384;

class Board {
public:
    /** Bytes a serial port transmitted since boot. */
    const std::string& serial_output(TarnHalSerialId port) const;
    /** Called (in host context) with every chunk the console port transmits. */
    void set_console_listener(std::function<void(std::string_view)> listener);

    /** Write a valid boot record with this boot mode and flag bits. */
    void nvm_write(TarnHalNvmBootMode boot_mode, uint32_t flags);
    /** Raw access to the record (for records that are not valid). */
    std::array<uint8_t, kNvmBytes>& nvm_bytes();

    void set_heap_track_mode(TarnHalHeapTrackMode mode);
    TarnHalHeapTrackMode heap_track_mode() const;

    bool debug_enabled() const;
    bool reset_requested() const;
    /** Where the system jumped to hand the processor to another image, if it did. */
    std::optional<uint32_t> jump_address() const;

    /* Used by the sim backend, from inside the simulated system. */
    void serial_transmit(TarnHalSerialId port, const uint8_t* data, size_t size);
    void set_debug_enabled(bool enabled);
    void request_reset();
    void request_jump(uint32_t address);
    uint8_t* heap_region();

    /** The state a power-on gives (the boot record survives, like battery-backed memory). */
    void reset_for_boot();

private:
    std::array<std::string, TarnHalSerialIdMax> serial_output_;
    std::function<void(std::string_view)> console_listener_;
    std::array<uint8_t, kNvmBytes> nvm_ = {};
    TarnHalHeapTrackMode heap_track_mode_ = TarnHalHeapTrackModeNone;
    bool debug_enabled_ = false;
    bool reset_requested_ = false;
    std::optional<uint32_t> jump_address_;
};

/** The one board of the simulated device. */
Board& board();

} // namespace corvid_sim
