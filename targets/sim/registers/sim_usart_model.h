/**
 * @file sim_usart_model.h
 * The six USART/UART ports of the STM32U5 at register level, on the board's serial
 * lines (sim_serial.h): CR1-CR3, BRR and PRESC set the line rate and frame format the
 * port sends and samples with; TDR puts characters on the line to the peer (the 8-deep
 * transmit FIFO is the characters waiting on it); received characters fill an 8-deep
 * receive FIFO read through RDR, with framing, parity and overrun flags in ISR, cleared
 * through ICR; RQR flushes; automatic baud detection (ABREN, ABRMODE) measures the next
 * character on the line and writes BRR, or sets ABRE. The interrupt request (RXFNEIE,
 * EIE, PEIE) is a level on the simulated interrupt controller. Host only.
 */
#pragma once

#include "sim_mmio.h"

#include <sim_serial_line.h>
#include <tarn_hal/tarn_hal_serial.h>

#include <cstdint>
#include <deque>

namespace corvid_sim {

class UsartModel {
public:
    void reset();
    void attach(MmioBus& bus);
    /** A character the port's receiver took off its line (host context). */
    void receive(TarnHalSerialId id, SerialChar c);

    uint32_t read_register(TarnHalSerialId id, uint32_t offset);
    void write_register(TarnHalSerialId id, uint32_t offset, uint32_t value);

    /** The registers' rate (0 with BRR 0). */
    double rate(TarnHalSerialId id) const;
    uint32_t brr(TarnHalSerialId id) const { return ports_[id].brr; }

private:
    struct Port {
        uint32_t cr1 = 0, cr2 = 0, cr3 = 0, brr = 0, presc = 0;
        std::deque<SerialChar> rx;
        bool pe = false, fe = false, ore = false, abre = false, abrf = false;
        size_t stuck = 0; // characters written with the transmitter off: they never leave
    };
    SerialFormat format(const Port& port) const;
    void update_receiver(TarnHalSerialId id);
    void update_interrupt(TarnHalSerialId id);
    void start_auto_baud(TarnHalSerialId id);

    Port ports_[TarnHalSerialIdMax];
};

UsartModel& usart_model();

} // namespace corvid_sim
