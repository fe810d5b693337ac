/**
 * @file tarn_hal_serial_control.h
 * Serial port ownership and the log port: the thread "SerialControlDriver" hands each
 * port to one user at a time and keeps the log on its configured port while nobody
 * else holds that port.
 */
#pragma once

#include <tarn_hal/tarn_hal_serial.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Start the serial control (its thread "SerialControlDriver"); once per boot. */
void tarn_hal_serial_control_init(void);

/** The port's handle, now in use, or null when somebody holds it already. Never waits
 * for a port. Acquiring the log port stops the log until the port is released. */
TarnHalSerialHandle* tarn_hal_serial_control_acquire(TarnHalSerialId serial_id);

/** Give a port back (it is deinitialised; the log port gets the log again). */
void tarn_hal_serial_control_release(TarnHalSerialHandle* handle);

/** Send the log to `serial_id` at `baud_rate` (9,600 to 4,000,000); TarnHalSerialIdMax
 * detaches it from every port. Does nothing before tarn_hal_serial_control_init. */
void tarn_hal_serial_control_set_logging_config(TarnHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
