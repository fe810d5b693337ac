#include <corvid_sim/device.h>

#include "sim_reset.h"

#include <tarn/core/check.h>

#include <cstdio>
#include <stdexcept>

extern "C" void corvid_sim_host_malloc_set_simulator_thread(void);

namespace corvid_sim {

namespace {
bool device_exists = false;
} // namespace

Device::Device(DeviceOptions options) : options_(std::move(options)) {
    // The simulated processor is one per process.
    if(device_exists) throw std::logic_error("only one simulated device at a time");
    device_exists = true;
}

Device::~Device() {
    shutdown();
    board().set_console_listener(nullptr);
    device_exists = false;
}

void Device::boot() {
    shutdown();
    crash_.reset();

    Board& b = board();
    uint32_t flags = options_.debug_flag ? (1U << TarnHalNvmFlagDebug) : 0U;
    b.nvm_write(options_.boot_mode, flags);
    b.set_heap_track_mode(options_.heap_track_mode);
    if(options_.echo_console) {
        b.set_console_listener([](std::string_view text) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        });
    } else {
        b.set_console_listener(nullptr);
    }

    // What the chip's reset does for memory: nothing survives from an earlier boot.
    sim_reset_system();
    corvid_sim_host_malloc_set_simulator_thread();

    if(!options_.image) throw std::invalid_argument("the device needs an image to boot");
    sim::boot(options_.image, options_.boot);
}

sim::Outcome Device::finish(sim::Outcome outcome) {
    if(sim::halted() && !crash_) {
        const char* message = tarn_crash_get_message();
        const char* origin = tarn_crash_get_origin();
        if(message != nullptr) crash_ = CrashReport{message, origin != nullptr ? origin : ""};
    }
    return outcome;
}

sim::Outcome Device::run_until_ms(uint64_t time_ms) {
    return finish(sim::run_until(time_ms * sim::kNsPerMs));
}

sim::Outcome Device::run_for_ms(uint64_t duration_ms) {
    return finish(sim::run_for(duration_ms * sim::kNsPerMs));
}

sim::Outcome Device::run_until(const std::function<bool()>& condition, uint64_t time_limit_ms) {
    uint64_t limit = time_limit_ms == UINT64_MAX ? sim::kForever : time_limit_ms * sim::kNsPerMs;
    return finish(sim::run_until(condition, limit));
}

uint64_t Device::now_ms() const {
    return sim::now_ns() / sim::kNsPerMs;
}

bool Device::halted() const {
    return sim::halted();
}

const std::string& Device::console() const {
    return board().serial_output(TarnHalSerialIdUsart6);
}

std::optional<CrashReport> Device::crash() const {
    return crash_;
}

bool Device::reset_requested() const {
    return board().reset_requested();
}

void Device::shutdown() {
    if(sim::booted()) sim::shutdown();
}

} // namespace corvid_sim
