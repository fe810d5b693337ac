/*
 * The board's pin map. The port blocks come from the backend's tarn_hal_gpio_ports.h
 * (register addresses on the chip, port models on the simulated board).
 */
#include <tarn_hal/tarn_hal_resources.h>

#include <tarn_hal_gpio_ports.h>

#define PIN(n) ((uint16_t)(1U << (n)))

const GpioPin gpio_917_rst = {TARN_HAL_GPIOA, PIN(4)};
const GpioPin gpio_917_swo = {TARN_HAL_GPIOC, PIN(7)};
const GpioPin gpio_audio_en = {TARN_HAL_GPIOC, PIN(7)};

const GpioPin gpio_log_usart_tx = {TARN_HAL_GPIOC, PIN(3)};
const GpioPin gpio_log_usart_rx = {TARN_HAL_GPIOC, PIN(2)};
const GpioPin gpio_usart1_tx = {TARN_HAL_GPIOB, PIN(6)};
const GpioPin gpio_usart1_rx = {TARN_HAL_GPIOB, PIN(7)};
const GpioPin gpio_usart1_rts = {TARN_HAL_GPIOB, PIN(3)};
const GpioPin gpio_usart1_cts = {TARN_HAL_GPIOB, PIN(4)};
const GpioPin gpio_usart2_tx = {TARN_HAL_GPIOA, PIN(2)};
const GpioPin gpio_usart2_rx = {TARN_HAL_GPIOA, PIN(3)};
