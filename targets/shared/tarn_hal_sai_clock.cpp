// The audio interface's parts both backends share: the master-clock divider they log
// and the DMA channel's interrupt.
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_sai.h>

#include <tarn/core/check.h>
#include <tarn/core/log.h>

namespace {
constexpr uint32_t kFrameRateHz = 44100;
constexpr uint32_t kMasterClockHz = 256U * kFrameRateHz; // 11 289 600
constexpr uint32_t kMaxMckdiv = 63;                      // the divider field's six bits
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

extern "C" uint32_t tarn_hal_sai_mckdiv(uint32_t kernel_hz) {
    const TarnHalSaiClock clock = tarn_hal_sai_clock(kernel_hz);
    TARN_LOG_I(
        "TarnHalSAI", "mckdiv: %lu, real_freq: %lu", (unsigned long)clock.mckdiv, (unsigned long)clock.frame_rate_hz);
    TARN_LOG_I("TarnHalSAI", "error: %.2f%%", clock.error_percent);
    tarn_check(clock.mckdiv <= kMaxMckdiv);
    return clock.mckdiv;
}

extern "C" void tarn_hal_sai_isr(void* context) {
    TarnHalSai* sai = static_cast<TarnHalSai*>(context);
    const uint32_t flags = tarn_hal_dma_channel_get_flags(sai->dma_channel);
    if(flags & TarnHalDmaFlagTransferComplete) {
        tarn_hal_dma_channel_clear_flags(sai->dma_channel, TarnHalDmaFlagTransferComplete);
        if(sai->callback) sai->callback(TarnHalSaiEventTransferComplete, sai->callback_context);
    }
    if(flags & TarnHalDmaFlagHalfTransfer) {
        tarn_hal_dma_channel_clear_flags(sai->dma_channel, TarnHalDmaFlagHalfTransfer);
        if(sai->callback) sai->callback(TarnHalSaiEventHalfTransfer, sai->callback_context);
    }
    // Playback has no way to recover from a failed channel.
    const uint32_t errors = flags & TARN_HAL_DMA_FLAG_ERRORS;
    if(errors) tarn_hal_dma_channel_clear_flags(sai->dma_channel, errors);
    tarn_check(errors == 0);
}
