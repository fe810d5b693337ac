/*
 * The MCU's system initialisation, called by the reset handler before the data
 * sections exist: floating point on, the clock tree back in its power-on state (only
 * the 4 MHz MSIS running), vector table at this image (in SRAM).
 */
#include "tarn_hal_registers.h"

#include <u5_rcc.h>

#include <stdint.h>

#define IMAGE_VECTOR_TABLE 0x20000000U

/* Core clock in Hz; the clock driver updates it. After reset: the 4 MHz MSIS. */
extern "C" uint32_t SystemCoreClock;
uint32_t SystemCoreClock = 4000000U;

extern "C" void SystemInit(void) {
    using namespace u5::rcc;
    // Full access to the coprocessors CP10 and CP11 (the FPU).
    TARN_HAL_SCB_CPACR |= (3U << 20) | (3U << 22);

    // A warm start (a jump, a debugger) may leave another clock tree running.
    U5_RCC->CR |= CR_MSISON;
    U5_RCC->CFGR1 = 0; // MSIS as system clock
    U5_RCC->CFGR2 = 0; // AHB, APB1, APB2 prescalers 1
    U5_RCC->CFGR3 = 0; // APB3 prescaler 1
    U5_RCC->CR &= ~(CR_HSEON | CR_CSSON | CR_PLL1ON | CR_PLL2ON | CR_PLL3ON);
    U5_RCC->PLL1CFGR = 0;
    U5_RCC->CR &= ~CR_HSEBYP;
    U5_RCC->CIER = 0;

    TARN_HAL_SCB_VTOR = IMAGE_VECTOR_TABLE;
}
