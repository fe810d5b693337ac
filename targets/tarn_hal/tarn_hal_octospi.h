/**
 * @file tarn_hal_octospi.h
 * The octal-SPI peripheral (OCTOSPI1) as the front matrix's serial link: an
 * unbounded indirect write with a data phase only, on two data lines (line 0 the LED
 * drivers' SDI, line 1 their latch enable LE), DCLK from the 160 MHz kernel clock.
 *
 * Each byte takes 4 clock cycles, most significant bit pair first: the odd bit on
 * line 1, the even bit on line 0. A DMA channel on TarnHalDmaRequestOctospi1 feeds the
 * data register; single bytes can be written directly. Thread or interrupt context.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Clock on, pins gpio_front_display_sdi_ospi_d0, gpio_front_display_le_ospi_d1 and
 * gpio_front_display_dclk_ospi_clk, indirect write started, DMA requests on.
 * DCLK = 160 MHz / clock_prescaler. */
void tarn_hal_octospi_init_dual_write(uint32_t clock_prescaler);
/** Peripheral reset and clock off, pins back to inputs. */
void tarn_hal_octospi_deinit(void);
/** One byte straight into the data register. */
void tarn_hal_octospi_write_byte(uint8_t byte);

#ifdef __cplusplus
}
#endif
