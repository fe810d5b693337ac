/*
 * The serial port facade on the simulated board. Each port is a small USART model
 * (enables, divider, frame format, 8-character receive FIFO, line-error flags,
 * automatic baud detection) at the ends of its two simulated lines (sim_serial.h).
 * Transmission waits for FIFO room as the chip's does, so a byte takes its line time;
 * reception raises the port's interrupt, whose handler calls the user's RX callback.
 * With the chip drivers selected (corvid_sim::chip_drivers().serial) every call goes
 * to the chip's serial driver over the USART register models on the same lines.
 */
#include "sim_serial.h"

#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_serial.h>

#include <chip_drivers.h>
#include <corvid_sim/board.h>
#include <sim_kernel.h>
#include <sim_register_models.h>
#include <sim_usart_model.h>
#include <tarn/core/base.h>
#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <tarn/core/thread.h>
#include <tarn_hal_serial_baud.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

using corvid_sim::serial;
using corvid_sim::SerialChar;

// Every rate in this file derives from this clock: actual_rate, the divider computed in
// tarn_hal_serial_set_baud_rate and the auto-baud callback all divide it, so changing it moves
// every port's line rate together.
constexpr uint32_t kKernelClockHz = sim::kCoreClockHz;
// Serves as both the receive ring's size and the transmit limit: tx_fifo_full treats this many
// frames waiting on the line, or this many stuck bytes, as full.
constexpr size_t kFifoDepth = 8;
constexpr uint8_t kIrqPriority = 10;
// How often a thread waiting for the auto-baud flag looks again (each look yields).
constexpr uint32_t kAutoBaudPollUs = 10;

/* The port's resources: interrupt and pins (TX, RX), as on the board. */
struct PortResources {
    // Device interrupt number, offset by sim::kFirstDeviceException in exception_of.
    unsigned irq;
    // Null for ports without pins; set_pins then leaves that side alone.
    const GpioPin* tx;
    const GpioPin* rx;
};

// Indexed directly by id with no range check, so callers must have validated id (record_of and the
// init and deinit checks do).
const PortResources& resources(TarnHalSerialId id) {
    static const PortResources table[TarnHalSerialIdMax] = {
        {61, &gpio_usart1_tx, &gpio_usart1_rx},
        {62, &gpio_usart2_tx, &gpio_usart2_rx},
        {63, nullptr, nullptr},
        {64, nullptr, nullptr},
        {65, nullptr, nullptr},
        {126, &gpio_log_usart_tx, &gpio_log_usart_rx},
    };
    return table[id];
}

} // namespace

/* The port record of an initialised port. */
struct TarnHalSerial {
    // The caller's handle, handed back to the RX callback so it can call tarn_hal_serial_rx on it.
    TarnHalSerialHandle* handle;
    // Written under a critical section in tarn_hal_serial_set_callback and read by the interrupt
    // handler; a zeroed record from calloc starts with no callback.
    TarnHalSerialRxCallback rx_callback;
    TarnHalSerialTxCallback tx_callback;
    void* callback_context;
};

namespace {

/* The USART's state, as its registers would hold it. */
struct SimUsart {
    bool enabled = false;     // UE
    bool transmitter = false; // TE
    bool receiver = false;    // RE
    bool rxne_interrupt = false;
    bool error_interrupt = false;
    bool parity_interrupt = false;
    // Written by tarn_hal_serial_set_baud_rate or by a successful auto-baud measurement; a brr of
    // 0 gives a rate of 0, which keeps the line receiver disabled.
    TarnHalSerialDivider divider = {};
    corvid_sim::SerialFormat format;
    TarnHalSerialHwFlowControl flow_control = TarnHalSerialHwFlowControlNone;
    // Ring buffer: fifo_head is the oldest character and fifo_count (0 to kFifoDepth) how many
    // follow it.
    SerialChar fifo[kFifoDepth];
    size_t fifo_head = 0;
    size_t fifo_count = 0;
    // The error flags are sticky: only the interrupt handler clears them.
    bool overrun = false;
    bool frame_error = false;
    bool parity_error = false;
    bool auto_baud_enabled = false;
    bool auto_baud_done = false;  // ABRF
    bool auto_baud_error = false; // ABRE
    // Counts toward tx_fifo_full, so once kFifoDepth bytes pile up a timed tx blocks until its
    // deadline; only tarn_hal_serial_clear on Tx resets it.
    size_t stuck = 0;             // bytes written while the transmitter was off: they never leave
    // Gates raise_if_wanted, so no exception is set pending while no handler is installed.
    bool handler_installed = false;
};

SimUsart usarts[TarnHalSerialIdMax];
// Null means not initialised; record_of crashes on null, so every facade call except init, deinit
// and is_baud_rate_supported requires an initialised port.
TarnHalSerial* tarn_hal_serial[TarnHalSerialIdMax];

unsigned exception_of(TarnHalSerialId id) {
    return sim::kFirstDeviceException + resources(id).irq;
}

TarnHalSerial* record_of(TarnHalSerialHandle* handle) {
    if(handle == nullptr) tarn_crash("Serial: handle is NULL");
    if(handle->id >= TarnHalSerialIdMax) tarn_crash("Invalid serial id");
    TarnHalSerial* serial_record = tarn_hal_serial[handle->id];
    if(serial_record == nullptr) tarn_crash("Serial: handle is not initialized");
    return serial_record;
}

// Turns a divider into bits per second: p is the prescaled kernel clock, and with over8 clear the
// rate is p / brr. With over8 set the low nibble holds the fraction shifted right by one, so u
// rebuilds the full divisor: brr 0x0013 gives u = 0x10 | 0x6 = 22 and a rate of 2p / 22.
double actual_rate(const TarnHalSerialDivider& divider) {
    if(divider.brr == 0) return 0;
    const double p = (double)kKernelClockHz / tarn_hal_serial_prescaler_divisor(divider.prescaler_index);
    if(divider.over8) {
        const uint32_t u = (divider.brr & 0xFFF0U) | ((divider.brr << 1) & 0xFU);
        return u == 0 ? 0 : 2.0 * p / u;
    }
    return p / divider.brr;
}

// Pushes the port's state into the line it receives from; called after each change to enable,
// direction, format or divider. A zero rate leaves the line's old rate in place but disables its
// receiver.
void update_receiver(TarnHalSerialId id) {
    SimUsart& usart = usarts[id];
    corvid_sim::SerialLine& line = serial().from_peer(id);
    const double rate = actual_rate(usart.divider);
    if(rate > 0) line.set_receiver_rate(rate);
    line.set_receiver_format(usart.format);
    line.set_receiver_enabled(usart.enabled && usart.receiver && rate > 0);
}

// The request is a level derived from the flags, as on the chip: it stays wanted while any enabled
// condition holds, so re-evaluating after the handler re-raises for bytes still in the FIFO.
bool interrupt_wanted(const SimUsart& usart) {
    return (usart.rxne_interrupt && (usart.fifo_count > 0 || usart.overrun)) ||
           (usart.error_interrupt && (usart.frame_error || usart.overrun)) ||
           (usart.parity_interrupt && usart.parity_error);
}

// Without an installed handler the flags simply wait; tarn_hal_serial_async_rx_start calls this
// again so they are delivered then.
void raise_if_wanted(TarnHalSerialId id) {
    if(usarts[id].handler_installed && interrupt_wanted(usarts[id])) sim::irq_set_pending(exception_of(id));
}

/* A character the port's receiver took off the line (host context). */
void on_receive(TarnHalSerialId id, SerialChar c) {
    SimUsart& usart = usarts[id];
    // A full FIFO discards the new character and only sets overrun; its frame and parity errors
    // are not recorded.
    if(usart.fifo_count == kFifoDepth) {
        usart.overrun = true;
    } else {
        // Writes the slot after the last stored character, wrapping: head 6 with count 3 writes
        // slot 1.
        usart.fifo[(usart.fifo_head + usart.fifo_count) % kFifoDepth] = c;
        usart.fifo_count++;
        if(c.frame_error) usart.frame_error = true;
        if(c.parity_error) usart.parity_error = true;
    }
    raise_if_wanted(id);
}

/* The port's interrupt handler (tarn_hal_serial_irq_callback): the events from the
 * status flags, errors cleared, then the user's callback, which reads the bytes. */
void tarn_hal_serial_irq_callback(TarnHalSerialId id) {
    SimUsart& usart = usarts[id];
    TarnHalSerial* record = tarn_hal_serial[id];
    // The error flags are read and cleared before the callback runs, so an error that arrives
    // during the callback is reported on the next entry rather than lost.
    uint32_t events = 0;
    // Data is not consumed here: the callback is expected to drain the FIFO through
    // tarn_hal_serial_rx, and whatever it leaves re-raises the request below.
    if(usart.fifo_count > 0) events |= TarnHalSerialRxEventData;
    if(usart.frame_error) {
        usart.frame_error = false;
        events |= TarnHalSerialRxEventFrameError;
    }
    if(usart.parity_error) {
        usart.parity_error = false;
        events |= TarnHalSerialRxEventParityError;
    }
    if(usart.overrun) {
        usart.overrun = false;
        events |= TarnHalSerialRxEventOverrunError;
    }
    if(record != nullptr && record->rx_callback != nullptr) {
        record->rx_callback(record->handle, (TarnHalSerialRxEvent)events, record->callback_context);
    }
    // The request is a level: bytes left in the FIFO raise it again.
    raise_if_wanted(id);
}

// TX becomes an alternate-function output and RX gets a pull-up so an unconnected line idles high;
// the pin of a direction not in use is set to analog.
void set_pins(TarnHalSerialId id, TarnHalSerialDirection direction) {
    const PortResources& r = resources(id);
    if(r.tx != nullptr) {
        if(direction & TarnHalSerialDirectionTx) {
            tarn_hal_gpio_init_ex(r.tx, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn7USART2);
        } else {
            tarn_hal_gpio_init_simple(r.tx, GpioModeAnalog);
        }
    }
    if(r.rx != nullptr) {
        if(direction & TarnHalSerialDirectionRx) {
            tarn_hal_gpio_init_ex(r.rx, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedHigh, GpioAltFn7USART2);
        } else {
            tarn_hal_gpio_init_simple(r.rx, GpioModeAnalog);
        }
    }
}

// With an untimed console, tarn_hal_serial_tx hands USART6 bytes straight to the board, without
// the line and without spending line time.
bool console_untimed(TarnHalSerialId id) {
    return id == TarnHalSerialIdUsart6 && !serial().console_timed();
}

bool tx_fifo_full(TarnHalSerialId id) {
    const SimUsart& usart = usarts[id];
    // A disabled transmitter never drains, so stuck bytes fill the FIFO permanently; an enabled
    // one is full while kFifoDepth frames have not yet started on the line.
    if(!usart.enabled || !usart.transmitter) return usart.stuck >= kFifoDepth;
    return serial().to_peer(id).waiting() >= kFifoDepth;
}

/* Busy-wait until simulated time `time_ns`, as polling code on the chip spends it. */
void spin_until(uint64_t time_ns) {
    uint64_t now = sim::now_ns();
    if(time_ns <= now) return;
    const uint64_t whole_us = (time_ns - now) / 1000;
    if(whole_us > 0) sim_delay_us((uint32_t)std::min<uint64_t>(whole_us, UINT32_MAX));
    sim::spin_until(time_ns);
}

void write_byte(TarnHalSerialId id, uint8_t byte) {
    SimUsart& usart = usarts[id];
    // The board sees every written byte, including bytes that never leave because the transmitter
    // is off.
    corvid_sim::board().serial_transmit(id, &byte, 1);
    if(!usart.enabled || !usart.transmitter) {
        usart.stuck++;
        return;
    }
    // Queued behind frames already on the line; send returns its start time, which is not needed
    // here.
    serial().to_peer(id).send(byte, actual_rate(usart.divider), usart.format);
}

} // namespace

namespace corvid_sim {

void serial_ports_reset() {
    // The records are not freed: their memory went with the reset, so only the pointers are
    // cleared.
    for(auto& usart : usarts) usart = SimUsart{};
    // The records lived in the old system's heap, which the reset wiped.
    for(auto& record : tarn_hal_serial) record = nullptr;
}

// Receivers on the lines deliver characters here; with chip drivers the register model takes them
// instead of the facade's FIFO.
void serial_port_receive(TarnHalSerialId id, SerialChar c) {
    if(chip_drivers().serial) return usart_model().receive(id, c);
    on_receive(id, c);
}

} // namespace corvid_sim

extern "C" void tarn_hal_serial_init(TarnHalSerialHandle* handle, uint32_t baud_rate) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_init(handle, baud_rate);
    if(handle == nullptr) tarn_crash("Serial: handle is NULL");
    // Ids past USART6 are rejected here, while record_of only checks against TarnHalSerialIdMax.
    if(handle->id > TarnHalSerialIdUsart6) tarn_crash("Invalid serial id");
    // A second init without deinit fails this check.
    tarn_check(tarn_hal_serial[handle->id] == nullptr);
    TarnHalSerial* record = (TarnHalSerial*)calloc(1, sizeof(TarnHalSerial));
    record->handle = handle;
    tarn_hal_serial[handle->id] = record;
    usarts[handle->id] = SimUsart{};

    // The state is fresh (enabled false), so set_config below does not suspend and resume; format
    // and baud rate are in place before resume enables the receiver with them.
    tarn_hal_serial_set_transfer_direction(handle, TarnHalSerialDirectionTxRx);
    tarn_hal_serial_set_config(
        handle, TarnHalSerialConfigDataBits8, TarnHalSerialConfigParityNone, TarnHalSerialConfigStopBits_1);
    tarn_hal_serial_set_baud_rate(handle, baud_rate);
    tarn_hal_serial_set_hw_flow_control(handle, TarnHalSerialHwFlowControlNone);
    tarn_hal_serial_resume(handle);
    // Drops anything queued from before: waiting transmit frames, stuck bytes and the receive
    // FIFO.
    tarn_hal_serial_clear(handle, TarnHalSerialDirectionTxRx);
}

extern "C" void tarn_hal_serial_deinit(TarnHalSerialHandle* handle) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_deinit(handle);
    if(handle == nullptr) tarn_crash("Serial: handle is NULL");
    if(handle->id > TarnHalSerialIdUsart6) tarn_crash("Invalid serial id");
    TarnHalSerial* record = tarn_hal_serial[handle->id];
    // Deinit of a port never initialised does nothing.
    if(record == nullptr) return;
    const TarnHalSerialId id = handle->id;
    // Each step below goes through record_of, so the record is cleared and freed only at the end.
    tarn_hal_serial_async_rx_stop(handle);
    usarts[id].enabled = false;
    tarn_hal_serial_set_transfer_direction(handle, TarnHalSerialDirectionNone);
    // Without this an armed measurement could still rewrite the divider of the closed port when
    // the next character arrives.
    serial().from_peer(id).disarm_auto_baud();
    update_receiver(id);
    tarn_hal_serial[id] = nullptr;
    free(record);
}

extern "C" void tarn_hal_serial_suspend(TarnHalSerialHandle* handle) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_suspend(handle);
    TarnHalSerialId id = record_of(handle)->handle->id;
    // Clears UE only: frames already on the line keep going, and update_receiver stops the line
    // receiver.
    usarts[id].enabled = false;
    update_receiver(id);
}

extern "C" void tarn_hal_serial_resume(TarnHalSerialHandle* handle) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_resume(handle);
    TarnHalSerialId id = record_of(handle)->handle->id;
    usarts[id].enabled = true;
    update_receiver(id);
}

extern "C" bool tarn_hal_serial_is_enabled(TarnHalSerialHandle* handle) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_is_enabled(handle);
    return usarts[record_of(handle)->handle->id].enabled;
}

extern "C" void tarn_hal_serial_set_config(TarnHalSerialHandle* handle, TarnHalSerialConfigDataBits data_bits,
    TarnHalSerialConfigParity parity, TarnHalSerialConfigStopBits stop_bits) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_set_config(handle, data_bits, parity, stop_bits);
    TarnHalSerialId id = record_of(handle)->handle->id;
    if(data_bits > TarnHalSerialConfigDataBits9) tarn_crash("Serial: Invalid data bits");
    if(parity > TarnHalSerialConfigParityOdd) tarn_crash("Serial: Invalid parity");
    if(stop_bits > TarnHalSerialConfigStopBits_2) tarn_crash("Serial: Invalid stop bits");
    SimUsart& usart = usarts[id];
    const bool was_enabled = usart.enabled;
    // An enabled port is suspended for the change and resumed afterwards, so the receiver restarts
    // with the new format.
    if(was_enabled) tarn_hal_serial_suspend(handle);
    // The word length is 7 plus the enum value, parity bit included. Stop-bit settings up to
    // StopBits_1 give one stop bit; the larger ones give two.
    usart.format.word_bits = (uint8_t)(7 + data_bits);
    usart.format.parity = parity;
    usart.format.stop_bits = stop_bits <= TarnHalSerialConfigStopBits_1 ? 1 : 2;
    // Parity errors raise the interrupt whenever parity is on, independent of report_errors.
    usart.parity_interrupt = parity != TarnHalSerialConfigParityNone;
    if(was_enabled) tarn_hal_serial_resume(handle);
    update_receiver(id);
}

extern "C" void tarn_hal_serial_set_transfer_direction(TarnHalSerialHandle* handle, TarnHalSerialDirection direction) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_set_transfer_direction(handle, direction);
    TarnHalSerialId id = record_of(handle)->handle->id;
    if(direction > TarnHalSerialDirectionTxRx) tarn_crash("Serial: Invalid transfer direction");
    set_pins(id, direction);
    // TE and RE change together under the critical section, so no reader sees one updated without
    // the other.
    TARN_CRITICAL_ENTER();
    usarts[id].transmitter = (direction & TarnHalSerialDirectionTx) != 0;
    usarts[id].receiver = (direction & TarnHalSerialDirectionRx) != 0;
    TARN_CRITICAL_EXIT();
    update_receiver(id);
}

extern "C" bool tarn_hal_serial_is_baud_rate_supported(TarnHalSerialHandle* handle, uint32_t baud_rate) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_is_baud_rate_supported(handle, baud_rate);
    // A property of the peripheral: an idle (not initialised) port answers too.
    if(handle == nullptr) tarn_crash("Serial: handle is NULL");
    return baud_rate >= TARN_HAL_SERIAL_BAUD_MIN && baud_rate <= TARN_HAL_SERIAL_BAUD_MAX;
}

extern "C" void tarn_hal_serial_set_baud_rate(TarnHalSerialHandle* handle, uint32_t baud_rate) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_set_baud_rate(handle, baud_rate);
    TarnHalSerialId id = record_of(handle)->handle->id;
    tarn_check(tarn_hal_serial_is_baud_rate_supported(handle, baud_rate));
    // The divider is rounded, so tarn_hal_serial_get_baud_rate can return a rate a little off the
    // one requested.
    usarts[id].divider = tarn_hal_serial_divider_for(kKernelClockHz, baud_rate);
    update_receiver(id);
}

extern "C" uint32_t tarn_hal_serial_get_baud_rate(TarnHalSerialHandle* handle) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_get_baud_rate(handle);
    TarnHalSerialId id = record_of(handle)->handle->id;
    return tarn_hal_serial_divider_rate(kKernelClockHz, usarts[id].divider);
}

extern "C" bool tarn_hal_serial_set_auto_baud_rate(
    TarnHalSerialHandle* handle, TarnHalSerialAutoBaudRateMode mode, uint32_t timeout) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_set_auto_baud_rate(handle, mode, timeout);
    TarnHalSerialId id = record_of(handle)->handle->id;
    tarn_check(mode <= TarnHalSerialAutoBaudRateMode0x55Frame);
    SimUsart& usart = usarts[id];
    // The flags start clear for this attempt; the callback below, run by the line when the next
    // character is measured, sets them.
    usart.auto_baud_enabled = true;
    usart.auto_baud_done = false;
    usart.auto_baud_error = false;
    serial().from_peer(id).arm_auto_baud(mode, [id](std::optional<double> rate) {
        SimUsart& u = usarts[id];
        u.auto_baud_done = true;
        if(!rate) {
            u.auto_baud_error = true;
            return;
        }
        // The hardware writes the divider it measured, at the current prescaler.
        const double p = (double)kKernelClockHz / tarn_hal_serial_prescaler_divisor(u.divider.prescaler_index);
        // The measured rate becomes a 16x divider at the current prescaler: with a prescaled clock
        // p of 48,000,000 and a measured 115200, brr = lround(416.67) = 417.
        const uint32_t brr = (uint32_t)std::lround(p / *rate);
        // A divider outside 16 to 0xFFFF is reported as a failed measurement and the old divider
        // stays.
        if(brr < 16 || brr > 0xFFFF) {
            u.auto_baud_error = true;
            return;
        }
        u.divider.over8 = false;
        u.divider.brr = brr;
        update_receiver(id);
    });
    const uint64_t deadline = sim::now_ns() + (uint64_t)timeout * sim::kNsPerMs;
    // Each look yields and then waits kAutoBaudPollUs of simulated time, so the deadline is
    // reached even if no character ever comes.
    while(!usart.auto_baud_done && sim::now_ns() < deadline) {
        tarn_thread_yield();
        sim_delay_us(kAutoBaudPollUs);
    }
    // Detection stays enabled (ABREN): a late character is still measured. As on the
    // chip, only a measurement that failed is reported: a time-out without any
    // character returns true with the rate unchanged.
    return !usart.auto_baud_error;
}

extern "C" void tarn_hal_serial_set_hw_flow_control(
    TarnHalSerialHandle* handle, TarnHalSerialHwFlowControl flow_control) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_set_hw_flow_control(handle, flow_control);
    TarnHalSerialId id = record_of(handle)->handle->id;
    tarn_check(flow_control <= TarnHalSerialHwFlowControlRtsCts);
    // Only USART1 has RTS and CTS pins; the lines carry no handshake signals.
    if(id != TarnHalSerialIdUsart1) return;
    usarts[id].flow_control = flow_control;
}

extern "C" void tarn_hal_serial_set_callback(TarnHalSerialHandle* handle, TarnHalSerialTxCallback tx_callback,
    TarnHalSerialRxCallback rx_callback, void* context) {
    if(corvid_sim::chip_drivers().serial)
        return tarn_hal_chip_serial_set_callback(handle, tx_callback, rx_callback, context);
    TarnHalSerial* record = record_of(handle);
    // Updated as one unit so the interrupt handler never pairs a new callback with an old context.
    TARN_CRITICAL_ENTER();
    record->tx_callback = tx_callback;
    record->rx_callback = rx_callback;
    record->callback_context = context;
    TARN_CRITICAL_EXIT();
}

extern "C" size_t tarn_hal_serial_tx(
    TarnHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_tx(handle, buffer, buffer_size, timeout);
    TarnHalSerialId id = record_of(handle)->handle->id;
    tarn_check(buffer != nullptr);
    tarn_check(buffer_size != 0);
    // The untimed console reports every byte written at once and skips the FIFO and the deadline.
    if(console_untimed(id)) {
        corvid_sim::board().serial_transmit(id, buffer, buffer_size);
        return buffer_size;
    }
    const uint64_t deadline =
        timeout == TarnWaitForever ? UINT64_MAX : sim::now_ns() + (uint64_t)timeout * sim::kNsPerMs;
    for(size_t i = 0; i < buffer_size; i++) {
        while(tx_fifo_full(id)) {
            const uint64_t now = sim::now_ns();
            // Returns how many bytes were written before the deadline, counting stuck bytes as
            // written.
            if(now >= deadline) return i;
            const bool flowing = usarts[id].enabled && usarts[id].transmitter;
            // Room appears when the next waiting frame starts, since that frame leaves the
            // transmit FIFO. A stopped transmitter never frees room, so the wait goes to the
            // deadline; the wait is at least 1 ns so time moves on.
            const uint64_t room_at = flowing ? serial().to_peer(id).waiting_start(0) : deadline;
            spin_until(std::min(std::max(room_at, now + 1), deadline));
        }
        write_byte(id, buffer[i]);
    }
    return buffer_size;
}

extern "C" bool tarn_hal_serial_rx_available(TarnHalSerialHandle* handle) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_rx_available(handle);
    return usarts[record_of(handle)->handle->id].fifo_count > 0;
}

extern "C" uint8_t tarn_hal_serial_rx(TarnHalSerialHandle* handle) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_rx(handle);
    SimUsart& usart = usarts[record_of(handle)->handle->id];
    // An empty FIFO returns 0, which looks like a received zero, so callers check
    // tarn_hal_serial_rx_available first.
    if(usart.fifo_count == 0) return 0;
    // Only the low 8 data bits are returned, even for 9-bit words.
    uint8_t byte = (uint8_t)usart.fifo[usart.fifo_head].data;
    usart.fifo_head = (usart.fifo_head + 1) % kFifoDepth;
    usart.fifo_count--;
    return byte;
}

extern "C" void tarn_hal_serial_async_rx_start(TarnHalSerialHandle* handle, bool report_errors) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_async_rx_start(handle, report_errors);
    TarnHalSerialId id = record_of(handle)->handle->id;
    TARN_CRITICAL_ENTER();
    {
        sim::HostAllocScope host;
        const unsigned exception = exception_of(id);
        // The handler captures the id and runs tarn_hal_serial_irq_callback for this port only.
        sim::irq_set_handler(exception, [id] { tarn_hal_serial_irq_callback(id); });
        sim::irq_set_priority(exception, kIrqPriority);
        sim::irq_enable(exception);
    }
    usarts[id].handler_installed = true;
    usarts[id].rxne_interrupt = true;
    usarts[id].error_interrupt = report_errors;
    // Characters already in the FIFO, or errors already flagged, raise the interrupt now rather
    // than waiting for the next character.
    raise_if_wanted(id);
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_serial_async_rx_stop(TarnHalSerialHandle* handle) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_async_rx_stop(handle);
    TarnHalSerialId id = record_of(handle)->handle->id;
    TARN_CRITICAL_ENTER();
    usarts[id].rxne_interrupt = false;
    usarts[id].error_interrupt = false;
    if(usarts[id].handler_installed) {
        const unsigned exception = exception_of(id);
        sim::irq_disable(exception);
        // A request already pending is cleared so it cannot run after its handler is removed.
        sim::irq_clear_pending(exception);
        sim::HostAllocScope host;
        sim::irq_set_handler(exception, nullptr);
    }
    usarts[id].handler_installed = false;
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_serial_clear(TarnHalSerialHandle* handle, TarnHalSerialDirection direction) {
    if(corvid_sim::chip_drivers().serial) return tarn_hal_chip_serial_clear(handle, direction);
    TarnHalSerialId id = record_of(handle)->handle->id;
    SimUsart& usart = usarts[id];
    if(direction & TarnHalSerialDirectionTx) {
        // Only frames not yet started are dropped; a character already on the wire finishes. The
        // error flags are left as they are.
        serial().to_peer(id).drop_waiting();
        usart.stuck = 0;
    }
    if(direction & TarnHalSerialDirectionRx) {
        usart.fifo_count = 0;
        usart.fifo_head = 0;
    }
}
