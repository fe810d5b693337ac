/*
 * The internal flash of the STM32U5: page erase, page programming in 128-byte
 * bursts with a quad-word tail, and the one-time option-byte fix at start-up.
 * Every wait polls the controller with a cycle-counter time-out; a time-out is a
 * crash with its own message, error flags after an operation are failed checks.
 */
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_flash.h>

#include <tarn_hal_flash_geometry.h>
#include <u5_flash.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>

#include <string.h>

#define FLASH_TIMEOUT_US 1000000U
#define FLASH_ERASE_TIMEOUT_US 3000000U
#define FLASH_QUAD_WORD 16U
#define FLASH_BURST 128U

namespace {

using namespace u5::flash;

uint16_t size_register() {
    return u5::read16(u5::kFlashSizeRegister);
}

TarnHalFlashGeometry geometry() {
    return tarn_hal_flash_geometry_from_register(size_register());
}

void check_page(uint8_t page) {
    // An erased size register says nothing about the part: no bound to check against.
    if(size_register() != 0xFFFFU) tarn_check(page < geometry().page_count);
}

void wait_while_set(uint32_t mask, uint32_t timeout_us, const char* message) {
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(timeout_us);
    while(U5_FLASH->NSSR & mask) {
        if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash(message);
    }
}

void clear_eop() {
    if(U5_FLASH->NSSR & SR_EOP) U5_FLASH->NSSR = SR_EOP;
}

// Double-word stores: the programming unit accepts 64-bit writes in order.
void store_double_words(size_t address, const uint8_t* data, size_t size) {
    for(size_t i = 0; i < size / 8; i++) {
        uint64_t value;
        memcpy(&value, data + i * 8, sizeof(value));
        u5::write64(address + i * 8, value);
    }
}

} // namespace

extern "C" size_t tarn_hal_flash_get_base(void) {
    return TARN_HAL_FLASH_BASE;
}

extern "C" size_t tarn_hal_flash_get_page_size(void) {
    return TARN_HAL_FLASH_PAGE_SIZE;
}

extern "C" size_t tarn_hal_flash_get_free_end_address(void) {
    TarnHalFlashGeometry g = geometry();
    return tarn_hal_flash_geometry_free_end(&g);
}

extern "C" uint16_t tarn_hal_flash_get_page_count(void) {
    return geometry().page_count;
}

extern "C" int16_t tarn_hal_flash_get_page_number(size_t address) {
    TarnHalFlashGeometry g = geometry();
    return tarn_hal_flash_geometry_page_number(&g, address);
}

extern "C" void tarn_hal_flash_unlock(void) {
    tarn_check(U5_FLASH->NSCR & CR_LOCK);
    U5_FLASH->NSKEYR = KEY1;
    U5_FLASH->NSKEYR = KEY2;
    tarn_check(!(U5_FLASH->NSCR & CR_LOCK));
}

extern "C" void tarn_hal_flash_lock(void) {
    U5_FLASH->NSCR |= CR_LOCK;
    tarn_check(U5_FLASH->NSCR & CR_LOCK);
}

extern "C" void tarn_hal_flash_ob_unlock(void) {
    tarn_check(!(U5_FLASH->NSCR & CR_LOCK));
    tarn_check(U5_FLASH->NSCR & CR_OPTLOCK);
    U5_FLASH->OPTKEYR = OPTKEY1;
    U5_FLASH->OPTKEYR = OPTKEY2;
    tarn_check(!(U5_FLASH->NSCR & CR_OPTLOCK));
}

extern "C" void tarn_hal_flash_init(void) {
    // PA15's pull-up option fights the USB-C dead-battery pull-down: clear it once.
    if(!(U5_FLASH->OPTR & OPTR_PA15_PUPEN)) return;
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(FLASH_TIMEOUT_US);
    TARN_CRITICAL_ENTER();
    while(U5_FLASH->NSSR & SR_BSY) {
        if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash("BSY timeout");
    }
    tarn_hal_flash_unlock();
    tarn_hal_flash_ob_unlock();
    U5_FLASH->OPTR &= ~OPTR_PA15_PUPEN;
    U5_FLASH->NSCR |= CR_OPTSTRT;
    while(U5_FLASH->NSSR & SR_BSY) {
        if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash("BSY timeout: programming option bytes");
    }
    tarn_check(!(U5_FLASH->NSSR & (SR_OPTWERR | SR_PGSERR)));
    // The chip reloads its option bytes and resets here.
    U5_FLASH->NSCR |= CR_OBL_LAUNCH;
    tarn_hal_flash_lock();
    TARN_CRITICAL_EXIT();
    tarn_check(!(U5_FLASH->OPTR & OPTR_PA15_PUPEN));
}

extern "C" void tarn_hal_flash_erase(uint8_t page) {
    check_page(page);
    TARN_CRITICAL_ENTER();
    tarn_hal_flash_unlock();
    wait_while_set(SR_BSY, FLASH_TIMEOUT_US, "BSY timeout: Erase pre-op");

    TarnHalFlashGeometry g = geometry();
    TarnHalFlashBankPage where = tarn_hal_flash_geometry_locate(&g, page);
    uint32_t control = U5_FLASH->NSCR;
    control = where.bank ? (control | CR_BKER) : (control & ~CR_BKER);
    control &= ~CR_PNB_MASK;
    control |= ((uint32_t)where.page_in_bank << CR_PNB_SHIFT) & CR_PNB_MASK;
    U5_FLASH->NSCR = control | CR_PER;
    U5_FLASH->NSCR |= CR_STRT;

    wait_while_set(SR_BSY, FLASH_ERASE_TIMEOUT_US, "erase timeout");
    tarn_check(!(U5_FLASH->NSSR & SR_ERASE_ERRORS));
    U5_FLASH->NSCR &= ~CR_PER;
    tarn_hal_flash_lock();
    TARN_CRITICAL_EXIT();
}

extern "C" bool tarn_hal_flash_program_quad_word_remainder(
    size_t page_address, uint16_t* bytes_done, const uint8_t* data, uint16_t total_length) {
    tarn_check(bytes_done != NULL && data != NULL);
    while(*bytes_done < total_length) {
        uint8_t quad_word[FLASH_QUAD_WORD];
        memset(quad_word, 0xFF, sizeof(quad_word));
        size_t chunk = (size_t)(total_length - *bytes_done);
        if(chunk > sizeof(quad_word)) chunk = sizeof(quad_word);
        memcpy(quad_word, data + *bytes_done, chunk);

        wait_while_set(SR_BSY, FLASH_TIMEOUT_US, "BSY timeout: QW pre-write");
        if(U5_FLASH->NSSR & SR_WDW) {
            U5_FLASH->NSSR = SR_ERRORS | SR_EOP;
            wait_while_set(SR_WDW, FLASH_TIMEOUT_US, "WDW timeout: QW pre-write");
        }
        U5_FLASH->NSSR = SR_ERRORS;
        U5_FLASH->NSCR |= CR_PG;
        store_double_words(page_address + *bytes_done, quad_word, sizeof(quad_word));
        wait_while_set(SR_WDW, FLASH_TIMEOUT_US, "WDW timeout: QW write");
        wait_while_set(SR_BSY, FLASH_TIMEOUT_US, "BSY clear timeout: QW write");
        clear_eop();
        if(U5_FLASH->NSSR & SR_ERRORS) tarn_crash("error: QW write");
        U5_FLASH->NSCR &= ~CR_PG;
        *bytes_done = (uint16_t)(*bytes_done + FLASH_QUAD_WORD);
    }
    return true;
}

extern "C" void tarn_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    check_page(page);
    tarn_check(data != NULL);
    tarn_check(length >= 1 && length <= TARN_HAL_FLASH_PAGE_SIZE);
    tarn_hal_flash_erase(page);

    TARN_CRITICAL_ENTER();
    tarn_hal_flash_unlock();
    const size_t page_address = TARN_HAL_FLASH_BASE + (size_t)page * TARN_HAL_FLASH_PAGE_SIZE;
    uint16_t bytes_done = 0;
    for(uint16_t burst = 0; burst < length / FLASH_BURST; burst++) {
        wait_while_set(SR_BSY, FLASH_TIMEOUT_US, "BSY timeout: Burst pre-op");
        tarn_check(!(U5_FLASH->NSSR & SR_WDW));
        U5_FLASH->NSSR = SR_ERRORS;
        U5_FLASH->NSCR |= CR_BWR | CR_PG;
        store_double_words(page_address + bytes_done, data + bytes_done, FLASH_BURST);

        // The burst starts once the write buffer is full: BSY rises or WDW drops.
        TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(FLASH_TIMEOUT_US);
        while(!(U5_FLASH->NSSR & SR_BSY) && (U5_FLASH->NSSR & SR_WDW)) {
            if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash("BSY/WDW timeout: Burst write");
        }
        wait_while_set(SR_BSY, FLASH_TIMEOUT_US, "BSY clear timeout: Burst write");
        clear_eop();
        tarn_check(!(U5_FLASH->NSSR & SR_ERRORS));
        U5_FLASH->NSCR &= ~(CR_BWR | CR_PG);
        bytes_done = (uint16_t)(bytes_done + FLASH_BURST);
    }
    U5_FLASH->NSCR &= ~CR_BWR;
    tarn_hal_flash_program_quad_word_remainder(page_address, &bytes_done, data, length);
    U5_FLASH->NSCR &= ~(CR_BWR | CR_PG);
    tarn_hal_flash_lock();
    TARN_CRITICAL_EXIT();
}

extern "C" bool tarn_hal_flash_compare_page(uint8_t page, const uint8_t* data, uint16_t length) {
    check_page(page);
    tarn_check(data != NULL);
    tarn_check(length >= 1 && length <= TARN_HAL_FLASH_PAGE_SIZE);
    // The flash is memory-mapped.
    const uint8_t* flash = u5::memory(TARN_HAL_FLASH_BASE + (size_t)page * TARN_HAL_FLASH_PAGE_SIZE, length);
    return memcmp(flash, data, length) == 0;
}
