/**
 * @file tarn_hal_power.h
 * Power control of the board.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Restart the device: the same system reset as tarn_hal_cortex_system_reset. */
__attribute__((__noreturn__)) void tarn_hal_power_reset(void);

/**
 * Reset the radio co-processor (917) over its reset line, about 20 ms; with `to_dfu`
 * its boot-mode strap is held low through the reset and 150 ms after it, so that it
 * starts its UART boot loader. Both pins are released afterwards. Thread context.
 */
void tarn_hal_power_reset_917(bool to_dfu);

/** False while something holds sleep off (the idle task then waits for interrupts). */
bool tarn_hal_power_sleep_available(void);

#ifdef __cplusplus
}
#endif
