/*
 * The octal-SPI link of the simulated board: the clocked-out bytes go to the LED
 * driver chain's model; the DMA endpoint of the link lives in that model too, since
 * only it knows what the bytes mean (targets/sim/models/led_matrix).
 * With the chip drivers selected (corvid_sim::chip_drivers().front_display) every
 * call goes to the chip's driver over the register model, which keeps the same state.
 */
#include "sim_peripherals.h"

#include <chip_drivers.h>
#include <sim_register_models.h>

#include <tarn_hal/tarn_hal_octospi.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <sim_kernel.h>
#include <tarn/core/check.h>

namespace corvid_sim {

SimOctospi& octospi() {
    static SimOctospi instance;
    return instance;
}

uint64_t SimOctospi::byte_ns() const {
    // 4 clock cycles per byte at 160 MHz / prescaler.
    return 4ULL * prescaler * 1'000'000'000ULL / sim::kCoreClockHz;
}

void SimOctospi::reset() {
    running = false;
    prescaler = 0;
}

} // namespace corvid_sim

extern "C" void tarn_hal_octospi_init_dual_write(uint32_t clock_prescaler) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_octospi_init_dual_write(clock_prescaler);
    corvid_sim::SimOctospi& link = corvid_sim::octospi();
    tarn_check(!link.running);
    tarn_check(clock_prescaler >= 1 && clock_prescaler <= 256);
    tarn_hal_gpio_init_ex(&gpio_front_display_sdi_ospi_d0, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
        GpioAltFn10OCTOSPI1);
    tarn_hal_gpio_init_ex(&gpio_front_display_le_ospi_d1, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
        GpioAltFn10OCTOSPI1);
    tarn_hal_gpio_init_ex(&gpio_front_display_dclk_ospi_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
        GpioAltFn10OCTOSPI1);
    link.prescaler = clock_prescaler;
    link.running = true;
}

extern "C" void tarn_hal_octospi_deinit(void) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_octospi_deinit();
    corvid_sim::SimOctospi& link = corvid_sim::octospi();
    link.running = false;
    tarn_hal_gpio_init_simple(&gpio_front_display_sdi_ospi_d0, GpioModeInput);
    tarn_hal_gpio_init_simple(&gpio_front_display_le_ospi_d1, GpioModeInput);
    tarn_hal_gpio_init_simple(&gpio_front_display_dclk_ospi_clk, GpioModeInput);
}

extern "C" void tarn_hal_octospi_write_byte(uint8_t byte) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_octospi_write_byte(byte);
    corvid_sim::SimOctospi& link = corvid_sim::octospi();
    tarn_check(link.running);
    if(link.listener() != nullptr) {
        sim::HostAllocScope host;
        link.listener()->octospi_bytes(&byte, 1);
    }
}
