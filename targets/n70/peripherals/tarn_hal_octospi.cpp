/*
 * OCTOSPI1 on the chip as the matrix's link: indirect write, data phase only on two
 * lines, unbounded length, DMA requests on.
 */
#include "stm32u5_peripherals.h"

#include <tarn_hal/tarn_hal_octospi.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>

#define OSPI_CR U5_REG(U5_OCTOSPI1 + 0x000U)
#define OSPI_DCR1 U5_REG(U5_OCTOSPI1 + 0x008U)
#define OSPI_DCR2 U5_REG(U5_OCTOSPI1 + 0x00CU)
#define OSPI_DLR U5_REG(U5_OCTOSPI1 + 0x040U)
#define OSPI_DR8 (*(volatile uint8_t*)(uintptr_t)(U5_OCTOSPI1 + 0x050U))
#define OSPI_CCR U5_REG(U5_OCTOSPI1 + 0x100U)

extern "C" void tarn_hal_octospi_init_dual_write(uint32_t clock_prescaler) {
    tarn_check(clock_prescaler >= 1 && clock_prescaler <= 256);
    TARN_CRITICAL_ENTER();
    U5_RCC_AHB2ENR2 |= U5_RCC_AHB2_OCTOSPI1;
    (void)U5_RCC_AHB2ENR2;
    TARN_CRITICAL_EXIT();
    tarn_hal_gpio_init_ex(&gpio_front_display_sdi_ospi_d0, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn10OCTOSPI1);
    tarn_hal_gpio_init_ex(&gpio_front_display_le_ospi_d1, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn10OCTOSPI1);
    tarn_hal_gpio_init_ex(&gpio_front_display_dclk_ospi_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn10OCTOSPI1);
    OSPI_CR = 0;
    OSPI_DCR1 = 31U << 16; // device size field at its maximum: no address limit
    OSPI_DCR2 = clock_prescaler - 1;
    OSPI_DLR = 0xFFFFFFFFU; // unbounded
    OSPI_CCR = 2U << 24; // data on two lines, no instruction, address, alternate or dummy phase
    OSPI_CR = (0U << 28) | (1U << 2) | (1U << 0); // indirect write, DMA on, enabled
}

extern "C" void tarn_hal_octospi_deinit(void) {
    OSPI_CR = 0;
    TARN_CRITICAL_ENTER();
    U5_RCC_AHB2RSTR2 |= U5_RCC_AHB2_OCTOSPI1;
    U5_RCC_AHB2RSTR2 &= ~U5_RCC_AHB2_OCTOSPI1;
    U5_RCC_AHB2ENR2 &= ~U5_RCC_AHB2_OCTOSPI1;
    TARN_CRITICAL_EXIT();
    tarn_hal_gpio_init_simple(&gpio_front_display_sdi_ospi_d0, GpioModeInput);
    tarn_hal_gpio_init_simple(&gpio_front_display_le_ospi_d1, GpioModeInput);
    tarn_hal_gpio_init_simple(&gpio_front_display_dclk_ospi_clk, GpioModeInput);
}

extern "C" void tarn_hal_octospi_write_byte(uint8_t byte) {
    OSPI_DR8 = byte;
}
