/*
 * General-purpose pins and their external lines. One EXTI line per pin number,
 * shared by the ports: the line is routed to one port at a time and has one
 * callback. Port, line and NVIC registers are shared with interrupt code, so every
 * change happens in a critical section.
 */
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_gpio.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <u5_gpio.h>
#include <u5_pwr.h>

namespace {

constexpr uint8_t kExtiPriority = 10;
constexpr unsigned kNvicPriorityBits = 4;

struct GpioInterrupt {
    GpioExtiCallback callback;
    void* context;
};
GpioInterrupt gpio_interrupt[16];

// The port's index (A = 0) from its register block, or -1.
int port_index(const GpioPin* gpio) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(gpio->port);
    if(address < u5::kGpioA || (address - u5::kGpioA) % u5::kGpioStride != 0) return -1;
    const uintptr_t index = (address - u5::kGpioA) / u5::kGpioStride;
    return index < u5::kGpioPorts ? (int)index : -1;
}

unsigned pin_number(uint16_t mask) {
    return (unsigned)__builtin_ctz(mask);
}

u5::Gpio* checked_port(const GpioPin* gpio, int* index_out, unsigned* number_out) {
    if(gpio == nullptr) tarn_crash("Invalid argument");
    const int index = port_index(gpio);
    if(index < 0 || gpio->pin == 0 || (gpio->pin & (gpio->pin - 1U)) != 0) tarn_crash("Invalid argument");
    if(index_out) *index_out = index;
    if(number_out) *number_out = pin_number(gpio->pin);
    return U5_GPIO((unsigned)index);
}

bool rising(GpioMode mode) {
    return mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall || mode == GpioModeEventRise ||
           mode == GpioModeEventRiseFall;
}

bool falling(GpioMode mode) {
    return mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall || mode == GpioModeEventFall ||
           mode == GpioModeEventRiseFall;
}

// The power controller's standby pull registers of a port (PUCRx, PDCRx).
u5::Reg& standby_pull(unsigned port, bool up) {
    return *u5::block<u5::Reg>(u5::kPwr + 0x50U + port * 8U + (up ? 0U : 4U));
}

uint8_t exti_port(unsigned line) {
    return (uint8_t)((U5_EXTI->EXTICR[line / 4] >> ((line % 4) * 8)) & 0xFFU);
}

void exti_dispatch(unsigned line) {
    const uint32_t bit = 1U << line;
    if(U5_EXTI->RPR1 & bit) {
        if(gpio_interrupt[line].callback != nullptr) gpio_interrupt[line].callback(gpio_interrupt[line].context);
        U5_EXTI->RPR1 = bit;
    }
    if(U5_EXTI->FPR1 & bit) {
        if(gpio_interrupt[line].callback != nullptr) gpio_interrupt[line].callback(gpio_interrupt[line].context);
        U5_EXTI->FPR1 = bit;
    }
}

} // namespace

extern "C" void tarn_hal_gpio_init_ex(
    const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    int index = 0;
    unsigned n = 0;
    u5::Gpio* port = checked_port(gpio, &index, &n);
    const uint32_t bit = 1U << n;
    const uint32_t two_bits = 3U << (n * 2);
    TARN_CRITICAL_ENTER();
    if((unsigned)speed <= GpioSpeedVeryHigh) port->OSPEEDR.modify(two_bits, (uint32_t)speed << (n * 2));

    if(pull == GpioPullUp) {
        port->PUPDR.modify(two_bits, 1U << (n * 2));
        standby_pull((unsigned)index, true) |= bit;
        standby_pull((unsigned)index, false) &= ~bit;
    } else if(pull == GpioPullDown) {
        port->PUPDR.modify(two_bits, 2U << (n * 2));
        standby_pull((unsigned)index, false) |= bit;
        standby_pull((unsigned)index, true) &= ~bit;
    } else {
        tarn_check(pull == GpioPullNo);
        port->PUPDR.modify(two_bits, 0);
        standby_pull((unsigned)index, true) &= ~bit;
        standby_pull((unsigned)index, false) &= ~bit;
    }

    if(mode >= GpioModeInterruptRise) {
        tarn_check(mode <= GpioModeEventRiseFall);
        port->MODER.modify(two_bits, 0); // input
        U5_EXTI->EXTICR[n / 4].modify(0xFFU << ((n % 4) * 8), (uint32_t)index << ((n % 4) * 8));
        if(rising(mode))
            U5_EXTI->RTSR1 |= bit;
        else
            U5_EXTI->RTSR1 &= ~bit;
        if(falling(mode))
            U5_EXTI->FTSR1 |= bit;
        else
            U5_EXTI->FTSR1 &= ~bit;
        if(mode >= GpioModeEventRise) U5_EXTI->EMR1 |= bit;
    } else {
        // Leaving interrupt mode: the line stops interrupting for this port.
        if(exti_port(n) == (uint8_t)index && (U5_EXTI->IMR1 & bit)) {
            U5_EXTI->IMR1 &= ~bit;
            U5_EXTI->RPR1 = bit;
            U5_EXTI->FPR1 = bit;
            U5_EXTI->RTSR1 &= ~bit;
            U5_EXTI->FTSR1 &= ~bit;
        }
        if(mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain) {
            const unsigned shift = (n % 8) * 4;
            port->AFR[n / 8].modify(0xFU << shift, ((uint32_t)alt_fn & 0xFU) << shift);
        }
        if(mode != GpioModeInput && mode != GpioModeAnalog) {
            const bool open_drain = mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain;
            port->OTYPER.modify(bit, open_drain ? bit : 0);
        }
        uint32_t moder = 0;
        if(mode == GpioModeOutputPushPull || mode == GpioModeOutputOpenDrain) moder = 1;
        if(mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain) moder = 2;
        if(mode == GpioModeAnalog) moder = 3;
        port->MODER.modify(two_bits, moder << (n * 2));
    }
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    tarn_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    tarn_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

extern "C" void tarn_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    tarn_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

extern "C" void tarn_hal_gpio_write(const GpioPin* gpio, bool state) {
    u5::Gpio* port = checked_port(gpio, nullptr, nullptr);
    // BSRR sets or resets in one store: no read-modify-write to race with.
    port->BSRR = state ? gpio->pin : ((uint32_t)gpio->pin << 16);
}

extern "C" bool tarn_hal_gpio_read(const GpioPin* gpio) {
    u5::Gpio* port = checked_port(gpio, nullptr, nullptr);
    return (port->IDR & gpio->pin) != 0;
}

extern "C" uint8_t tarn_hal_gpio_get_pin_num(const GpioPin* gpio) {
    tarn_check(gpio != nullptr);
    return (uint8_t)pin_number(gpio->pin);
}

extern "C" void tarn_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    tarn_check(gpio != nullptr && cb != nullptr);
    const unsigned n = pin_number(gpio->pin);
    TARN_CRITICAL_ENTER();
    tarn_check(gpio_interrupt[n].callback == nullptr);
    gpio_interrupt[n].callback = cb;
    gpio_interrupt[n].context = ctx;
    U5_EXTI->IMR1 |= 1U << n;
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    tarn_check(gpio != nullptr);
    TARN_CRITICAL_ENTER();
    U5_EXTI->IMR1 |= 1U << pin_number(gpio->pin);
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    tarn_check(gpio != nullptr);
    TARN_CRITICAL_ENTER();
    U5_EXTI->IMR1 &= ~(1U << pin_number(gpio->pin));
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_nvic_enable(uint32_t irqn) {
    // Four priority bits in the high nibble; with them all preemption, subpriority is 0.
    u5::write8(u5::kNvicIpr + irqn, (uint8_t)(kExtiPriority << (8U - kNvicPriorityBits)));
    U5_NVIC->ICPR[irqn / 32] = 1U << (irqn % 32);
    U5_NVIC->ISER[irqn / 32] = 1U << (irqn % 32);
}

extern "C" void tarn_hal_resources_init_early(void) {
    for(unsigned bus = TarnHalBusGPIOA; bus <= TarnHalBusGPIOJ; bus++) tarn_hal_bus_enable((TarnHalBus)bus);
    for(unsigned line = 0; line < 16; line++) tarn_hal_nvic_enable(u5::kExtiFirstIrq + line);
}

extern "C" void tarn_hal_resources_deinit_early(void) {
    for(unsigned bus = TarnHalBusGPIOA; bus <= TarnHalBusGPIOJ; bus++) tarn_hal_bus_disable((TarnHalBus)bus);
}

#ifdef TARN_HAL_REGISTER_MODELS
// On the host the image boots many times in one process; the chip starts with zeroed memory.
extern "C" void tarn_hal_gpio_reset_state(void) {
    for(GpioInterrupt& entry : gpio_interrupt) entry = GpioInterrupt{};
}
#endif

#define TARN_HAL_EXTI_HANDLER(n)                                                                                       \
    extern "C" void EXTI##n##_IRQHandler(void) {                                                                       \
        exti_dispatch(n);                                                                                              \
    }
TARN_HAL_EXTI_HANDLER(0)
TARN_HAL_EXTI_HANDLER(1)
TARN_HAL_EXTI_HANDLER(2)
TARN_HAL_EXTI_HANDLER(3)
TARN_HAL_EXTI_HANDLER(4)
TARN_HAL_EXTI_HANDLER(5)
TARN_HAL_EXTI_HANDLER(6)
TARN_HAL_EXTI_HANDLER(7)
TARN_HAL_EXTI_HANDLER(8)
TARN_HAL_EXTI_HANDLER(9)
TARN_HAL_EXTI_HANDLER(10)
TARN_HAL_EXTI_HANDLER(11)
TARN_HAL_EXTI_HANDLER(12)
TARN_HAL_EXTI_HANDLER(13)
TARN_HAL_EXTI_HANDLER(14)
TARN_HAL_EXTI_HANDLER(15)
