#include "sim_usart_model.h"

#include <corvid_sim/board.h>
#include <sim_kernel.h>
#include <sim_serial.h>
#include <tarn_hal_serial_baud.h>
#include <u5_usart.h>

#include <cmath>

namespace corvid_sim {

namespace {

using namespace u5::usart;

constexpr size_t kFifoDepth = 8;
constexpr uint32_t kKernelClockHz = sim::kCoreClockHz; // the system clock the drivers select

struct PortWindow {
    uintptr_t base;
    unsigned irq;
};
const PortWindow kPorts[TarnHalSerialIdMax] = {
    {u5::kUsart1, 61},
    {u5::kUsart2, 62},
    {u5::kUsart3, 63},
    {u5::kUart4, 64},
    {u5::kUart5, 65},
    {u5::kUsart6, 126},
};

class Window : public MmioDevice {
public:
    void set(TarnHalSerialId id) { id_ = id; }
    uint64_t read(uint32_t offset, unsigned) override { return usart_model().read_register(id_, offset); }
    void write(uint32_t offset, uint64_t value, unsigned) override {
        usart_model().write_register(id_, offset, (uint32_t)value);
    }

private:
    TarnHalSerialId id_ = TarnHalSerialIdUsart1;
};

bool console_untimed(TarnHalSerialId id) {
    return id == TarnHalSerialIdUsart6 && !serial().console_timed();
}

} // namespace

void UsartModel::attach(MmioBus& bus) {
    static Window windows[TarnHalSerialIdMax];
    for(unsigned id = 0; id < TarnHalSerialIdMax; id++) {
        windows[id].set((TarnHalSerialId)id);
        bus.attach((uint32_t)kPorts[id].base, 0x400, &windows[id]);
    }
}

void UsartModel::reset() {
    for(Port& port : ports_) port = Port{};
}

double UsartModel::rate(TarnHalSerialId id) const {
    const Port& port = ports_[id];
    TarnHalSerialDivider divider = {};
    divider.over8 = (port.cr1 & CR1_OVER8) != 0;
    divider.prescaler_index = (uint8_t)(port.presc & 0xFU);
    divider.brr = port.brr & 0xFFFFU;
    if(divider.brr == 0) return 0;
    const double p = (double)kKernelClockHz / tarn_hal_serial_prescaler_divisor(divider.prescaler_index);
    if(divider.over8) {
        const uint32_t u = (divider.brr & 0xFFF0U) | ((divider.brr << 1) & 0xFU);
        return u == 0 ? 0 : 2.0 * p / u;
    }
    return p / divider.brr;
}

SerialFormat UsartModel::format(const Port& port) const {
    SerialFormat f;
    // M1:M0 = 00 8 bits, 01 9 bits, 10 7 bits (parity included).
    f.word_bits = (port.cr1 & CR1_M1) ? 7 : (port.cr1 & CR1_M0) ? 9 : 8;
    f.parity = !(port.cr1 & CR1_PCE) ? TarnHalSerialConfigParityNone
               : (port.cr1 & CR1_PS) ? TarnHalSerialConfigParityOdd
                                     : TarnHalSerialConfigParityEven;
    const uint32_t stop = (port.cr2 & CR2_STOP_MASK) >> CR2_STOP_SHIFT;
    f.stop_bits = (stop == 2 || stop == 3) ? 2 : 1;
    return f;
}

void UsartModel::update_receiver(TarnHalSerialId id) {
    const Port& port = ports_[id];
    SerialLine& line = serial().from_peer(id);
    const double r = rate(id);
    if(r > 0) line.set_receiver_rate(r);
    line.set_receiver_format(format(port));
    line.set_receiver_enabled((port.cr1 & CR1_UE) && (port.cr1 & CR1_RE) && r > 0);
}

void UsartModel::update_interrupt(TarnHalSerialId id) {
    const Port& port = ports_[id];
    const bool wanted = ((port.cr1 & CR1_RXFNEIE) && (!port.rx.empty() || port.ore)) ||
                        ((port.cr3 & CR3_EIE) && (port.fe || port.ore)) || ((port.cr1 & CR1_PEIE) && port.pe);
    if(wanted) sim::irq_set_pending(sim::kFirstDeviceException + kPorts[id].irq);
}

void UsartModel::receive(TarnHalSerialId id, SerialChar c) {
    Port& port = ports_[id];
    if(port.rx.size() == kFifoDepth) {
        port.ore = true;
    } else {
        port.rx.push_back(c);
        if(c.frame_error) port.fe = true;
        if(c.parity_error) port.pe = true;
    }
    update_interrupt(id);
}

void UsartModel::start_auto_baud(TarnHalSerialId id) {
    Port& port = ports_[id];
    port.abrf = false;
    port.abre = false;
    const auto mode = (TarnHalSerialAutoBaudRateMode)((port.cr2 & CR2_ABRMODE_MASK) >> 21);
    serial().from_peer(id).arm_auto_baud(mode, [this, id](std::optional<double> measured) {
        Port& p = ports_[id];
        p.abrf = true;
        if(!measured) {
            p.abre = true;
            return;
        }
        // The hardware writes the divider it measured, at the current prescaler.
        const double kernel = (double)kKernelClockHz / tarn_hal_serial_prescaler_divisor((uint8_t)(p.presc & 0xFU));
        const long brr = std::lround(kernel / *measured);
        if(brr < 16 || brr > 0xFFFF) {
            p.abre = true;
            return;
        }
        p.cr1 &= ~CR1_OVER8;
        p.brr = (uint32_t)brr;
        update_receiver(id);
    });
}

uint32_t UsartModel::read_register(TarnHalSerialId id, uint32_t offset) {
    Port& port = ports_[id];
    const bool enabled = port.cr1 & CR1_UE;
    switch(offset) {
    case 0x00:
        return port.cr1;
    case 0x04:
        return port.cr2;
    case 0x08:
        return port.cr3;
    case 0x0C:
        return port.brr;
    case 0x2C:
        return port.presc;
    case 0x1C: {
        SerialLine& line = serial().to_peer(id);
        const bool sending = enabled && (port.cr1 & CR1_TE);
        const size_t waiting = sending ? (console_untimed(id) ? 0 : line.waiting()) : port.stuck;
        uint32_t isr = 0;
        if(port.pe) isr |= ISR_PE;
        if(port.fe) isr |= ISR_FE;
        if(port.ore) isr |= ISR_ORE;
        if(!port.rx.empty()) isr |= ISR_RXFNE;
        if(waiting < kFifoDepth) isr |= ISR_TXFNF;
        if(waiting == 0) isr |= ISR_TXFE;
        if(waiting == 0 && (!sending || console_untimed(id) || sim::now_ns() >= line.idle_at())) isr |= ISR_TC;
        if(port.abre) isr |= ISR_ABRE;
        if(port.abrf) isr |= ISR_ABRF;
        if(enabled && (port.cr1 & CR1_TE)) isr |= ISR_TEACK;
        if(enabled && (port.cr1 & CR1_RE)) isr |= ISR_REACK;
        return isr;
    }
    case 0x24: {
        if(port.rx.empty()) return 0;
        const SerialChar c = port.rx.front();
        port.rx.pop_front();
        update_interrupt(id);
        return c.data;
    }
    default:
        return 0;
    }
}

void UsartModel::write_register(TarnHalSerialId id, uint32_t offset, uint32_t value) {
    Port& port = ports_[id];
    switch(offset) {
    case 0x00:
        port.cr1 = value;
        update_receiver(id);
        update_interrupt(id);
        return;
    case 0x04: {
        const bool arm = (value & CR2_ABREN) && !(port.cr2 & CR2_ABREN);
        port.cr2 = value;
        if(!(value & CR2_ABREN)) serial().from_peer(id).disarm_auto_baud();
        update_receiver(id);
        if(arm) start_auto_baud(id);
        return;
    }
    case 0x08:
        port.cr3 = value;
        update_interrupt(id);
        return;
    case 0x0C:
        port.brr = value & 0xFFFFU;
        update_receiver(id);
        return;
    case 0x2C:
        port.presc = value & 0xFU;
        update_receiver(id);
        return;
    case 0x18: // RQR
        if(value & RQR_TXFRQ) {
            serial().to_peer(id).drop_waiting();
            port.stuck = 0;
        }
        if(value & RQR_RXFRQ) port.rx.clear();
        return;
    case 0x20: // ICR
        if(value & ICR_PECF) port.pe = false;
        if(value & ICR_FECF) port.fe = false;
        if(value & ICR_ORECF) port.ore = false;
        return;
    case 0x28: { // TDR
        const uint8_t byte = (uint8_t)value;
        board().serial_transmit(id, &byte, 1);
        if(!(port.cr1 & CR1_UE) || !(port.cr1 & CR1_TE)) {
            port.stuck++;
            return;
        }
        if(console_untimed(id)) return; // the console takes the log without line time
        serial().to_peer(id).send(byte, rate(id), format(port));
        return;
    }
    default:
        return;
    }
}

UsartModel& usart_model() {
    static UsartModel model;
    return model;
}

} // namespace corvid_sim
