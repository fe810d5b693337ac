/**
 * @file tarn_hal_flash.h
 * The internal flash: geometry, page erase and page programming.
 *
 * Pages are 8 KiB, numbered from 0 at the base address, contiguously through both
 * banks. Erased flash reads 0xFF. Page arguments are 8 bits wide, so only pages 0 to
 * 255 (the first 2 MiB) can be erased, programmed or compared; the upper half of a
 * 4 MiB part is out of reach of these operations.
 *
 * The flash size comes from the chip's flash-size register (KiB). A register that
 * was never programmed (0 or 0xFFFF) is taken as a 4 MiB part.
 *
 * Misuse (a page beyond the flash, a null block, a length of 0 or above a page, a
 * lock-state mismatch) and hardware time-outs stop the system. No operation returns
 * an error code: callers verify what they wrote with tarn_hal_flash_compare_page.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One-time fix-up of the option bytes at start-up (HAL bring-up only). */
void tarn_hal_flash_init(void);

/** 0x08000000. */
size_t tarn_hal_flash_get_base(void);

/** 8192. */
size_t tarn_hal_flash_get_page_size(void);

/** The first address after the flash (0x08400000 on a 4 MiB part). */
size_t tarn_hal_flash_get_free_end_address(void);

/** Number of pages of the whole flash (512 on a 4 MiB part). */
uint16_t tarn_hal_flash_get_page_count(void);

/** The page holding `address`, or -1 outside the flash. */
int16_t tarn_hal_flash_get_page_number(size_t address);

/** Erase one page (all bytes read 0xFF afterwards). */
void tarn_hal_flash_erase(uint8_t page);

/**
 * Erase the page, then program `length` bytes (1..8192) of `data` at its start.
 * The rest of the page stays erased.
 */
void tarn_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);

/**
 * Program data[*bytes_done .. total_length) in 16-byte quad-words at
 * page_address + *bytes_done, padding the last one with 0xFF; advances *bytes_done.
 * The target quad-words must be erased. Always true.
 */
bool tarn_hal_flash_program_quad_word_remainder(
    size_t page_address, uint16_t* bytes_done, const uint8_t* data, uint16_t total_length);

/** True when the first `length` bytes (1..8192) of the page equal `data`. */
bool tarn_hal_flash_compare_page(uint8_t page, const uint8_t* data, uint16_t length);

/** Controller lock: unlock requires it locked, lock leaves it locked. */
void tarn_hal_flash_unlock(void);
void tarn_hal_flash_lock(void);
/** Option-byte lock: requires the flash unlocked and the option bytes locked. */
void tarn_hal_flash_ob_unlock(void);

#ifdef __cplusplus
}
#endif
