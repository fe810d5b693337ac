/*
 * The pin facade on the simulated board: ports in memory (sim_gpio.h), external
 * lines on the simulated NVIC (EXTI0..EXTI15 are device interrupts 11..26). With the
 * chip drivers selected (corvid_sim::chip_drivers().pins) every call goes to the
 * chip's pin driver over the GPIO, EXTI and NVIC register models, which work on
 * these same pins and lines.
 */
#include "sim_gpio.h"

#include <tarn_hal_gpio_ports.h>

#include <tarn_hal/tarn_hal_gpio.h>

#include <chip_drivers.h>
#include <sim_kernel.h>
#include <sim_register_models.h>
#include <tarn/core/check.h>
#include <tarn/core/critical.h>

namespace corvid_sim {

namespace {
constexpr unsigned kExtiFirstIrq = 11;
constexpr uint8_t kExtiPriority = 10;

// Ports are named by their register blocks' addresses, as on the chip.
bool port_valid(const TarnHalGpioPort* port) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(port);
    const uintptr_t first = reinterpret_cast<uintptr_t>(TARN_HAL_GPIOA);
    return address >= first && (address - first) % TARN_HAL_GPIO_PORT_STRIDE == 0 &&
           (address - first) / TARN_HAL_GPIO_PORT_STRIDE < TARN_HAL_GPIO_PORT_COUNT;
}

unsigned port_index(const TarnHalGpioPort* port) {
    return (unsigned)((reinterpret_cast<uintptr_t>(port) - reinterpret_cast<uintptr_t>(TARN_HAL_GPIOA)) /
                      TARN_HAL_GPIO_PORT_STRIDE);
}

bool valid(const GpioPin* gpio) {
    if(gpio == nullptr || !port_valid(gpio->port)) return false;
    return gpio->pin != 0 && (gpio->pin & (gpio->pin - 1)) == 0;
}

unsigned pin_number(uint16_t mask) {
    return (unsigned)__builtin_ctz(mask);
}

bool is_output(GpioMode mode) {
    return mode == GpioModeOutputPushPull || mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionPushPull ||
           mode == GpioModeAltFunctionOpenDrain;
}

void exti_dispatch(unsigned number) {
    SimGpio::Line& line = gpio().line(number);
    if(line.pending_rising) {
        if(line.callback != nullptr) line.callback(line.context);
        line.pending_rising = false;
    }
    if(line.pending_falling) {
        if(line.callback != nullptr) line.callback(line.context);
        line.pending_falling = false;
    }
}
} // namespace

PinId pin_id(const GpioPin& pin) {
    return PinId{(char)('A' + port_index(pin.port)), pin_number(pin.pin)};
}

SimGpio& gpio() {
    static SimGpio instance;
    return instance;
}

SimGpio::Pin& SimGpio::pin(PinId id) {
    tarn_check(id.port >= 'A' && id.port <= 'J' && id.number < 16);
    return pins_[id.port - 'A'][id.number];
}

SimGpio::Line& SimGpio::line(unsigned number) {
    return lines_[number & 15];
}

GpioMode SimGpio::mode(PinId id) const {
    return const_cast<SimGpio*>(this)->pin(id).mode;
}

PinOutput SimGpio::output(PinId id) const {
    const Pin& p = const_cast<SimGpio*>(this)->pin(id);
    // Open drain drives only the low level.
    bool driven = is_output(p.mode) &&
                  !((p.mode == GpioModeOutputOpenDrain || p.mode == GpioModeAltFunctionOpenDrain) && p.latch);
    return PinOutput{driven, p.latch};
}

bool SimGpio::level(PinId id) const {
    const Pin& p = const_cast<SimGpio*>(this)->pin(id);
    PinOutput out = output(id);
    if(out.driven) return out.level;
    if(p.outside) return *p.outside;
    return p.pull != GpioPullDown;
}

void SimGpio::set_listener(PinId id, std::function<void(PinOutput)> listener) {
    pin(id).listener = std::move(listener);
}

void SimGpio::notify(PinId id) {
    Pin& p = pin(id);
    if(!p.listener) return;
    sim::HostAllocScope host;
    p.listener(output(id));
}

void SimGpio::drive(PinId id, std::optional<bool> value) {
    bool before = level(id);
    pin(id).outside = value;
    bool after = level(id);
    Line& l = line(id.number);
    if(before == after || l.port != (unsigned)(id.port - 'A') || !l.unmasked) return;
    if(after && l.rising) l.pending_rising = true;
    if(!after && l.falling) l.pending_falling = true;
    if(l.pending_rising || l.pending_falling)
        sim::irq_set_pending(sim::kFirstDeviceException + kExtiFirstIrq + id.number);
}

void SimGpio::reset() {
    for(auto& port : pins_) {
        for(auto& p : port) {
            p.mode = GpioModeAnalog;
            p.pull = GpioPullNo;
            p.latch = false;
            p.outside.reset();
        }
    }
    for(auto& l : lines_) l = Line{};
}

} // namespace corvid_sim

using corvid_sim::gpio;
using corvid_sim::pin_id;

namespace {
bool chip() {
    return corvid_sim::chip_drivers().pins;
}
} // namespace

extern "C" void tarn_hal_gpio_init_ex(
    const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    if(chip()) return tarn_hal_chip_gpio_init_ex(pin, mode, pull, speed, alt_fn);
    (void)speed;
    (void)alt_fn;
    if(!corvid_sim::valid(pin)) tarn_crash("Invalid argument");
    tarn_check(mode <= GpioModeEventRiseFall);
    tarn_check(pull <= GpioPullDown);
    corvid_sim::PinId id = pin_id(*pin);
    TARN_CRITICAL_ENTER();
    corvid_sim::SimGpio::Pin& p = gpio().pin(id);
    corvid_sim::SimGpio::Line& line = gpio().line(id.number);
    p.pull = pull;
    if(mode >= GpioModeInterruptRise) {
        p.mode = GpioModeInput;
        line.port = corvid_sim::port_index(pin->port);
        line.rising = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall || mode == GpioModeEventRise ||
                      mode == GpioModeEventRiseFall;
        line.falling = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                       mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
    } else {
        if(line.port == corvid_sim::port_index(pin->port) && line.unmasked) {
            line.unmasked = false;
            line.pending_rising = line.pending_falling = false;
            line.rising = line.falling = false;
        }
        p.mode = mode;
    }
    TARN_CRITICAL_EXIT();
    gpio().notify(id);
}

extern "C" void tarn_hal_gpio_init(const GpioPin* gpio_pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    if(chip()) return tarn_hal_chip_gpio_init(gpio_pin, mode, pull, speed);
    tarn_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    tarn_hal_gpio_init_ex(gpio_pin, mode, pull, speed, GpioAltFnUnused);
}

extern "C" void tarn_hal_gpio_init_simple(const GpioPin* gpio_pin, GpioMode mode) {
    if(chip()) return tarn_hal_chip_gpio_init_simple(gpio_pin, mode);
    tarn_hal_gpio_init(gpio_pin, mode, GpioPullNo, GpioSpeedLow);
}

extern "C" void tarn_hal_gpio_write(const GpioPin* gpio_pin, bool state) {
    if(chip()) return tarn_hal_chip_gpio_write(gpio_pin, state);
    if(!corvid_sim::valid(gpio_pin)) tarn_crash("Invalid argument");
    corvid_sim::PinId id = pin_id(*gpio_pin);
    gpio().pin(id).latch = state;
    gpio().notify(id);
}

extern "C" bool tarn_hal_gpio_read(const GpioPin* gpio_pin) {
    if(chip()) return tarn_hal_chip_gpio_read(gpio_pin);
    if(!corvid_sim::valid(gpio_pin)) tarn_crash("Invalid argument");
    return gpio().level(pin_id(*gpio_pin));
}

extern "C" uint8_t tarn_hal_gpio_get_pin_num(const GpioPin* gpio_pin) {
    if(chip()) return tarn_hal_chip_gpio_get_pin_num(gpio_pin);
    tarn_check(gpio_pin != nullptr);
    return (uint8_t)corvid_sim::pin_number(gpio_pin->pin);
}

extern "C" void tarn_hal_gpio_add_int_callback(const GpioPin* gpio_pin, GpioExtiCallback cb, void* ctx) {
    if(chip()) return tarn_hal_chip_gpio_add_int_callback(gpio_pin, cb, ctx);
    tarn_check(gpio_pin != nullptr && cb != nullptr);
    unsigned number = corvid_sim::pin_number(gpio_pin->pin);
    TARN_CRITICAL_ENTER();
    corvid_sim::SimGpio::Line& line = gpio().line(number);
    tarn_check(line.callback == nullptr);
    line.callback = cb;
    line.context = ctx;
    line.unmasked = true;
    unsigned exception = sim::kFirstDeviceException + corvid_sim::kExtiFirstIrq + number;
    sim::HostAllocScope host;
    sim::irq_set_handler(exception, [number] { corvid_sim::exti_dispatch(number); });
    sim::irq_set_priority(exception, corvid_sim::kExtiPriority);
    sim::irq_enable(exception);
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_gpio_enable_int_callback(const GpioPin* gpio_pin) {
    if(chip()) return tarn_hal_chip_gpio_enable_int_callback(gpio_pin);
    tarn_check(gpio_pin != nullptr);
    TARN_CRITICAL_ENTER();
    gpio().line(corvid_sim::pin_number(gpio_pin->pin)).unmasked = true;
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_gpio_disable_int_callback(const GpioPin* gpio_pin) {
    if(chip()) return tarn_hal_chip_gpio_disable_int_callback(gpio_pin);
    tarn_check(gpio_pin != nullptr);
    TARN_CRITICAL_ENTER();
    gpio().line(corvid_sim::pin_number(gpio_pin->pin)).unmasked = false;
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_nvic_enable(uint32_t irqn) {
    if(chip()) return tarn_hal_chip_nvic_enable(irqn);
    const unsigned exception = sim::kFirstDeviceException + irqn;
    tarn_check(exception < sim::kExceptionCount);
    sim::irq_set_priority(exception, corvid_sim::kExtiPriority);
    sim::irq_enable(exception);
}

// The simulated ports are always clocked; the external lines are enabled as callbacks arrive.
extern "C" void tarn_hal_resources_init_early(void) {
    if(chip()) tarn_hal_chip_resources_init_early();
}

extern "C" void tarn_hal_resources_deinit_early(void) {
    if(chip()) tarn_hal_chip_resources_deinit_early();
}
