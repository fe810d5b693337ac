/**
 * @file tarn_hal_serial_control.h
 * Serial port ownership and the log port.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnHalSerialIdUsart1 = 0,
    TarnHalSerialIdUsart2 = 1,
    TarnHalSerialIdUsart3 = 2,
    TarnHalSerialIdUart4 = 3,
    TarnHalSerialIdUart5 = 4,
    TarnHalSerialIdUsart6 = 5,
    TarnHalSerialIdMax = 6,
} TarnHalSerialId;

/** Start the serial control (its thread "SerialControlDriver"). */
void tarn_hal_serial_control_init(void);

/** Send the log to `serial_id` at `baud_rate`; TarnHalSerialIdMax detaches it. */
void tarn_hal_serial_control_set_logging_config(TarnHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
