/**
 * @file sim_serial.h
 * The simulated board's serial ports: for each port the line from the device to
 * whatever is wired to it and the line back, and the UART a device model uses at
 * its end. Host only.
 *
 * USART6's line ends at the simulator's console. By default the console takes the
 * log's bytes as they are written, without line time, so that logging does not move
 * the timing of the system under test; set_console_timed(true) gives it the real
 * 230400-baud line (the writer then waits for the FIFO as on the chip).
 */
#pragma once

#include "sim_serial_line.h"

#include <tarn_hal/tarn_hal_serial.h>

#include <functional>
#include <vector>

namespace corvid_sim {

/** A device model's own UART at the far end of a port's two lines. */
class SerialPeerUart {
public:
    /** Wires the UART to `port` (once; it stays wired across boots). */
    explicit SerialPeerUart(TarnHalSerialId port);
    ~SerialPeerUart();
    SerialPeerUart(const SerialPeerUart&) = delete;
    SerialPeerUart& operator=(const SerialPeerUart&) = delete;

    /** Both directions' rate (the model's divider is exact). */
    void set_baud(double baud);
    double baud() const { return baud_; }
    /** Queue bytes on the line to the device; they go out one after another. */
    void transmit(const uint8_t* data, size_t size);
    void transmit(const std::string& text);
    /** Called in host context (a model event) for every character received. */
    void on_receive(std::function<void(SerialChar)> callback);
    /** Receiver on or off (a chip in reset hears nothing). */
    void set_listening(bool listening);
    /** When the last queued byte has left. */
    uint64_t idle_at() const;

private:
    TarnHalSerialId port_;
    double baud_ = 115200;
};

class SimSerial {
public:
    /** The line the device transmits on, and the one it receives from. */
    SerialLine& to_peer(TarnHalSerialId port);
    SerialLine& from_peer(TarnHalSerialId port);

    void set_console_timed(bool timed);
    bool console_timed() const { return console_timed_; }

    /** Called at every power-on of the board, after the lines are reset (models
     * return to their own power-on state there). */
    void add_power_on_listener(void* owner, std::function<void()> listener);
    void remove_power_on_listener(void* owner);

    /** Power-on of the board: ports and lines in their reset state. */
    void reset();

private:
    SerialLine to_peer_[TarnHalSerialIdMax];
    SerialLine from_peer_[TarnHalSerialIdMax];
    bool console_timed_ = false;
    std::vector<std::pair<void*, std::function<void()>>> power_on_;
};

/** The board's serial ports. */
SimSerial& serial();

} // namespace corvid_sim
