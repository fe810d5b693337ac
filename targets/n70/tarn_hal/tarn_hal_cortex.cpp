/*
 * Processor services: microsecond delays and time-outs on the DWT cycle counter,
 * system reset, and the hand-over to another image.
 */
#include <tarn_hal/tarn_hal_cortex.h>

#include "tarn_hal_registers.h"

#include <u5_flash.h>

#include <tarn/core/check.h>

extern "C" uint32_t SystemCoreClock;

extern "C" void tarn_hal_cortex_init_early(void) {
    TARN_HAL_DEMCR |= TARN_HAL_DEMCR_TRCENA | TARN_HAL_DEMCR_MON_EN;
    TARN_HAL_DWT_CYCCNT = 0;
    TARN_HAL_DWT_CTRL |= TARN_HAL_DWT_CTRL_CYCCNTENA;
    U5_FLASH->ACR |= u5::flash::ACR_PRFTEN;
    // Direct-mapped: the way can only be chosen while the cache is off.
    TARN_HAL_ICACHE_CR &= ~TARN_HAL_ICACHE_CR_WAYSEL;
    TARN_HAL_ICACHE_CR |= TARN_HAL_ICACHE_CR_EN;
}

extern "C" uint32_t tarn_hal_cortex_instructions_per_microsecond(void) {
    return SystemCoreClock / 1000000U;
}

extern "C" TarnHalCortexTimer tarn_hal_cortex_timer_get(uint32_t timeout_us) {
    uint32_t cycles_per_us = tarn_hal_cortex_instructions_per_microsecond();
    tarn_check(timeout_us < UINT32_MAX / cycles_per_us);
    TarnHalCortexTimer timer;
    timer.start = TARN_HAL_DWT_CYCCNT;
    timer.value = timeout_us * cycles_per_us;
    return timer;
}

extern "C" bool tarn_hal_cortex_timer_is_expired(TarnHalCortexTimer cortex_timer) {
    // Unsigned difference: correct across a wrap of the counter.
    return (uint32_t)(TARN_HAL_DWT_CYCCNT - cortex_timer.start) >= cortex_timer.value;
}

extern "C" void tarn_hal_cortex_delay_us(uint32_t microseconds) {
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(microseconds);
    while(!tarn_hal_cortex_timer_is_expired(timer)) {
    }
}

extern "C" void tarn_hal_cortex_system_reset(void) {
    __asm volatile("dsb 0xF" ::: "memory");
    TARN_HAL_SCB_AIRCR = TARN_HAL_SCB_AIRCR_VECTKEY | (TARN_HAL_SCB_AIRCR & TARN_HAL_SCB_AIRCR_PRIGROUP_MASK) |
                         TARN_HAL_SCB_AIRCR_SYSRESETREQ;
    __asm volatile("dsb 0xF" ::: "memory");
    for(;;) {
    }
}

extern "C" void tarn_hal_cortex_switch(uint32_t address) {
    const uint32_t stack = *reinterpret_cast<volatile uint32_t*>(address);
    const uint32_t entry = *reinterpret_cast<volatile uint32_t*>(address + 4U);
    __asm volatile("msr basepri, %[zero]\n"
                   "msr control, %[zero]\n"
                   "isb 0xF\n"
                   "msr msp, %[stack]\n"
                   "bx %[entry]\n"
                   :
                   : [zero] "r"(0U), [stack] "r"(stack), [entry] "r"(entry)
                   : "memory");
    __builtin_unreachable();
}

extern "C" void tarn_hal_cortex_jump(TarnHalCortexJumpType jump_type) {
    const uint32_t address = tarn_hal_cortex_resolve_jump_address(jump_type);
    __asm volatile("cpsid i" ::: "memory");
    TARN_HAL_SYST_CSR = 0;
    for(uint32_t i = 0; i < 5; i++) {
        TARN_HAL_NVIC_ICER(i) = 0xFFFFFFFFU;
        TARN_HAL_NVIC_ICPR(i) = 0xFFFFFFFFU;
    }
    // The next image (the boot loader above all) expects the USB-C dead-battery pull-downs.
    TARN_HAL_PWR_UCPDR &= ~TARN_HAL_PWR_UCPDR_UCPD_DBDIS;
    TARN_HAL_ICACHE_CR |= TARN_HAL_ICACHE_CR_CACHEINV;
    while(TARN_HAL_ICACHE_SR & TARN_HAL_ICACHE_SR_BUSYF) {
    }
    TARN_HAL_ICACHE_CR &= ~TARN_HAL_ICACHE_CR_EN;
    TARN_HAL_SCB_VTOR = address;
    tarn_hal_cortex_switch(address);
}
