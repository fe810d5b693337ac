#include "tarn_hal_flash_geometry.h"

extern "C" TarnHalFlashGeometry tarn_hal_flash_geometry_from_register(uint16_t size_kib) {
    // An unprogrammed register (erased 0xFFFF, or 0) must not shrink the flash to
    // nothing: the parts this image runs on have 4 MiB.
    uint32_t kib = (size_kib == 0 || size_kib == 0xFFFFU) ? TARN_HAL_FLASH_DEFAULT_SIZE_KIB : size_kib;
    TarnHalFlashGeometry geometry;
    geometry.pages_per_bank = (uint16_t)(kib / 16U);
    geometry.page_count = (uint16_t)(kib / 8U);
    geometry.size_bytes = (kib / 16U) * 16384U;
    return geometry;
}

extern "C" size_t tarn_hal_flash_geometry_free_end(const TarnHalFlashGeometry* geometry) {
    return (size_t)TARN_HAL_FLASH_BASE + geometry->size_bytes;
}

extern "C" int16_t tarn_hal_flash_geometry_page_number(const TarnHalFlashGeometry* geometry, size_t address) {
    if(address < TARN_HAL_FLASH_BASE) return -1;
    size_t offset = address - TARN_HAL_FLASH_BASE;
    if(offset >= geometry->size_bytes) return -1;
    return (int16_t)(offset / TARN_HAL_FLASH_PAGE_SIZE);
}

extern "C" TarnHalFlashBankPage tarn_hal_flash_geometry_locate(const TarnHalFlashGeometry* geometry, uint16_t page) {
    TarnHalFlashBankPage where;
    if(page >= geometry->pages_per_bank) {
        where.bank = 1;
        where.page_in_bank = (uint16_t)(page - geometry->pages_per_bank);
    } else {
        where.bank = 0;
        where.page_in_bank = page;
    }
    return where;
}
