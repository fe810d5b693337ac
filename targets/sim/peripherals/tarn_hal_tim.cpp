/*
 * The scan timers of the simulated board. Nothing ticks per count: a running timer
 * is its start time and its cycle, so any count or update time is computed when
 * asked. The only events are the compare interrupts that the system arms (one per
 * arming), which keeps a running matrix at a few events per frame.
 * With the chip drivers selected (corvid_sim::chip_drivers().front_display) every
 * call goes to the chip's driver over the register model, which keeps the same state.
 */
#include "sim_peripherals.h"

#include <chip_drivers.h>
#include <sim_register_models.h>

#include <tarn_hal/tarn_hal_tim.h>

#include <sim_kernel.h>
#include <tarn/core/check.h>

extern "C" void TIM5_IRQHandler(void) __attribute__((weak));

namespace corvid_sim {

namespace {
constexpr unsigned kTim5Exception = sim::kFirstDeviceException + 48;

uint64_t cycle_ns(const SimTimer& t) {
    return (uint64_t)t.config.prescaler * t.config.period * 1'000'000'000ULL / sim::kCoreClockHz;
}
} // namespace

SimTimers& timers() {
    static SimTimers instance;
    return instance;
}

SimTimer& SimTimers::timer(TarnHalTim tim) {
    tarn_check(tim == TarnHalTim5 || tim == TarnHalTim8);
    return tim == TarnHalTim5 ? tim5_ : tim8_;
}

uint64_t SimTimers::scan_line_ns() const {
    return tim5_.running ? cycle_ns(tim5_) : 0;
}

uint64_t SimTimers::next_scan_update(uint64_t time_ns) const {
    uint64_t line = scan_line_ns();
    tarn_check(line != 0);
    if(time_ns <= tim5_.started_ns) return tim5_.started_ns + line;
    uint64_t lines = (time_ns - tim5_.started_ns + line - 1) / line;
    return tim5_.started_ns + lines * line;
}

uint64_t SimTimers::grey_clock_pulses(uint64_t now_ns) const {
    if(!tim5_.running || !tim8_.clocked || !tim8_.config.slave_trigger_tim5 || now_ns <= tim5_.started_ns) return 0;
    uint64_t lines = (now_ns - tim5_.started_ns) / scan_line_ns();
    return lines * (tim8_.config.repetition + 1);
}

void SimTimers::arm_compare(TarnHalTim tim, uint32_t channel) {
    SimTimer& t = timer(tim);
    if(!t.running || !t.compare_interrupt[channel - 1]) return;
    uint64_t cycle = cycle_ns(t);
    uint64_t offset =
        (uint64_t)t.config.prescaler * t.outputs[channel - 1].compare * 1'000'000'000ULL / sim::kCoreClockHz;
    uint64_t now = sim::now_ns();
    uint64_t elapsed = now > t.started_ns ? now - t.started_ns : 0;
    uint64_t at = t.started_ns + (elapsed / cycle) * cycle + offset;
    if(at <= now) at += cycle;
    uint64_t generation = t.generation;
    sim::schedule_at(at, [this, tim, channel, generation] {
        SimTimer& timer_now = timer(tim);
        if(timer_now.generation != generation || !timer_now.running) return;
        timer_now.compare_flag[channel - 1] = true;
        if(timer_now.compare_interrupt[channel - 1] && timer_now.irq_enabled && tim == TarnHalTim5) {
            sim::irq_set_pending(kTim5Exception);
        }
    });
}

void SimTimers::reset() {
    tim5_ = SimTimer{};
    tim8_ = SimTimer{};
}

} // namespace corvid_sim

using corvid_sim::timers;

extern "C" void tarn_hal_tim_init(TarnHalTim tim, const TarnHalTimConfig* config) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_tim_init(tim, config);
    tarn_check(config != nullptr && config->prescaler >= 1 && config->period >= 1);
    corvid_sim::SimTimer& t = timers().timer(tim);
    tarn_check(!t.clocked);
    uint64_t generation = t.generation + 1;
    t = corvid_sim::SimTimer{};
    t.generation = generation;
    t.clocked = true;
    t.config = *config;
}

extern "C" void tarn_hal_tim_output_init(TarnHalTim tim, const TarnHalTimOutput* output) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_tim_output_init(tim, output);
    tarn_check(output != nullptr && output->channel >= 1 && output->channel <= 4);
    corvid_sim::SimTimer& t = timers().timer(tim);
    tarn_check(t.clocked);
    t.outputs[output->channel - 1] = *output;
    if(output->pin != nullptr) {
        GpioAltFn alt = tim == TarnHalTim5 ? GpioAltFn2TIM5 : GpioAltFn3TIM8;
        tarn_hal_gpio_init_ex(output->pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, alt);
    }
}

extern "C" void tarn_hal_tim_start(TarnHalTim tim) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_tim_start(tim);
    corvid_sim::SimTimer& t = timers().timer(tim);
    tarn_check(t.clocked);
    t.running = true;
    t.started_ns = sim::now_ns();
}

extern "C" void tarn_hal_tim_deinit(TarnHalTim tim) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_tim_deinit(tim);
    corvid_sim::SimTimer& t = timers().timer(tim);
    for(const TarnHalTimOutput& output : t.outputs) {
        if(output.pin != nullptr) tarn_hal_gpio_init_simple(output.pin, GpioModeInput);
    }
    uint64_t generation = t.generation + 1;
    t = corvid_sim::SimTimer{};
    t.generation = generation;
    if(tim == TarnHalTim5) {
        sim::HostAllocScope host;
        sim::irq_disable(corvid_sim::kTim5Exception);
        sim::irq_clear_pending(corvid_sim::kTim5Exception);
    }
}

extern "C" void tarn_hal_tim_interrupt_enable(TarnHalTim tim, uint8_t nvic_priority) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_tim_interrupt_enable(tim, nvic_priority);
    tarn_check(tim == TarnHalTim5 && TIM5_IRQHandler != nullptr);
    corvid_sim::SimTimer& t = timers().timer(tim);
    t.irq_enabled = true;
    sim::HostAllocScope host;
    sim::irq_set_handler(corvid_sim::kTim5Exception, [] { TIM5_IRQHandler(); });
    sim::irq_set_priority(corvid_sim::kTim5Exception, nvic_priority);
    sim::irq_enable(corvid_sim::kTim5Exception);
}

extern "C" void tarn_hal_tim_compare_clear_flag(TarnHalTim tim, uint32_t channel) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_tim_compare_clear_flag(tim, channel);
    tarn_check(channel >= 1 && channel <= 4);
    timers().timer(tim).compare_flag[channel - 1] = false;
}

extern "C" bool tarn_hal_tim_compare_is_flag_set(TarnHalTim tim, uint32_t channel) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_tim_compare_is_flag_set(tim, channel);
    tarn_check(channel >= 1 && channel <= 4);
    return timers().timer(tim).compare_flag[channel - 1];
}

extern "C" void tarn_hal_tim_compare_set_interrupt(TarnHalTim tim, uint32_t channel, bool enabled) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_tim_compare_set_interrupt(tim, channel, enabled);
    tarn_check(channel >= 1 && channel <= 4);
    corvid_sim::SimTimer& t = timers().timer(tim);
    bool was = t.compare_interrupt[channel - 1];
    t.compare_interrupt[channel - 1] = enabled;
    if(enabled && !was) {
        sim::HostAllocScope host;
        timers().arm_compare(tim, channel);
    }
}

extern "C" bool tarn_hal_tim_compare_is_interrupt_enabled(TarnHalTim tim, uint32_t channel) {
    if(corvid_sim::chip_drivers().front_display) return tarn_hal_chip_tim_compare_is_interrupt_enabled(tim, channel);
    tarn_check(channel >= 1 && channel <= 4);
    return timers().timer(tim).compare_interrupt[channel - 1];
}
