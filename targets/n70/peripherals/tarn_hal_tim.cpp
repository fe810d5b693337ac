/*
 * TIM5 (scan lines) and TIM8 (grey-scale clock bursts) on the chip.
 */
#include "stm32u5_peripherals.h"

#include <tarn_hal/tarn_hal_tim.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>

namespace {

constexpr uint32_t kTim5Irq = 48;

struct TimerBlock {
    uint32_t base;
    volatile uint32_t* enable;
    volatile uint32_t* reset;
    uint32_t bit;
};

TimerBlock block(TarnHalTim tim) {
    tarn_check(tim == TarnHalTim5 || tim == TarnHalTim8);
    if(tim == TarnHalTim5) return {U5_TIM5, &U5_RCC_APB1ENR1, &U5_RCC_APB1RSTR1, U5_RCC_APB1_TIM5};
    return {U5_TIM8, &U5_RCC_APB2ENR, &U5_RCC_APB2RSTR, U5_RCC_APB2_TIM8};
}

volatile uint32_t& reg(TarnHalTim tim, uint32_t offset) {
    return U5_REG(block(tim).base + offset);
}

const GpioPin* timer_pins[2][4];

} // namespace

extern "C" void tarn_hal_tim_init(TarnHalTim tim, const TarnHalTimConfig* config) {
    tarn_check(config != nullptr && config->prescaler >= 1 && config->prescaler <= 65536 && config->period >= 1);
    TimerBlock b = block(tim);
    TARN_CRITICAL_ENTER();
    *b.enable |= b.bit;
    (void)*b.enable;
    *b.reset &= ~b.bit;
    TARN_CRITICAL_EXIT();
    reg(tim, U5_TIM_CR1) = (config->preload ? 1U << 7 : 0) | (config->one_pulse ? 1U << 3 : 0);
    reg(tim, U5_TIM_CR2) = config->trgo_on_update ? 2U << 4 : 0;
    reg(tim, U5_TIM_PSC) = config->prescaler - 1;
    reg(tim, U5_TIM_ARR) = config->period - 1;
    if(tim == TarnHalTim8) reg(tim, U5_TIM_RCR) = config->repetition;
    // Trigger mode (SMS 110) on ITR of TIM5's trigger output (TS 0b0011 for TIM8).
    reg(tim, U5_TIM_SMCR) = config->slave_trigger_tim5 ? (6U << 0) | (3U << 4) : 0;
    reg(tim, U5_TIM_EGR) = 1; // load the prescaler and period
    reg(tim, U5_TIM_SR) = 0;
}

extern "C" void tarn_hal_tim_output_init(TarnHalTim tim, const TarnHalTimOutput* output) {
    tarn_check(output != nullptr && output->channel >= 1 && output->channel <= 4);
    uint32_t ch = output->channel - 1;
    uint32_t mode = output->mode == TarnHalTimOutputModeToggle ? 3U : 6U;
    uint32_t ccmr = U5_TIM_CCMR1 + 4U * (ch / 2);
    uint32_t shift = 8U * (ch % 2);
    reg(tim, ccmr) = (reg(tim, ccmr) & ~(0xFFU << shift)) | ((mode << 4) | (1U << 3)) << shift;
    reg(tim, U5_TIM_CCR1 + 4U * ch) = output->compare;
    if(output->pin != nullptr) {
        uint32_t enable = output->complementary ? 1U << 2 : 1U << 0;
        uint32_t polarity = output->active_low ? (output->complementary ? 1U << 3 : 1U << 1) : 0;
        reg(tim, U5_TIM_CCER) |= (enable | polarity) << (4U * ch);
        if(tim == TarnHalTim8) reg(tim, U5_TIM_BDTR) |= 1U << 15; // main output on
        GpioAltFn alt = tim == TarnHalTim5 ? GpioAltFn2TIM5 : GpioAltFn3TIM8;
        tarn_hal_gpio_init_ex(output->pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, alt);
        timer_pins[tim == TarnHalTim5 ? 0 : 1][ch] = output->pin;
    }
}

extern "C" void tarn_hal_tim_start(TarnHalTim tim) {
    reg(tim, U5_TIM_CR1) |= 1U << 0;
}

extern "C" void tarn_hal_tim_deinit(TarnHalTim tim) {
    TimerBlock b = block(tim);
    if(tim == TarnHalTim5) u5_nvic_disable(kTim5Irq);
    TARN_CRITICAL_ENTER();
    *b.reset |= b.bit;
    *b.enable &= ~b.bit;
    TARN_CRITICAL_EXIT();
    for(const GpioPin*& pin : timer_pins[tim == TarnHalTim5 ? 0 : 1]) {
        if(pin != nullptr) tarn_hal_gpio_init_simple(pin, GpioModeInput);
        pin = nullptr;
    }
}

extern "C" void tarn_hal_tim_interrupt_enable(TarnHalTim tim, uint8_t nvic_priority) {
    tarn_check(tim == TarnHalTim5);
    u5_nvic_enable(kTim5Irq, nvic_priority);
}

extern "C" void tarn_hal_tim_compare_clear_flag(TarnHalTim tim, uint32_t channel) {
    tarn_check(channel >= 1 && channel <= 4);
    reg(tim, U5_TIM_SR) = ~(1U << channel);
}

extern "C" bool tarn_hal_tim_compare_is_flag_set(TarnHalTim tim, uint32_t channel) {
    tarn_check(channel >= 1 && channel <= 4);
    return (reg(tim, U5_TIM_SR) & (1U << channel)) != 0;
}

extern "C" void tarn_hal_tim_compare_set_interrupt(TarnHalTim tim, uint32_t channel, bool enabled) {
    tarn_check(channel >= 1 && channel <= 4);
    if(enabled) {
        reg(tim, U5_TIM_DIER) |= 1U << channel;
    } else {
        reg(tim, U5_TIM_DIER) &= ~(1U << channel);
    }
}

extern "C" bool tarn_hal_tim_compare_is_interrupt_enabled(TarnHalTim tim, uint32_t channel) {
    tarn_check(channel >= 1 && channel <= 4);
    return (reg(tim, U5_TIM_DIER) & (1U << channel)) != 0;
}
