/**
 * @file sim_register_models.h
 * The register-level models of the STM32U5 peripherals on the simulated board, and
 * the switch that makes the facade run the chip's own drivers over them. Host only.
 */
#pragma once

namespace corvid_sim {

class MmioBus;

/** Which parts of the facade run the chip's drivers (targets/n70) over the register
 * models instead of the simulator's own implementations. Set before a boot. */
struct ChipDrivers {
    bool flash = false;
    /** Clock tree and peripheral bus clocks (RCC, PWR, SysTick). */
    bool clocks = false;
    /** Pins, external lines and their NVIC lines (GPIO, EXTI). */
    bool pins = false;
    /** Serial ports (USART1-3, UART4-5, USART6). */
    bool serial = false;
    /** Real-time clock on LSE and its backup registers (RTC, TAMP). */
    bool rtc = false;
    /** Random-number generator (RNG) and its HSI48 clock. */
    bool random = false;
    /** SD/MMC host (SDMMC1 and the card at command level). */
    bool sd = false;
    /** The back display's bus (SPI1 and the controller behind it); needs `clocks`. */
    bool back_display = false;
    /** The front matrix's link and scan (OCTOSPI1, SPI2, TIM5, TIM8); needs `clocks`. */
    bool front_display = false;
    /** GPDMA1 channels (pool and transfers), for every user of the facade, the other
     * chip drivers included. The fast depth's OCTOSPI1, SPI2 and UCPD1 move their data
     * only through the simulator's own channels, so select it together with the
     * register models of those (all() does). */
    bool dma = false;
    /** Audio interface (SAI1 block A and the amplifier's line). */
    bool audio = false;
    /** USB high-speed port: its supply (the PWR model's VDDUSB monitor, supply valid,
     * OTG_HS power and booster), the PHY's clock and control (SYSCFG), the controller's
     * VBUS-valid override (OTG_HS). */
    bool usb = false;
    /** The I2C bus (I2C1) with the charger behind it. */
    bool i2c = false;
    /** The USB-C port's PHY (UCPD1) with the USB-PD source behind it. */
    bool ucpd = false;

    /** Every peripheral that has a register model. */
    static ChipDrivers all() {
        return ChipDrivers{.flash = true,
            .clocks = true,
            .pins = true,
            .serial = true,
            .rtc = true,
            .random = true,
            .sd = true,
            .back_display = true,
            .front_display = true,
            .dma = true,
            .audio = true,
            .usb = true,
            .i2c = true,
            .ucpd = true};
    }
};
ChipDrivers& chip_drivers();

/** Every model on its window of the bus (once, when the bus is first used). */
void register_models_attach(MmioBus& bus);

/** Every model in its reset state (the harness's reset path, before each boot). */
void register_models_reset();

} // namespace corvid_sim
