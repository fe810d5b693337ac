/*
 * The MCU's system initialisation, called by the reset handler before the data
 * sections exist: floating point on, vector table at this image (in SRAM).
 */
#include "tarn_hal_registers.h"

#include <stdint.h>

#define IMAGE_VECTOR_TABLE 0x20000000U

/* Core clock in Hz; the clock driver updates it. After reset: the 4 MHz MSIS. */
extern "C" uint32_t SystemCoreClock;
uint32_t SystemCoreClock = 4000000U;

extern "C" void SystemInit(void) {
    // Full access to the coprocessors CP10 and CP11 (the FPU).
    TARN_HAL_SCB_CPACR |= (3U << 20) | (3U << 22);
    TARN_HAL_SCB_VTOR = IMAGE_VECTOR_TABLE;
}
