/*
 * OCTOSPI1 on the chip as the matrix's link: indirect write, data phase only on two
 * lines, unbounded length, DMA requests on.
 */
#include <u5_octospi.h>

#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_octospi.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <tarn/core/check.h>

using namespace u5::octospi;

extern "C" void tarn_hal_octospi_init_dual_write(uint32_t clock_prescaler) {
    tarn_check(clock_prescaler >= 1 && clock_prescaler <= 256);
    tarn_hal_bus_enable(TarnHalBusOCTOSPI1);
    tarn_hal_gpio_init_ex(&gpio_front_display_sdi_ospi_d0, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
        GpioAltFn10OCTOSPI1);
    tarn_hal_gpio_init_ex(&gpio_front_display_le_ospi_d1, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
        GpioAltFn10OCTOSPI1);
    tarn_hal_gpio_init_ex(&gpio_front_display_dclk_ospi_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
        GpioAltFn10OCTOSPI1);
    u5::Octospi* ospi = U5_OCTOSPI1;
    ospi->CR = 0;
    ospi->DCR1 = DCR1_DEVSIZE_MAX; // no address limit
    ospi->DCR2 = clock_prescaler - 1;
    ospi->DLR = 0xFFFFFFFFU; // unbounded
    // Data on two lines; no instruction, address, alternate-byte or dummy phase.
    ospi->CCR = CCR_DMODE_TWO_LINES;
    ospi->CR = CR_DMAEN | CR_EN; // indirect write (FMODE 0)
}

extern "C" void tarn_hal_octospi_deinit(void) {
    U5_OCTOSPI1->CR = 0;
    tarn_hal_bus_disable(TarnHalBusOCTOSPI1);
    tarn_hal_gpio_init_simple(&gpio_front_display_sdi_ospi_d0, GpioModeInput);
    tarn_hal_gpio_init_simple(&gpio_front_display_le_ospi_d1, GpioModeInput);
    tarn_hal_gpio_init_simple(&gpio_front_display_dclk_ospi_clk, GpioModeInput);
}

extern "C" void tarn_hal_octospi_write_byte(uint8_t byte) {
    // An 8-bit access: one byte into the FIFO.
    u5::write8(reinterpret_cast<uintptr_t>(&U5_OCTOSPI1->DR), byte);
}
