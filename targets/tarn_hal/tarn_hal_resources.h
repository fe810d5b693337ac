/**
 * @file tarn_hal_resources.h
 * The board's pin map.
 */
#pragma once

#include <tarn_hal/tarn_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Radio co-processor (917). */
extern const GpioPin gpio_917_rst; /**< PA4: reset, active low */
extern const GpioPin gpio_917_swo; /**< PC7: boot-mode strap at reset, low selects the boot loader */
extern const GpioPin gpio_audio_en; /**< PC7: amplifier enable, the same pin as gpio_917_swo */

/* Serial ports. */
extern const GpioPin gpio_log_usart_tx; /**< PC3 */
extern const GpioPin gpio_log_usart_rx; /**< PC2 */
extern const GpioPin gpio_usart1_tx; /**< PB6 */
extern const GpioPin gpio_usart1_rx; /**< PB7 */
extern const GpioPin gpio_usart1_rts; /**< PB3 */
extern const GpioPin gpio_usart1_cts; /**< PB4 */
extern const GpioPin gpio_usart2_tx; /**< PA2 */
extern const GpioPin gpio_usart2_rx; /**< PA3 */

#ifdef __cplusplus
}
#endif
