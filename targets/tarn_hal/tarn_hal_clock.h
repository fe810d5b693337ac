/**
 * @file tarn_hal_clock.h
 * The clock tree: 4 MHz after the early step, 160 MHz from PLL1 on the 16 MHz
 * crystal after the full one, with the 1 kHz tick.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The system clock in Hz. */
extern uint32_t SystemCoreClock;

typedef enum {
    TarnHalClockHwSdMmc12 = 0,
    TarnHalClockHwSAI1 = 1,
} TarnHalClockHW;

/** Before the scheduler: the 4 MHz oscillator left by SystemInit, tick counter without interrupt. */
void tarn_hal_clock_init_early(void);
/** In the "Init" thread: crystal, PLL1 at 160 MHz, the 1 kHz tick interrupt. */
void tarn_hal_clock_init(void);
void tarn_hal_clock_deinit_early(void);

/** Kernel clock of a consumer in Hz (160 MHz); any clock tree other than the one
 * the bring-up and the consumer's driver set is a failed check. */
uint32_t tarn_hal_clock_get_freq(TarnHalClockHW hw);

#ifdef __cplusplus
}
#endif
