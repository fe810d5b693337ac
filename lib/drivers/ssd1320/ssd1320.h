/**
 * @file ssd1320.h
 * The SSD1320 OLED controller of the back display (160 x 80, 16 grey levels) on the
 * SPI bus handle tarn_hal_spi_bus_handle_back_display, with its data/command line and
 * the panel supply enable. A frame is 6400 bytes, two pixels per byte (low nibble the
 * left pixel). Thread context; each call takes and gives back the bus.
 */
#pragma once

#include <tarn_hal/tarn_hal_spi.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_FRAME_BYTES 6400U

/** Power-up: supply off, command table, black frame, supply on, panel on. */
void ssd1320_init(void);
/** D/C low, then `len` command bytes with a 100 ms time-out. */
void ssd1320_send_command(TarnHalSpiBusHandle* handle, const uint8_t* command, size_t len);
/** Run a command table: L (0..15) and L + 1 command bytes, 0xFE and a pause in ms, 0xFF the end.
 * A malformed table stops the system. */
void ssd1320_send_init_sequence(const uint8_t* init_table, size_t table_len);
void ssd1320_clear(void);
/** Write one whole frame (SSD1320_FRAME_BYTES). */
void ssd1320_draw(const uint8_t* buf);
void ssd1320_set_contrast(uint8_t contrast);
/** Panel off (sleep) or on. */
void ssd1320_sleep_mode(bool sleep);

#ifdef __cplusplus
}
#endif
