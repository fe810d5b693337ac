/**
 * @file tarn_hal_display.h
 * The front matrix's supply line (gpio_front_display_power_en): driven by the system
 * and read back, since a fault of the supply pulls it low. Edges of the line reach an
 * attached callback in interrupt context.
 */
#pragma once

#include <tarn_hal/tarn_hal_gpio.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Interrupt on both edges with pull-up, then a push-pull output. */
void tarn_hal_display_power_pin_init(void);
void tarn_hal_display_power_enable(void);
void tarn_hal_display_power_disable(void);
/** The level of the line. */
bool tarn_hal_display_power_pin_read(void);
void tarn_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context);
void tarn_hal_display_power_pin_interrupt_enable(void);
void tarn_hal_display_power_pin_interrupt_disable(void);

#ifdef __cplusplus
}
#endif
