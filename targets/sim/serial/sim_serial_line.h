/**
 * @file sim_serial_line.h
 * One direction of a UART link on the simulated board: the characters a
 * transmitter put on the wire, in simulated time, and the receiver at the other
 * end that samples them at its own rate. Host only.
 *
 * Each character takes its real time on the line (start bit, data bits, stop bits,
 * at the sender's rate). The receiver works as a UART does: it waits for a falling
 * edge, then samples the middle of each bit at its own rate. Sender and receiver at
 * the same rate (within the few percent a UART tolerates) exchange characters
 * exactly; at different rates the receiver sees what a real one would: other
 * characters, framing errors, characters found inside others. Automatic baud
 * detection measures the next character the way the USART's modes do.
 */
#pragma once

#include <tarn_hal/tarn_hal_serial.h>

#include <sim_kernel.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace corvid_sim {

/** Frame layout: word length (7, 8 or 9 bits, parity included), parity, stop bits. */
struct SerialFormat {
    uint8_t word_bits = 8;
    TarnHalSerialConfigParity parity = TarnHalSerialConfigParityNone;
    uint8_t stop_bits = 1; /**< 1 or 2 (half bits round up) */
};

/** A character as a receiver took it. */
struct SerialChar {
    uint16_t data = 0; /**< the data bits (the parity bit removed) */
    bool frame_error = false;
    bool parity_error = false;
};

class SerialLine {
public:
    SerialLine() = default;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    /* ---- the transmitting end ---- */

    /** Puts a character on the line after those already there, at `baud`; returns the
     * simulated time (ns) its start bit begins. */
    uint64_t send(uint16_t data, double baud, const SerialFormat& format);
    /** Characters sent that have not started yet (a transmit FIFO's contents). */
    size_t waiting() const;
    /** When the waiting character `index` (0 = next) starts. */
    uint64_t waiting_start(size_t index) const;
    /** Forget the characters that have not started. */
    void drop_waiting();
    /** When the line goes idle after the last character. */
    uint64_t idle_at() const;

    /* ---- the receiving end ---- */

    void set_receiver(std::function<void(SerialChar)> on_char);
    void set_receiver_rate(double baud);
    double receiver_rate() const { return rx_baud_; }
    void set_receiver_format(const SerialFormat& format);
    /** A disabled receiver ignores the line (and starts with the next edge once enabled). */
    void set_receiver_enabled(bool enabled);

    /** Measure the rate on the next character (mode as the USART's ABRMODE). `done`
     * gets the measured rate, or nothing when the character does not fit the mode;
     * the character is then received at the measured (or the old) rate. */
    void arm_auto_baud(TarnHalSerialAutoBaudRateMode mode, std::function<void(std::optional<double>)> done);
    void disarm_auto_baud();

    /** Power-on: an idle line, nothing pending (events are gone with the old system). */
    void reset();

private:
    struct Frame {
        double start;
        double bit;    /**< ns per bit */
        uint16_t bits; /**< bit 0 first on the wire: start, data, parity, stop */
        uint8_t count;
        uint16_t data;
        SerialFormat format;
    };

    /** The frames on the line, oldest first: a vector whose front is dropped by
     * moving its head (a deque's indexing cost showed: every character asks). */
    class FrameQueue {
    public:
        using iterator = std::vector<Frame>::const_iterator;
        iterator begin() const { return items_.begin() + (std::ptrdiff_t)head_; }
        iterator end() const { return items_.end(); }
        size_t size() const { return items_.size() - head_; }
        bool empty() const { return head_ == items_.size(); }
        const Frame& operator[](size_t index) const { return items_[head_ + index]; }
        const Frame& front() const { return items_[head_]; }
        const Frame& back() const { return items_.back(); }
        void push_back(const Frame& frame) { items_.push_back(frame); }
        void pop_back() { items_.pop_back(); }
        void pop_front();
        void clear();

    private:
        std::vector<Frame> items_;
        size_t head_ = 0;
    };

    int bit_at(const Frame& frame, unsigned index) const;
    int level_at(double time) const;
    std::optional<double> next_falling_edge(double from) const;
    const Frame* frame_starting_at(double time) const;
    void look_for_start();
    void receive(double edge, double bit, uint64_t generation);
    void deliver(SerialChar c, double stop_sample, uint64_t generation);
    void prune(double before);

    FrameQueue frames_;
    mutable size_t first_waiting_ = 0; /**< index of the first frame not started when last asked */
    double last_end_ = 0;

    std::function<void(SerialChar)> on_char_;
    double rx_baud_ = 115200;
    SerialFormat rx_format_;
    bool rx_enabled_ = false;
    bool rx_busy_ = false; /**< a character is being received (its event is scheduled) */
    double search_from_ = 0;
    uint64_t generation_ = 0; /**< bumped by reset, so stale events do nothing */

    std::optional<TarnHalSerialAutoBaudRateMode> auto_baud_;
    std::function<void(std::optional<double>)> auto_baud_done_;
};

/** Bits of one frame of `data` in `format` (bit 0 is the start bit). */
uint16_t serial_frame_bits(uint16_t data, const SerialFormat& format, uint8_t* count);

} // namespace corvid_sim
