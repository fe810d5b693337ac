/*
 * The board's pin map. The ports are the chip's port register blocks
 * (tarn_hal_gpio_ports.h); the simulated board names its ports the same way.
 */
#include <tarn_hal/tarn_hal_resources.h>

#include <tarn_hal_gpio_ports.h>

#define PIN(n) ((uint16_t)(1U << (n)))

const GpioPin gpio_917_rst = {TARN_HAL_GPIOA, PIN(4)};
const GpioPin gpio_917_swo = {TARN_HAL_GPIOC, PIN(7)};
const GpioPin gpio_audio_en = {TARN_HAL_GPIOC, PIN(7)};

const GpioPin gpio_i2s_sck = {TARN_HAL_GPIOA, PIN(8)};
const GpioPin gpio_i2s_fs = {TARN_HAL_GPIOA, PIN(9)};
const GpioPin gpio_i2s_sd = {TARN_HAL_GPIOA, PIN(10)};

const GpioPin gpio_log_usart_tx = {TARN_HAL_GPIOC, PIN(3)};
const GpioPin gpio_log_usart_rx = {TARN_HAL_GPIOC, PIN(2)};
const GpioPin gpio_usart1_tx = {TARN_HAL_GPIOB, PIN(6)};
const GpioPin gpio_usart1_rx = {TARN_HAL_GPIOB, PIN(7)};
const GpioPin gpio_usart1_rts = {TARN_HAL_GPIOB, PIN(3)};
const GpioPin gpio_usart1_cts = {TARN_HAL_GPIOB, PIN(4)};
const GpioPin gpio_usart2_tx = {TARN_HAL_GPIOA, PIN(2)};
const GpioPin gpio_usart2_rx = {TARN_HAL_GPIOA, PIN(3)};

const GpioPin gpio_back_display_vcc_en = {TARN_HAL_GPIOA, PIN(0)};
const GpioPin gpio_back_display_spi_sclk = {TARN_HAL_GPIOA, PIN(5)};
const GpioPin gpio_back_display_cs = {TARN_HAL_GPIOA, PIN(6)};
const GpioPin gpio_back_display_spi_sdin = {TARN_HAL_GPIOA, PIN(7)};
const GpioPin gpio_back_display_dc = {TARN_HAL_GPIOC, PIN(4)};
const GpioPin gpio_back_display_fr = {TARN_HAL_GPIOC, PIN(5)};

const GpioPin gpio_front_display_power_en = {TARN_HAL_GPIOB, PIN(12)};
const GpioPin gpio_front_display_le_ospi_d1 = {TARN_HAL_GPIOB, PIN(0)};
const GpioPin gpio_front_display_sdi_ospi_d0 = {TARN_HAL_GPIOB, PIN(1)};
const GpioPin gpio_front_display_gclk = {TARN_HAL_GPIOB, PIN(2)};
const GpioPin gpio_front_display_dclk_ospi_clk = {TARN_HAL_GPIOB, PIN(10)};
const GpioPin gpio_front_display_scan_clk = {TARN_HAL_GPIOB, PIN(13)};
const GpioPin gpio_front_display_scan_latch = {TARN_HAL_GPIOA, PIN(1)};
const GpioPin gpio_front_display_scan_sdi = {TARN_HAL_GPIOC, PIN(1)};

const GpioPin gpio_bq25798_irq = {TARN_HAL_GPIOC, PIN(0)};
const GpioPin gpio_i2c_scl = {TARN_HAL_GPIOB, PIN(8)};
const GpioPin gpio_i2c_sda = {TARN_HAL_GPIOB, PIN(9)};

const GpioPin gpio_sd_card_d0 = {TARN_HAL_GPIOC, PIN(8)};
const GpioPin gpio_sd_card_d1 = {TARN_HAL_GPIOC, PIN(9)};
const GpioPin gpio_sd_card_d2 = {TARN_HAL_GPIOC, PIN(10)};
const GpioPin gpio_sd_card_d3 = {TARN_HAL_GPIOC, PIN(11)};
const GpioPin gpio_sd_card_ck = {TARN_HAL_GPIOC, PIN(12)};
const GpioPin gpio_sd_card_cmd = {TARN_HAL_GPIOD, PIN(2)};

const GpioPin gpio_usb_dm = {TARN_HAL_GPIOA, PIN(11)};
const GpioPin gpio_usb_dp = {TARN_HAL_GPIOA, PIN(12)};

const GpioPin gpio_ucpd_cc1 = {TARN_HAL_GPIOA, PIN(15)};
const GpioPin gpio_ucpd_cc2 = {TARN_HAL_GPIOB, PIN(15)};
