/**
 * @file tarn_hal_flash_geometry.h
 * Layout of the internal flash as the flash-size register describes it. Pure
 * arithmetic, shared by the chip's flash driver and the simulated flash, so both
 * number pages, split banks and find the end of the flash the same way.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARN_HAL_FLASH_BASE 0x08000000U
#define TARN_HAL_FLASH_PAGE_SIZE 8192U
/** Address of the 16-bit flash-size register (KiB). */
#define TARN_HAL_FLASH_SIZE_REGISTER 0x0BFA07A0U
/** What a size register that was never programmed is taken as: 4 MiB. */
#define TARN_HAL_FLASH_DEFAULT_SIZE_KIB 4096U

typedef struct {
    uint32_t size_bytes;     /**< (KiB / 16) x 16384 */
    uint16_t page_count;     /**< KiB / 8 */
    uint16_t pages_per_bank; /**< KiB / 16 */
} TarnHalFlashGeometry;

/** Where a page lies for the controller: bank (0 or 1) and page within the bank. */
typedef struct {
    uint8_t bank;
    uint16_t page_in_bank;
} TarnHalFlashBankPage;

/** The geometry for a size register value (0 and 0xFFFF read as 4 MiB). */
TarnHalFlashGeometry tarn_hal_flash_geometry_from_register(uint16_t size_kib);

/** The first address after the flash. */
size_t tarn_hal_flash_geometry_free_end(const TarnHalFlashGeometry* geometry);

/** Page of `address`, or -1 below the base or at or above the end. */
int16_t tarn_hal_flash_geometry_page_number(const TarnHalFlashGeometry* geometry, size_t address);

/** Bank and page within the bank of a page of the whole flash. */
TarnHalFlashBankPage tarn_hal_flash_geometry_locate(const TarnHalFlashGeometry* geometry, uint16_t page);

#ifdef __cplusplus
}
#endif
