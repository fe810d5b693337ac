/**
 * @file tarn_hal.h
 * The hardware facade: bring-up sequences. System code includes only the facade
 * headers; the build chooses the backend (the chip or the simulated device).
 */
#pragma once

#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_clock.h>
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_debug.h>
#include <tarn_hal/tarn_hal_flash.h>
#include <tarn_hal/tarn_hal_gpio.h>
#include <tarn_hal/tarn_hal_interrupt.h>
#include <tarn_hal/tarn_hal_memory.h>
#include <tarn_hal/tarn_hal_nvm.h>
#include <tarn_hal/tarn_hal_os.h>
#include <tarn_hal/tarn_hal_power.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_serial.h>
#include <tarn_hal/tarn_hal_serial_control.h>
#include <tarn_hal/tarn_hal_version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Early bring-up, before the scheduler; its last step reads the boot state. */
void tarn_hal_init_early(void);

/** Undo the early bring-up before jumping into another image. */
void tarn_hal_deinit_early(void);

/** Full bring-up, in the "Init" thread before the services start. */
void tarn_hal_init(void);

#ifdef __cplusplus
}
#endif
