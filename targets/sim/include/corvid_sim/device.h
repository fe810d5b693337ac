/**
 * @file device.h
 * The simulated Corvid device: boot a fresh image, run it until a simulated
 * time, a condition or a halt, read its console and its crash report, tear it
 * down. Many boots per process; one device at a time. Host only.
 */
#pragma once

#include <corvid_sim/board.h>

#include <sim_kernel.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvid_sim {

/** What the crash report said. */
struct CrashReport {
    std::string message; /**< "tarn_check failed", "out of memory", ... */
    std::string origin;  /**< task name, interrupt name, or "main" */
};

struct DeviceOptions {
    /** Boot mode and flag bits written into a valid boot record before the boot. */
    TarnHalNvmBootMode boot_mode = TarnHalNvmBootModeNormal;
    bool debug_flag = false;
    /** Thread allocation tracking (the chip reports None). */
    TarnHalHeapTrackMode heap_track_mode = TarnHalHeapTrackModeNone;
    /** Copy the console to this process's stdout as it is written. */
    bool echo_console = false;
    /** The entry the reset path runs: corvid_sim::run_image for the real image (library
     *  corvid_image), or a test's own start-up. */
    std::function<void()> image;
    sim::BootOptions boot = {};
};

class Device {
public:
    explicit Device(DeviceOptions options = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    /** Power on: a fresh system whose reset path runs the image. Tears down a previous boot. */
    void boot();

    /** Run until the simulated clock reads `time_ms` (since boot), a halt, or idleness. */
    sim::Outcome run_until_ms(uint64_t time_ms);
    sim::Outcome run_for_ms(uint64_t duration_ms);
    /** Run until `condition` holds (checked at scheduling points) or `time_limit_ms` passes. */
    sim::Outcome run_until(const std::function<bool()>& condition, uint64_t time_limit_ms);

    uint64_t now_ms() const;
    bool halted() const;

    /** Everything the console port (USART6) transmitted since boot. */
    const std::string& console() const;

    /** The crash report, when the system halted through the crash path. */
    std::optional<CrashReport> crash() const;

    /** The system asked for a reset (it is halted). */
    bool reset_requested() const;

    /** Free the simulated system. Safe to call twice. */
    void shutdown();

private:
    sim::Outcome finish(sim::Outcome outcome);

    DeviceOptions options_;
    std::optional<CrashReport> crash_;
};

/** The real image's start-up (its `main`); in the library corvid_image. */
void run_image();

} // namespace corvid_sim
