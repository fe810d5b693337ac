#include "sim_register_models.h"

#include "sim_flash_controller.h"
#include "sim_gpio_model.h"
#include "sim_i2c_model.h"
#include "sim_mmio.h"
#include "sim_rcc.h"
#include "sim_sdmmc_model.h"
#include "sim_ucpd_model.h"
#include "sim_usart_model.h"
#include "sim_rtc_registers.h"
#include "sim_rng_model.h"
#include "sim_octospi_model.h"
#include "sim_spi_model.h"
#include "sim_tim_model.h"
#include "sim_gpdma_model.h"
#include "sim_sai_model.h"
#include "sim_usb_hs_model.h"

#include <chip_drivers.h>

namespace corvid_sim {

ChipDrivers& chip_drivers() {
    static ChipDrivers selection;
    return selection;
}

void register_models_attach(MmioBus& bus) {
    flash_controller().attach(bus);
    rcc().attach(bus);
    gpio_model().attach(bus);
    usart_model().attach(bus);
    rtc_registers().attach(bus);
    rng_model().attach(bus);
    sdmmc_model().attach(bus);
    i2c_model().attach(bus);
    ucpd_model().attach(bus);
    spi1_model().attach(bus);
    spi2_model().attach(bus);
    tim5_model().attach(bus);
    tim8_model().attach(bus);
    octospi_model().attach(bus);
    gpdma_model().attach(bus);
    sai_model().attach(bus);
    syscfg_model().attach(bus);
    usb_hs_model().attach(bus);
}

void register_models_reset() {
    flash_controller().reset();
    rcc().reset();
    pwr().reset();
    systick().reset();
    gpio_model().reset();
    tarn_hal_chip_gpio_reset_state();
    usart_model().reset();
    tarn_hal_chip_serial_reset_state();
    rtc_registers().reset();
    rng_model().reset();
    sdmmc_model().reset();
    i2c_model().reset();
    ucpd_model().reset();
    // The partner at the USB-C port is served by the PHY of the selected depth.
    ucpd().use_phy(chip_drivers().ucpd ? &ucpd_model() : nullptr);
    spi1_model().reset();
    spi2_model().reset();
    tim5_model().reset();
    tim8_model().reset();
    octospi_model().reset();
    gpdma_model().reset();
    tarn_hal_chip_dma_reset_state();
    sai_model().reset();
    syscfg_model().reset();
    usb_hs_model().reset();
}

} // namespace corvid_sim

// The chip clock driver's system clock variable (SystemCoreClock on the chip).
extern "C" {
uint32_t tarn_hal_chip_system_core_clock = 4000000U;
}
