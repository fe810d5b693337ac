/**
 * @file tarn_hal_gpio_ports.h
 * The GPIO ports of the pin map: the chip's port register blocks (non-secure
 * aliases). The simulated board names its ports by the same addresses.
 */
#pragma once

#include <tarn_hal/tarn_hal_gpio.h>

#include <stdint.h>

#define TARN_HAL_GPIO_PORT(address) ((TarnHalGpioPort*)(uintptr_t)(address))
#define TARN_HAL_GPIOA TARN_HAL_GPIO_PORT(0x42020000U)
#define TARN_HAL_GPIOB TARN_HAL_GPIO_PORT(0x42020400U)
#define TARN_HAL_GPIOC TARN_HAL_GPIO_PORT(0x42020800U)
#define TARN_HAL_GPIOD TARN_HAL_GPIO_PORT(0x42020C00U)
#define TARN_HAL_GPIOE TARN_HAL_GPIO_PORT(0x42021000U)
#define TARN_HAL_GPIOF TARN_HAL_GPIO_PORT(0x42021400U)
#define TARN_HAL_GPIOG TARN_HAL_GPIO_PORT(0x42021800U)
#define TARN_HAL_GPIOH TARN_HAL_GPIO_PORT(0x42021C00U)
#define TARN_HAL_GPIOI TARN_HAL_GPIO_PORT(0x42022000U)
#define TARN_HAL_GPIOJ TARN_HAL_GPIO_PORT(0x42022400U)
#define TARN_HAL_GPIO_PORT_STRIDE 0x400U
#define TARN_HAL_GPIO_PORT_COUNT 10U
