/*
 * The flash facade on the simulated board. Same contract as the chip's driver:
 * the same geometry, erase-then-program of whole pages in 128-byte bursts and a
 * 16-byte quad-word tail, the controller locked outside each operation, misuse
 * and programming errors stopping the system. Time passes as the chip would take
 * it, inside the same critical sections. The option-byte fix has nothing to fix
 * here: the simulated part has no pull-up option.
 *
 * With the chip drivers selected (corvid_sim::chip_drivers().flash), every call goes
 * to the chip's own driver instead, over the flash controller's register model and
 * the same flash array.
 */
#include <tarn_hal/tarn_hal_flash.h>

#include "sim_flash.h"

#include <chip_drivers.h>
#include <sim_kernel.h>
#include <sim_register_models.h>
#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <tarn_hal_flash_geometry.h>

#include <algorithm>
#include <cstring>

namespace {

TarnHalFlashGeometry geometry() {
    return tarn_hal_flash_geometry_from_register(sim::internal_flash().size_register());
}

void check_page(uint8_t page) {
    TarnHalFlashGeometry g = geometry();
    // The second test only matters for size registers that are not a multiple of
    // 16 KiB, where the page count runs past the banks.
    tarn_check(page < g.page_count && ((size_t)page + 1) * TARN_HAL_FLASH_PAGE_SIZE <= g.size_bytes);
}

bool chip() {
    return corvid_sim::chip_drivers().flash;
}

} // namespace

extern "C" void tarn_hal_flash_init(void) {
    if(chip()) return tarn_hal_chip_flash_init();
}

extern "C" size_t tarn_hal_flash_get_base(void) {
    if(chip()) return tarn_hal_chip_flash_get_base();
    return TARN_HAL_FLASH_BASE;
}

extern "C" size_t tarn_hal_flash_get_page_size(void) {
    if(chip()) return tarn_hal_chip_flash_get_page_size();
    return TARN_HAL_FLASH_PAGE_SIZE;
}

extern "C" size_t tarn_hal_flash_get_free_end_address(void) {
    if(chip()) return tarn_hal_chip_flash_get_free_end_address();
    TarnHalFlashGeometry g = geometry();
    return tarn_hal_flash_geometry_free_end(&g);
}

extern "C" uint16_t tarn_hal_flash_get_page_count(void) {
    if(chip()) return tarn_hal_chip_flash_get_page_count();
    return geometry().page_count;
}

extern "C" int16_t tarn_hal_flash_get_page_number(size_t address) {
    if(chip()) return tarn_hal_chip_flash_get_page_number(address);
    TarnHalFlashGeometry g = geometry();
    return tarn_hal_flash_geometry_page_number(&g, address);
}

extern "C" void tarn_hal_flash_unlock(void) {
    if(chip()) return tarn_hal_chip_flash_unlock();
    tarn_check(sim::internal_flash().locked());
    sim::internal_flash().set_locked(false);
}

extern "C" void tarn_hal_flash_lock(void) {
    if(chip()) return tarn_hal_chip_flash_lock();
    sim::internal_flash().set_locked(true);
    tarn_check(sim::internal_flash().locked());
}

extern "C" void tarn_hal_flash_ob_unlock(void) {
    if(chip()) return tarn_hal_chip_flash_ob_unlock();
    tarn_check(!sim::internal_flash().locked());
    tarn_check(sim::internal_flash().option_bytes_locked());
    sim::internal_flash().set_option_bytes_locked(false);
}

extern "C" void tarn_hal_flash_erase(uint8_t page) {
    if(chip()) return tarn_hal_chip_flash_erase(page);
    check_page(page);
    TARN_CRITICAL_ENTER();
    tarn_hal_flash_unlock();
    sim::internal_flash().erase_page(page);
    sim_delay_us(sim::internal_flash().timing().page_erase_us);
    tarn_hal_flash_lock();
    TARN_CRITICAL_EXIT();
}

extern "C" bool tarn_hal_flash_program_quad_word_remainder(
    size_t page_address, uint16_t* bytes_done, const uint8_t* data, uint16_t total_length) {
    if(chip()) return tarn_hal_chip_flash_program_quad_word_remainder(page_address, bytes_done, data, total_length);
    tarn_check(bytes_done != nullptr && data != nullptr);
    sim::InternalFlash& flash = sim::internal_flash();
    while(*bytes_done < total_length) {
        uint8_t quad_word[sim::InternalFlash::kQuadWord];
        std::memset(quad_word, 0xFF, sizeof(quad_word));
        size_t chunk = std::min<size_t>(total_length - *bytes_done, sizeof(quad_word));
        std::memcpy(quad_word, data + *bytes_done, chunk);
        size_t address = page_address + *bytes_done;
        if(address > UINT32_MAX || !flash.program((uint32_t)address, quad_word, sizeof(quad_word))) {
            tarn_crash("error: QW write");
        }
        sim_delay_us(flash.timing().quad_word_us);
        *bytes_done = (uint16_t)(*bytes_done + sizeof(quad_word));
    }
    return true;
}

extern "C" void tarn_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    if(chip()) return tarn_hal_chip_flash_program_page(page, data, length);
    check_page(page);
    tarn_check(data != nullptr);
    tarn_check(length >= 1 && length <= TARN_HAL_FLASH_PAGE_SIZE);
    tarn_hal_flash_erase(page);

    sim::InternalFlash& flash = sim::internal_flash();
    TARN_CRITICAL_ENTER();
    tarn_hal_flash_unlock();
    size_t page_address = TARN_HAL_FLASH_BASE + (size_t)page * TARN_HAL_FLASH_PAGE_SIZE;
    uint16_t bytes_done = 0;
    for(uint16_t burst = 0; burst < length / sim::InternalFlash::kBurst; burst++) {
        // The chip raises an error flag for a refused burst; the driver checks it.
        tarn_check(flash.program((uint32_t)(page_address + bytes_done), data + bytes_done, sim::InternalFlash::kBurst));
        sim_delay_us(flash.timing().burst_us);
        bytes_done = (uint16_t)(bytes_done + sim::InternalFlash::kBurst);
    }
    tarn_hal_flash_program_quad_word_remainder(page_address, &bytes_done, data, length);
    tarn_hal_flash_lock();
    TARN_CRITICAL_EXIT();
}

extern "C" bool tarn_hal_flash_compare_page(uint8_t page, const uint8_t* data, uint16_t length) {
    if(chip()) return tarn_hal_chip_flash_compare_page(page, data, length);
    check_page(page);
    tarn_check(data != nullptr);
    tarn_check(length >= 1 && length <= TARN_HAL_FLASH_PAGE_SIZE);
    std::span<const uint8_t> bytes = sim::internal_flash().bytes();
    return std::memcmp(bytes.data() + (size_t)page * TARN_HAL_FLASH_PAGE_SIZE, data, length) == 0;
}
