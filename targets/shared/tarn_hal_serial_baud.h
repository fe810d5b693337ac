/**
 * @file tarn_hal_serial_baud.h
 * The USART's baud-rate arithmetic (oversampling, kernel-clock prescaler, BRR), shared
 * by the chip driver and the simulated ports so both report the same rates.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARN_HAL_SERIAL_BAUD_MIN 10U
#define TARN_HAL_SERIAL_BAUD_MAX 20000000U

typedef struct {
    bool over8;              /**< 8-times oversampling (above 10 Mbaud) */
    uint8_t prescaler_index; /**< PRESC field, 0..11 */
    uint32_t brr;
} TarnHalSerialDivider;

/** Divisor of a PRESC index (1 .. 256). */
uint32_t tarn_hal_serial_prescaler_divisor(uint8_t prescaler_index);

/** The divider settings for `baud_rate` at kernel clock `clock_hz`. */
TarnHalSerialDivider tarn_hal_serial_divider_for(uint32_t clock_hz, uint32_t baud_rate);

/** The rate the settings give at `clock_hz`; 0 for a BRR of 0. */
uint32_t tarn_hal_serial_divider_rate(uint32_t clock_hz, TarnHalSerialDivider divider);

#ifdef __cplusplus
}
#endif
