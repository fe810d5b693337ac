/*
 * Processor services on the simulated core: the cycle counter is the
 * simulator's (160 MHz, and reading it advances simulated time), so polled
 * time-outs and delays behave as on the chip without costing wall time.
 */
#include <tarn_hal/tarn_hal_cortex.h>

#include <corvid_sim/board.h>
#include <sim_kernel.h>
#include <tarn/core/check.h>

#include <cstdio>

namespace {
constexpr uint32_t kCyclesPerMicrosecond = sim::kCoreClockHz / 1000000U;
} // namespace

extern "C" void tarn_hal_cortex_init_early(void) {}

extern "C" uint32_t tarn_hal_cortex_instructions_per_microsecond(void) {
    return kCyclesPerMicrosecond;
}

extern "C" void tarn_hal_cortex_delay_us(uint32_t microseconds) {
    tarn_check(microseconds < UINT32_MAX / kCyclesPerMicrosecond);
    sim_delay_us(microseconds);
}

extern "C" TarnHalCortexTimer tarn_hal_cortex_timer_get(uint32_t timeout_us) {
    tarn_check(timeout_us < UINT32_MAX / kCyclesPerMicrosecond);
    TarnHalCortexTimer timer;
    timer.start = sim_cycle_counter_read();
    timer.value = timeout_us * kCyclesPerMicrosecond;
    return timer;
}

extern "C" bool tarn_hal_cortex_timer_is_expired(TarnHalCortexTimer cortex_timer) {
    return (uint32_t)(sim_cycle_counter_read() - cortex_timer.start) >= cortex_timer.value;
}

extern "C" void tarn_hal_cortex_system_reset(void) {
    corvid_sim::board().request_reset();
    sim::restart("System reset");
    __builtin_unreachable();
}

// No other image exists on the simulated board: a jump ends this image's run and
// tells the harness where it went.
extern "C" void tarn_hal_cortex_switch(uint32_t address) {
    corvid_sim::board().request_jump(address);
    char reason[32];
    snprintf(reason, sizeof(reason), "Jump to 0x%08lX", (unsigned long)address);
    sim::halt(reason);
    __builtin_unreachable();
}

extern "C" void tarn_hal_cortex_jump(TarnHalCortexJumpType jump_type) {
    tarn_hal_cortex_switch(tarn_hal_cortex_resolve_jump_address(jump_type));
}
