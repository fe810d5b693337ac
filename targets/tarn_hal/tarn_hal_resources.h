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
extern const GpioPin gpio_917_rst;  /**< PA4: reset, active low */
extern const GpioPin gpio_917_swo;  /**< PC7: boot-mode strap at reset, low selects the boot loader */
extern const GpioPin gpio_audio_en; /**< PC7: amplifier enable, the same pin as gpio_917_swo */

/* Audio interface (SAI1, alternate function 13). */
extern const GpioPin gpio_i2s_sck; /**< PA8: bit clock */
extern const GpioPin gpio_i2s_fs;  /**< PA9: frame sync */
extern const GpioPin gpio_i2s_sd;  /**< PA10: data */

/* Serial ports. */
extern const GpioPin gpio_log_usart_tx; /**< PC3 */
extern const GpioPin gpio_log_usart_rx; /**< PC2 */
extern const GpioPin gpio_usart1_tx;    /**< PB6 */
extern const GpioPin gpio_usart1_rx;    /**< PB7 */
extern const GpioPin gpio_usart1_rts;   /**< PB3 */
extern const GpioPin gpio_usart1_cts;   /**< PB4 */
extern const GpioPin gpio_usart2_tx;    /**< PA2 */
extern const GpioPin gpio_usart2_rx;    /**< PA3 */

/* Back display (SSD1320 on SPI1). */
extern const GpioPin gpio_back_display_vcc_en;   /**< PA0: panel supply enable */
extern const GpioPin gpio_back_display_spi_sclk; /**< PA5: SPI1 clock */
extern const GpioPin gpio_back_display_cs;       /**< PA6: chip select */
extern const GpioPin gpio_back_display_spi_sdin; /**< PA7: SPI1 data */
extern const GpioPin gpio_back_display_dc;       /**< PC4: data (high) / command (low) */
extern const GpioPin gpio_back_display_fr;       /**< PC5: frame-sync (tearing) input */

/* Front display (LED matrix). */
extern const GpioPin gpio_front_display_power_en;      /**< PB12: matrix supply enable, read back */
extern const GpioPin gpio_front_display_le_ospi_d1;    /**< PB0: latch enable / octal-SPI data 1 */
extern const GpioPin gpio_front_display_sdi_ospi_d0;   /**< PB1: serial data / octal-SPI data 0 */
extern const GpioPin gpio_front_display_gclk;          /**< PB2: grey-scale clock */
extern const GpioPin gpio_front_display_dclk_ospi_clk; /**< PB10: data clock / octal-SPI clock */
extern const GpioPin gpio_front_display_scan_clk;      /**< PB13: row-scan shift register clock */
extern const GpioPin gpio_front_display_scan_latch;    /**< PA1: row-scan shift register latch */
extern const GpioPin gpio_front_display_scan_sdi;      /**< PC1: row-scan shift register data */

/* Charger (BQ25798 on I2C1). */
extern const GpioPin gpio_bq25798_irq; /**< PC0: charger interrupt, active low */
extern const GpioPin gpio_i2c_scl;     /**< PB8: I2C1 clock (alternate function 4, open drain) */
extern const GpioPin gpio_i2c_sda;     /**< PB9: I2C1 data */

/* SD card (SDMMC1, alternate function 12). */
extern const GpioPin gpio_sd_card_d0;  /**< PC8 */
extern const GpioPin gpio_sd_card_d1;  /**< PC9 */
extern const GpioPin gpio_sd_card_d2;  /**< PC10 */
extern const GpioPin gpio_sd_card_d3;  /**< PC11 */
extern const GpioPin gpio_sd_card_ck;  /**< PC12 */
extern const GpioPin gpio_sd_card_cmd; /**< PD2 */

/* USB high-speed PHY (alternate function 10). */
extern const GpioPin gpio_usb_dm; /**< PA11 */
extern const GpioPin gpio_usb_dp; /**< PA12 */

/* USB-C configuration channel. */
extern const GpioPin gpio_ucpd_cc1; /**< PA15 */
extern const GpioPin gpio_ucpd_cc2; /**< PB15 */

/** Clocks of GPIO ports A..J on, the sixteen external-line interrupts enabled at priority 10. */
void tarn_hal_resources_init_early(void);
/** GPIO port clocks off, before a jump into another image. */
void tarn_hal_resources_deinit_early(void);
/** Priority 10 (preemption 10, subpriority 0) for device interrupt `irqn`, then enable it. */
void tarn_hal_nvic_enable(uint32_t irqn);

#ifdef __cplusplus
}
#endif
