// The audio interface's master-clock divider: the arithmetic both backends log.
#include <tarn_hal/tarn_hal_sai.h>

namespace {
constexpr uint32_t kFrameRateHz = 44100;
constexpr uint32_t kMasterClockHz = 256U * kFrameRateHz; // 11 289 600
} // namespace

extern "C" TarnHalSaiClock tarn_hal_sai_clock(uint32_t kernel_hz) {
    TarnHalSaiClock clock = {};
    clock.mckdiv = kernel_hz / kMasterClockHz;
    // The first decimal digit of the quotient: round up only from .9.
    const uint32_t tenths = (uint32_t)((uint64_t)kernel_hz * 10U / kMasterClockHz) % 10U;
    if(tenths == 9) clock.mckdiv++;
    if(clock.mckdiv == 0) return clock;
    clock.frame_rate_hz = kernel_hz / (clock.mckdiv * 256U);
    clock.error_percent = ((double)clock.frame_rate_hz - kFrameRateHz) / kFrameRateHz * 100.0;
    return clock;
}
