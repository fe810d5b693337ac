/*
 * The matrix supply line on the simulated board. The system drives the pin; the
 * supply's fault model can hold the line low against it, and every change of the
 * line's level is an edge on external line 12, as the chip's input buffer sees it.
 */
#include "sim_peripherals.h"

#include <tarn_hal/tarn_hal_display.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <sim_gpio.h>
#include <sim_kernel.h>
#include <tarn/core/check.h>

namespace corvid_sim {

namespace {
constexpr unsigned kExtiFirstIrq = 11;

bool latch() {
    return gpio().output(pin_id(gpio_front_display_power_en)).level;
}
} // namespace

MatrixSupply& matrix_supply() {
    static MatrixSupply instance;
    return instance;
}

bool MatrixSupply::level() const {
    return latch() && !fault_;
}

void MatrixSupply::set_fault(bool fault) {
    fault_ = fault;
    update();
}

void MatrixSupply::update() {
    bool now = level();
    if(now == last_level_) return;
    last_level_ = now;
    if(listener_) {
        sim::HostAllocScope host;
        listener_(now);
    }
    PinId id = pin_id(gpio_front_display_power_en);
    SimGpio::Line& line = gpio().line(id.number);
    if(line.port != (unsigned)(id.port - 'A') || !line.unmasked) return;
    if(now && line.rising) line.pending_rising = true;
    if(!now && line.falling) line.pending_falling = true;
    if(line.pending_rising || line.pending_falling) {
        sim::irq_set_pending(sim::kFirstDeviceException + kExtiFirstIrq + id.number);
    }
}

void MatrixSupply::reset() {
    fault_ = false;
    last_level_ = false;
}

} // namespace corvid_sim

extern "C" void tarn_hal_display_power_pin_init(void) {
    tarn_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    tarn_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
    corvid_sim::matrix_supply().update();
}

extern "C" void tarn_hal_display_power_enable(void) {
    tarn_hal_gpio_write(&gpio_front_display_power_en, true);
    corvid_sim::matrix_supply().update();
}

extern "C" void tarn_hal_display_power_disable(void) {
    tarn_hal_gpio_write(&gpio_front_display_power_en, false);
    corvid_sim::matrix_supply().update();
}

extern "C" bool tarn_hal_display_power_pin_read(void) {
    return corvid_sim::matrix_supply().level();
}

extern "C" void tarn_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    tarn_hal_gpio_add_int_callback(&gpio_front_display_power_en, callback, context);
}

extern "C" void tarn_hal_display_power_pin_interrupt_enable(void) {
    tarn_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

extern "C" void tarn_hal_display_power_pin_interrupt_disable(void) {
    tarn_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}
