#include "sim_gpio_model.h"

#include <chip_drivers.h>
#include <sim_gpio.h>
#include <sim_kernel.h>
#include <u5_gpio.h>
#include <u5_tim.h>

// The scan timer's vector: its user (the front display's scan) defines it.
extern "C" void TIM5_IRQHandler(void) __attribute__((weak));

namespace corvid_sim {

namespace {

constexpr uint32_t kMODER = 0x00, kOTYPER = 0x04, kOSPEEDR = 0x08, kPUPDR = 0x0C, kIDR = 0x10, kODR = 0x14,
                   kBSRR = 0x18, kAFRL = 0x20, kAFRH = 0x24, kBRR = 0x28;

// The chip driver's external-line vectors, by line.
void (*const kExtiVectors[16])(void) = {
    tarn_hal_chip_EXTI0_IRQHandler,
    tarn_hal_chip_EXTI1_IRQHandler,
    tarn_hal_chip_EXTI2_IRQHandler,
    tarn_hal_chip_EXTI3_IRQHandler,
    tarn_hal_chip_EXTI4_IRQHandler,
    tarn_hal_chip_EXTI5_IRQHandler,
    tarn_hal_chip_EXTI6_IRQHandler,
    tarn_hal_chip_EXTI7_IRQHandler,
    tarn_hal_chip_EXTI8_IRQHandler,
    tarn_hal_chip_EXTI9_IRQHandler,
    tarn_hal_chip_EXTI10_IRQHandler,
    tarn_hal_chip_EXTI11_IRQHandler,
    tarn_hal_chip_EXTI12_IRQHandler,
    tarn_hal_chip_EXTI13_IRQHandler,
    tarn_hal_chip_EXTI14_IRQHandler,
    tarn_hal_chip_EXTI15_IRQHandler,
};

void (*vector_of(unsigned irq))(void) {
    if(irq == u5::kTim5Irq) return TIM5_IRQHandler;
    if(irq >= u5::kExtiFirstIrq && irq < u5::kExtiFirstIrq + 16) return kExtiVectors[irq - u5::kExtiFirstIrq];
    return nullptr;
}

PinId pin(unsigned port, unsigned number) {
    return PinId{(char)('A' + port), number};
}

class PortWindow : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned) override {
        return gpio_model().read_port(offset / u5::kGpioStride, offset % u5::kGpioStride);
    }
    void write(uint32_t offset, uint64_t value, unsigned) override {
        gpio_model().write_port(offset / u5::kGpioStride, offset % u5::kGpioStride, (uint32_t)value);
    }
};

class ExtiWindow : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned) override { return gpio_model().read_exti(offset); }
    void write(uint32_t offset, uint64_t value, unsigned) override { gpio_model().write_exti(offset, (uint32_t)value); }
};

class NvicWindow : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned) override { return gpio_model().read_nvic(offset); }
    void write(uint32_t offset, uint64_t value, unsigned bytes) override {
        gpio_model().write_nvic(offset, value, bytes);
    }
};

} // namespace

void GpioModel::reset() {
    for(unsigned p = 0; p < 10; p++) {
        moder_[p] = 0xFFFFFFFFU; // analog
        otyper_[p] = ospeedr_[p] = pupdr_[p] = 0;
        afr_[p][0] = afr_[p][1] = 0;
    }
    emr_ = 0;
}

void GpioModel::attach(MmioBus& bus) {
    static PortWindow ports;
    static ExtiWindow exti;
    static NvicWindow nvic;
    bus.attach((uint32_t)u5::kGpioA, (uint32_t)(u5::kGpioStride * u5::kGpioPorts), &ports);
    bus.attach((uint32_t)u5::kExti, 0x400, &exti);
    bus.attach((uint32_t)u5::kNvic, 0x400, &nvic);
}

// The pin's mode and pull, from the port registers, into the board's pin.
void GpioModel::apply_pin(unsigned port, unsigned number) {
    SimGpio::Pin& p = gpio().pin(pin(port, number));
    const unsigned moder = (moder_[port] >> (number * 2)) & 3U;
    const bool open_drain = (otyper_[port] >> number) & 1U;
    const unsigned pull = (pupdr_[port] >> (number * 2)) & 3U;
    GpioMode mode = GpioModeAnalog;
    if(moder == 0) mode = GpioModeInput;
    if(moder == 1) mode = open_drain ? GpioModeOutputOpenDrain : GpioModeOutputPushPull;
    if(moder == 2) mode = open_drain ? GpioModeAltFunctionOpenDrain : GpioModeAltFunctionPushPull;
    const GpioPull new_pull = pull == 1 ? GpioPullUp : pull == 2 ? GpioPullDown : GpioPullNo;
    const bool changed = p.mode != mode || p.pull != new_pull;
    p.mode = mode;
    p.pull = new_pull;
    if(changed) gpio().notify(pin(port, number));
}

uint32_t GpioModel::read_port(unsigned port, uint32_t offset) {
    if(port >= u5::kGpioPorts) return 0;
    switch(offset) {
    case kMODER:
        return moder_[port];
    case kOTYPER:
        return otyper_[port];
    case kOSPEEDR:
        return ospeedr_[port];
    case kPUPDR:
        return pupdr_[port];
    case kIDR: {
        uint32_t value = 0;
        for(unsigned n = 0; n < 16; n++) {
            // An analog pin's input buffer is off: it reads 0.
            if(((moder_[port] >> (n * 2)) & 3U) != 3U && gpio().level(pin(port, n))) value |= 1U << n;
        }
        return value;
    }
    case kODR: {
        uint32_t value = 0;
        for(unsigned n = 0; n < 16; n++) {
            if(gpio().pin(pin(port, n)).latch) value |= 1U << n;
        }
        return value;
    }
    case kAFRL:
        return afr_[port][0];
    case kAFRH:
        return afr_[port][1];
    default:
        return 0;
    }
}

void GpioModel::write_port(unsigned port, uint32_t offset, uint32_t value) {
    if(port >= u5::kGpioPorts) return;
    auto set_latches = [&](uint32_t set, uint32_t clear) {
        for(unsigned n = 0; n < 16; n++) {
            const uint32_t bit = 1U << n;
            if(!((set | clear) & bit)) continue;
            SimGpio::Pin& p = gpio().pin(pin(port, n));
            const bool level = (set & bit) != 0; // set wins over reset in BSRR
            if(p.latch != level) {
                p.latch = level;
                gpio().notify(pin(port, n));
            }
        }
    };
    switch(offset) {
    case kMODER:
        moder_[port] = value;
        break;
    case kOTYPER:
        otyper_[port] = value & 0xFFFFU;
        break;
    case kOSPEEDR:
        ospeedr_[port] = value;
        return;
    case kPUPDR:
        pupdr_[port] = value;
        break;
    case kODR:
        set_latches(value & 0xFFFFU, ~value & 0xFFFFU);
        return;
    case kBSRR:
        set_latches(value & 0xFFFFU, (value >> 16) & ~value & 0xFFFFU);
        return;
    case kBRR:
        set_latches(0, value & 0xFFFFU);
        return;
    case kAFRL:
        afr_[port][0] = value;
        return;
    case kAFRH:
        afr_[port][1] = value;
        return;
    default:
        return;
    }
    for(unsigned n = 0; n < 16; n++) apply_pin(port, n);
}

uint32_t GpioModel::read_exti(uint32_t offset) {
    uint32_t value = 0;
    for(unsigned n = 0; n < 16; n++) {
        const SimGpio::Line& line = gpio().line(n);
        bool bit = false;
        switch(offset) {
        case 0x00:
            bit = line.rising;
            break;
        case 0x04:
            bit = line.falling;
            break;
        case 0x0C:
            bit = line.pending_rising;
            break;
        case 0x10:
            bit = line.pending_falling;
            break;
        case 0x80:
            bit = line.unmasked;
            break;
        default:
            break;
        }
        if(bit) value |= 1U << n;
    }
    if(offset >= 0x60 && offset < 0x70) {
        const unsigned first = (offset - 0x60) / 4 * 4;
        value = 0;
        for(unsigned i = 0; i < 4; i++) value |= (gpio().line(first + i).port & 0xFFU) << (i * 8);
    }
    if(offset == 0x84) value = emr_;
    return value;
}

void GpioModel::write_exti(uint32_t offset, uint32_t value) {
    if(offset >= 0x60 && offset < 0x70) {
        const unsigned first = (offset - 0x60) / 4 * 4;
        for(unsigned i = 0; i < 4; i++) gpio().line(first + i).port = (value >> (i * 8)) & 0xFFU;
        return;
    }
    if(offset == 0x84) {
        emr_ = value & 0xFFFFU;
        return;
    }
    for(unsigned n = 0; n < 16; n++) {
        SimGpio::Line& line = gpio().line(n);
        const bool bit = (value >> n) & 1U;
        switch(offset) {
        case 0x00:
            line.rising = bit;
            break;
        case 0x04:
            line.falling = bit;
            break;
        case 0x0C:
            if(bit) line.pending_rising = false; // write 1 to clear
            break;
        case 0x10:
            if(bit) line.pending_falling = false;
            break;
        case 0x80:
            line.unmasked = bit;
            break;
        default:
            break;
        }
    }
}

uint32_t GpioModel::read_nvic(uint32_t offset) {
    const unsigned group = (offset % 0x80) / 4;
    uint32_t value = 0;
    for(unsigned b = 0; b < 32; b++) {
        const unsigned exception = sim::kFirstDeviceException + group * 32 + b;
        if(exception >= sim::kExceptionCount) break;
        const bool bit = offset < 0x100 ? sim::irq_is_enabled(exception) : sim::irq_is_pending(exception);
        if(bit) value |= 1U << b;
    }
    return offset >= 0x300 ? 0 : value;
}

void GpioModel::write_nvic(uint32_t offset, uint64_t value, unsigned bytes) {
    if(offset >= 0x300) {
        // Priority bytes: four implemented bits in the high nibble.
        for(unsigned i = 0; i < bytes; i++) {
            const unsigned exception = sim::kFirstDeviceException + (offset - 0x300) + i;
            if(exception < sim::kExceptionCount)
                sim::irq_set_priority(exception, (uint8_t)((value >> (i * 8)) >> 4) & 0xFU);
        }
        return;
    }
    const unsigned group = (offset % 0x80) / 4;
    for(unsigned b = 0; b < 32; b++) {
        if(!((value >> b) & 1U)) continue;
        const unsigned irq = group * 32 + b;
        const unsigned exception = sim::kFirstDeviceException + irq;
        if(exception >= sim::kExceptionCount) break;
        switch(offset / 0x80) {
        case 0: // ISER
            if(auto vector = vector_of(irq)) sim::irq_set_handler(exception, vector);
            sim::irq_enable(exception);
            break;
        case 1: // ICER
            sim::irq_disable(exception);
            break;
        case 2: // ISPR
            sim::irq_set_pending(exception);
            break;
        case 3: // ICPR
            sim::irq_clear_pending(exception);
            break;
        default:
            break;
        }
    }
}

GpioModel& gpio_model() {
    static GpioModel model;
    return model;
}

} // namespace corvid_sim
