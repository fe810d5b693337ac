/**
 * @file tarn_hal_gpio_ports.h
 * The simulated board's GPIO ports A..J, as pin-map ports.
 */
#pragma once

#include <tarn_hal/tarn_hal_gpio.h>

/** A port of the simulated board: its index, 0 for A .. 9 for J. */
struct TarnHalGpioPort {
    unsigned index;
};

inline constexpr unsigned kTarnHalGpioPortCount = 10;
extern TarnHalGpioPort tarn_hal_gpio_ports[kTarnHalGpioPortCount];

#define TARN_HAL_GPIOA (&tarn_hal_gpio_ports[0])
#define TARN_HAL_GPIOB (&tarn_hal_gpio_ports[1])
#define TARN_HAL_GPIOC (&tarn_hal_gpio_ports[2])
#define TARN_HAL_GPIOD (&tarn_hal_gpio_ports[3])
#define TARN_HAL_GPIOE (&tarn_hal_gpio_ports[4])
#define TARN_HAL_GPIOF (&tarn_hal_gpio_ports[5])
#define TARN_HAL_GPIOG (&tarn_hal_gpio_ports[6])
#define TARN_HAL_GPIOH (&tarn_hal_gpio_ports[7])
#define TARN_HAL_GPIOI (&tarn_hal_gpio_ports[8])
#define TARN_HAL_GPIOJ (&tarn_hal_gpio_ports[9])
