/**
 * @file tarn_hal_gpio.h
 * General-purpose pins: configuration, level, and external-line interrupts.
 *
 * The pins of the board are constants of tarn_hal_resources.h. The MCU has one
 * external interrupt line per pin number, shared by all ports, so at most one
 * port's pin of a given number can have a callback.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A port's register block (GPIOA..GPIOJ); opaque above the hardware layer. */
typedef struct TarnHalGpioPort TarnHalGpioPort;

typedef struct {
    TarnHalGpioPort* port;
    uint16_t pin; /**< exactly one bit set: the pin number is its index */
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

/** Alternate-function number 0..15 (named by function); 16 is none. */
typedef enum {
    GpioAltFn2TIM5 = 2,
    GpioAltFn3SPI2 = 3,
    GpioAltFn3TIM8 = 3,
    GpioAltFn4I2C1 = 4,
    GpioAltFn5SPI1 = 5,
    GpioAltFn5SPI2 = 5,
    GpioAltFn7USART1 = 7,
    GpioAltFn7USART2 = 7,
    GpioAltFn7USART3 = 7,
    GpioAltFn7USART6 = 7,
    GpioAltFn8UART4 = 8,
    GpioAltFn8UART5 = 8,
    GpioAltFn10OCTOSPI1 = 10,
    GpioAltFn10USB_HS = 10,
    GpioAltFn11UCPD1 = 11,
    GpioAltFn12SDMMC1 = 12,
    GpioAltFn13SAI1 = 13,
    GpioAltFnUnused = 16,
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* context);

/** Configure a pin (a port other than A..J, or not exactly one pin bit, stops the
 * system with "Invalid argument"). */
void tarn_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
/** As init_ex without an alternate function (an alternate-function mode is a failed check). */
void tarn_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
/** As init with no pull and low speed. */
void tarn_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

/** Drive the output latch high (true) or low. */
void tarn_hal_gpio_write(const GpioPin* gpio, bool state);
/** The input level. */
bool tarn_hal_gpio_read(const GpioPin* gpio);
uint8_t tarn_hal_gpio_get_pin_num(const GpioPin* gpio);

/** Attach `cb` to the pin number's external line and unmask it; a line with a
 * callback already is a failed check. */
void tarn_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
void tarn_hal_gpio_enable_int_callback(const GpioPin* gpio);
void tarn_hal_gpio_disable_int_callback(const GpioPin* gpio);

#ifdef __cplusplus
}
#endif
