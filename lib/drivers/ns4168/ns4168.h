/**
 * @file ns4168.h
 * The NS4168 audio amplifier: one enable line (high: amplifying). It takes I2S data
 * from the audio interface; this driver only switches it.
 */
#pragma once

#include <tarn_hal/tarn_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NS4168 {
    const GpioPin* gpio_pin; /**< the enable line */
} NS4168;

/** A handle for the amplifier on `gpio_pin` (not null); the caller owns it. */
NS4168* ns4168_alloc(const GpioPin* gpio_pin);

/** Amplifier off: the enable line driven low, then made a push-pull output, so it
 * never floats high on the way. */
void ns4168_init(NS4168* handle);

#ifdef __cplusplus
}
#endif
