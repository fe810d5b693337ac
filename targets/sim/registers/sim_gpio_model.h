/**
 * @file sim_gpio_model.h
 * GPIO ports A..J, the EXTI lines and the NVIC of the STM32U5 at register level, as
 * a view of the board's pins (sim_gpio.h): MODER/OTYPER/PUPDR/ODR/BSRR/BRR/IDR map onto
 * the pins' modes, pulls, latches and levels, and RTSR1/FTSR1/IMR1/RPR1/FPR1/EXTICR
 * onto the external lines, so device models that watch and drive pins work with the
 * chip's pin driver as they do with the simulator's. The NVIC window enables,
 * prioritises and clears device interrupts on the simulated interrupt controller and
 * connects the chip driver's vector handlers to them. Host only.
 */
#pragma once

#include "sim_mmio.h"

#include <cstdint>

namespace corvid_sim {

class GpioModel {
public:
    void reset();
    void attach(MmioBus& bus);

    /* Register raw values the pins cannot hold (speed, alternate function, event mask). */
    uint32_t speed(unsigned port) const { return ospeedr_[port]; }
    uint32_t alternate(unsigned port, unsigned half) const { return afr_[port][half & 1]; }

    uint32_t read_port(unsigned port, uint32_t offset);
    void write_port(unsigned port, uint32_t offset, uint32_t value);
    uint32_t read_exti(uint32_t offset);
    void write_exti(uint32_t offset, uint32_t value);
    uint32_t read_nvic(uint32_t offset);
    void write_nvic(uint32_t offset, uint64_t value, unsigned bytes);

private:
    void apply_pin(unsigned port, unsigned pin);

    uint32_t moder_[10] = {};
    uint32_t otyper_[10] = {};
    uint32_t ospeedr_[10] = {};
    uint32_t pupdr_[10] = {};
    uint32_t afr_[10][2] = {};
    uint32_t emr_ = 0;
};

GpioModel& gpio_model();

} // namespace corvid_sim
