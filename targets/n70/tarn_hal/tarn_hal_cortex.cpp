/*
 * Processor services: microsecond delays and time-outs on the DWT cycle counter.
 */
#include <tarn_hal/tarn_hal_cortex.h>

#include "tarn_hal_registers.h"

#include <tarn/core/check.h>

extern "C" uint32_t SystemCoreClock;

extern "C" void tarn_hal_cortex_init_early(void) {
    TARN_HAL_DEMCR |= TARN_HAL_DEMCR_TRCENA | TARN_HAL_DEMCR_MON_EN;
    TARN_HAL_DWT_CYCCNT = 0;
    TARN_HAL_DWT_CTRL |= TARN_HAL_DWT_CTRL_CYCCNTENA;
}

extern "C" uint32_t tarn_hal_cortex_instructions_per_microsecond(void) {
    return SystemCoreClock / 1000000U;
}

extern "C" TarnHalCortexTimer tarn_hal_cortex_timer_get(uint32_t timeout_us) {
    uint32_t cycles_per_us = tarn_hal_cortex_instructions_per_microsecond();
    tarn_check(timeout_us < UINT32_MAX / cycles_per_us);
    TarnHalCortexTimer timer;
    timer.start = TARN_HAL_DWT_CYCCNT;
    timer.value = timeout_us * cycles_per_us;
    return timer;
}

extern "C" bool tarn_hal_cortex_timer_is_expired(TarnHalCortexTimer cortex_timer) {
    // Unsigned difference: correct across a wrap of the counter.
    return (uint32_t)(TARN_HAL_DWT_CYCCNT - cortex_timer.start) >= cortex_timer.value;
}

extern "C" void tarn_hal_cortex_delay_us(uint32_t microseconds) {
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(microseconds);
    while(!tarn_hal_cortex_timer_is_expired(timer)) {
    }
}
