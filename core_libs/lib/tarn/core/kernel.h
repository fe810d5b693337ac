/**
 * @file kernel.h
 * Kernel glue: interrupt context, scheduler state, ticks and delays.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** In an interrupt, or (once the scheduler runs) with interrupts masked. */
bool tarn_kernel_is_irq_or_masked(void);

/** The scheduler is running. */
bool tarn_kernel_is_running(void);

/** Kernel tick count; 1 tick = 1 ms. */
uint32_t tarn_get_tick(void);

/** Milliseconds to ticks (the identity at 1000 Hz). */
uint32_t tarn_ms_to_ticks(uint32_t milliseconds);

/** Block for `ticks` ticks; 0 yields. */
void tarn_delay_tick(uint32_t ticks);

/** Wait at least `milliseconds` whole milliseconds; spins when masked or before the scheduler runs. */
void tarn_delay_ms(uint32_t milliseconds);

/** Spin for `microseconds`. */
void tarn_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
