/**
 * @file tarn_hal_power.h
 * Power control of the board.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Restart the device: the same system reset as tarn_hal_cortex_system_reset. */
__attribute__((__noreturn__)) void tarn_hal_power_reset(void);

#ifdef __cplusplus
}
#endif
