/*
 * Clocks and bus clocks on the simulated board. By default there is nothing to set
 * up: the simulated core runs at 160 MHz from reset and every peripheral model is
 * clocked. With the chip drivers selected (corvid_sim::chip_drivers().clocks) the
 * chip's clock and bus drivers run over the clock controller's register model.
 */
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_clock.h>

#include <chip_drivers.h>
#include <sim_register_models.h>
#include <tarn/core/check.h>

uint32_t SystemCoreClock = 160000000U;

namespace {
bool chip() {
    return corvid_sim::chip_drivers().clocks;
}
} // namespace

extern "C" void tarn_hal_bus_init_early(void) {
    if(chip()) tarn_hal_chip_bus_init_early();
}

extern "C" void tarn_hal_bus_deinit_early(void) {
    if(chip()) tarn_hal_chip_bus_deinit_early();
}

extern "C" void tarn_hal_bus_enable(TarnHalBus bus) {
    if(chip()) return tarn_hal_chip_bus_enable(bus);
    tarn_check(bus < TarnHalBusMAX);
}

extern "C" void tarn_hal_bus_reset(TarnHalBus bus) {
    if(chip()) return tarn_hal_chip_bus_reset(bus);
    tarn_check(bus < TarnHalBusMAX);
}

extern "C" void tarn_hal_bus_disable(TarnHalBus bus) {
    if(chip()) return tarn_hal_chip_bus_disable(bus);
    tarn_check(bus < TarnHalBusMAX);
}

extern "C" void tarn_hal_clock_init_early(void) {
    if(chip()) tarn_hal_chip_clock_init_early();
}

extern "C" void tarn_hal_clock_init(void) {
    if(chip()) tarn_hal_chip_clock_init();
}

extern "C" void tarn_hal_clock_deinit_early(void) {
    if(chip()) tarn_hal_chip_clock_deinit_early();
}

extern "C" uint32_t tarn_hal_clock_get_freq(TarnHalClockHW hw) {
    if(chip()) return tarn_hal_chip_clock_get_freq(hw);
    tarn_check(hw == TarnHalClockHwSdMmc12 || hw == TarnHalClockHwSAI1);
    return 160000000U;
}
