/**
 * @file tarn_hal_cortex.h
 * Services of the processor core: microsecond delays and time-outs on the cycle
 * counter, system reset and jumps into other images.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A time-out measured on the cycle counter. */
typedef struct {
    uint32_t start;
    uint32_t value;
} TarnHalCortexTimer;

typedef enum {
    TarnHalCortexJumpDFU = 0,
    TarnHalCortexJumpSRAM = 1,
    TarnHalCortexJumpFlash = 2,
} TarnHalCortexJumpType;

void tarn_hal_cortex_init_early(void);

/** Cycles per microsecond at the current core clock. */
uint32_t tarn_hal_cortex_instructions_per_microsecond(void);

/** Spin for `microseconds` on the cycle counter. */
void tarn_hal_cortex_delay_us(uint32_t microseconds);

TarnHalCortexTimer tarn_hal_cortex_timer_get(uint32_t timeout_us);
bool tarn_hal_cortex_timer_is_expired(TarnHalCortexTimer cortex_timer);

__attribute__((__noreturn__)) void tarn_hal_cortex_system_reset(void);

#ifdef __cplusplus
}
#endif
