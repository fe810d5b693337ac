#include "sim_serial_line.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace corvid_sim {

namespace {

uint8_t data_bits(const SerialFormat& format) {
    return (uint8_t)(format.word_bits - (format.parity != TarnHalSerialConfigParityNone ? 1 : 0));
}

uint64_t event_time(double time) {
    return (uint64_t)std::ceil(time);
}

} // namespace

uint16_t serial_frame_bits(uint16_t data, const SerialFormat& format, uint8_t* count) {
    const uint8_t n = data_bits(format);
    const unsigned payload = data & ((1U << n) - 1U);
    unsigned bits = payload << 1; // bit 0: the start bit, low
    unsigned index = 1U + n;
    if(format.parity != TarnHalSerialConfigParityNone) {
        bool parity = (std::popcount(payload) & 1) != 0;
        if(format.parity == TarnHalSerialConfigParityOdd) parity = !parity;
        if(parity) bits |= 1U << index;
        index++;
    }
    bits |= ((1U << format.stop_bits) - 1U) << index;
    *count = (uint8_t)(index + format.stop_bits);
    return (uint16_t)bits;
}

void SerialLine::FrameQueue::pop_front() {
    head_++;
    // The dropped head is reclaimed once it is most of the vector: amortised constant.
    if(head_ == items_.size()) {
        clear();
    } else if(head_ >= 64 && head_ * 2 >= items_.size()) {
        items_.erase(items_.begin(), items_.begin() + (std::ptrdiff_t)head_);
        head_ = 0;
    }
}

void SerialLine::FrameQueue::clear() {
    items_.clear();
    head_ = 0;
}

uint64_t SerialLine::send(uint16_t data, double baud, const SerialFormat& format) {
    sim::HostAllocScope host;
    const double now = (double)sim::now_ns();
    Frame frame;
    frame.start = std::max(now, last_end_);
    frame.bit = 1e9 / baud;
    frame.data = data;
    frame.format = format;
    frame.bits = serial_frame_bits(data, format, &frame.count);
    last_end_ = frame.start + frame.bit * frame.count;
    prune(rx_enabled_ ? std::min(search_from_, now) : now);
    frames_.push_back(frame);
    if(rx_enabled_ && !rx_busy_) look_for_start();
    return event_time(frame.start);
}

size_t SerialLine::waiting() const {
    const double now = (double)sim::now_ns();
    // A sender asks before every character: the first waiting frame is remembered and
    // moves on with time (frames are sorted by start).
    size_t first = std::min(first_waiting_, frames_.size());
    if(first > 0 && frames_[first - 1].start > now) {
        first = (size_t)(std::upper_bound(frames_.begin(), frames_.end(), now, [](double t, const Frame& frame) {
            return t < frame.start;
        }) - frames_.begin());
    }
    while(first < frames_.size() && frames_[first].start <= now) first++;
    first_waiting_ = first;
    return frames_.size() - first;
}

uint64_t SerialLine::waiting_start(size_t index) const {
    const size_t count = waiting();
    return event_time(frames_[frames_.size() - count + index].start);
}

void SerialLine::drop_waiting() {
    const double now = (double)sim::now_ns();
    while(!frames_.empty() && frames_.back().start > now) frames_.pop_back();
    first_waiting_ = std::min(first_waiting_, frames_.size());
    last_end_ = frames_.empty() ? now : std::max(now, frames_.back().start + frames_.back().bit * frames_.back().count);
}

uint64_t SerialLine::idle_at() const {
    return event_time(last_end_);
}

void SerialLine::set_receiver(std::function<void(SerialChar)> on_char) {
    sim::HostAllocScope host;
    on_char_ = std::move(on_char);
}

void SerialLine::set_receiver_rate(double baud) {
    rx_baud_ = baud;
}

void SerialLine::set_receiver_format(const SerialFormat& format) {
    rx_format_ = format;
}

void SerialLine::set_receiver_enabled(bool enabled) {
    if(enabled == rx_enabled_) return;
    rx_enabled_ = enabled;
    generation_++;
    rx_busy_ = false;
    if(enabled) {
        search_from_ = (double)sim::now_ns();
        look_for_start();
    }
}

void SerialLine::arm_auto_baud(TarnHalSerialAutoBaudRateMode mode, std::function<void(std::optional<double>)> done) {
    sim::HostAllocScope host;
    auto_baud_ = mode;
    auto_baud_done_ = std::move(done);
}

void SerialLine::disarm_auto_baud() {
    sim::HostAllocScope host;
    auto_baud_.reset();
    auto_baud_done_ = nullptr;
}

void SerialLine::reset() {
    frames_.clear();
    first_waiting_ = 0;
    last_end_ = 0;
    rx_enabled_ = false;
    rx_busy_ = false;
    search_from_ = 0;
    generation_++;
    auto_baud_.reset();
    auto_baud_done_ = nullptr;
}

int SerialLine::bit_at(const Frame& frame, unsigned index) const {
    return (frame.bits >> index) & 1U;
}

// Frames follow one another without overlapping, so they are sorted by start and
// by end alike: the searches below are binary (a peer may queue a long reply).

int SerialLine::level_at(double time) const {
    // The only frame that can hold `time` is the last one starting at or before it.
    auto after = std::upper_bound(
        frames_.begin(), frames_.end(), time, [](double t, const Frame& frame) { return t < frame.start; });
    if(after == frames_.begin()) return 1; // idle line
    const Frame& frame = *(after - 1);
    const double end = frame.start + frame.bit * frame.count;
    if(time < end) return bit_at(frame, (unsigned)((time - frame.start) / frame.bit));
    return 1; // idle line
}

std::optional<double> SerialLine::next_falling_edge(double from) const {
    const auto ends_by = [from](const Frame& frame) { return frame.start + frame.bit * frame.count <= from; };
    // The receiver prunes the frames behind it: the first frame is nearly always the one.
    auto first = frames_.begin();
    if(first != frames_.end() && ends_by(*first)) first = std::partition_point(first, frames_.end(), ends_by);
    for(auto it = first; it != frames_.end(); ++it) {
        const Frame& frame = *it;
        // A frame's start bit follows the idle line or a stop bit: always a falling edge.
        if(frame.start >= from) return frame.start;
        // Bits a whole bit time before `from` cannot hold the edge: start one bit
        // short of the quotient, far beyond its rounding.
        const unsigned inside = (unsigned)((from - frame.start) / frame.bit);
        for(unsigned k = inside > 2 ? inside - 1 : 1; k < frame.count; k++) {
            const double t = frame.start + frame.bit * k;
            if(t < from) continue;
            if(bit_at(frame, k - 1) == 1 && bit_at(frame, k) == 0) return t;
        }
    }
    return std::nullopt;
}

const SerialLine::Frame* SerialLine::frame_starting_at(double time) const {
    // The receiver asks about its next frame, nearly always among the first few.
    constexpr size_t kNear = 4;
    const size_t near = std::min(frames_.size(), kNear);
    for(size_t i = 0; i < near; i++) {
        const Frame& frame = frames_[i];
        if(frame.start >= time) return frame.start == time ? &frame : nullptr;
    }
    if(near < kNear) return nullptr;
    auto it = std::lower_bound(
        frames_.begin(), frames_.end(), time, [](const Frame& frame, double t) { return frame.start < t; });
    return it != frames_.end() && it->start == time ? &*it : nullptr;
}

void SerialLine::look_for_start() {
    if(!rx_enabled_ || rx_busy_) return;
    std::optional<double> edge = next_falling_edge(search_from_);
    if(!edge) return; // idle: the next send looks again
    double bit = 1e9 / rx_baud_;
    std::optional<double> measured;
    bool measuring = auto_baud_.has_value();
    if(measuring) {
        // What the hardware's measurement finds on this character, by mode.
        const Frame* frame = frame_starting_at(*edge);
        if(frame != nullptr && frame->count >= 10) {
            const uint16_t byte = frame->data & 0xFF;
            switch(*auto_baud_) {
            case TarnHalSerialAutoBaudRateModeStartBit:
                if(byte & 1U) measured = frame->bit;
                break;
            case TarnHalSerialAutoBaudRateModeFallingEdge:
                if((byte & 3U) == 1U) measured = frame->bit;
                break;
            case TarnHalSerialAutoBaudRateMode0x7FFrame:
                if(byte == 0x7F) measured = frame->bit;
                break;
            case TarnHalSerialAutoBaudRateMode0x55Frame:
                if(byte == 0x55) measured = frame->bit;
                break;
            }
        }
        if(measured) bit = *measured;
    }
    rx_busy_ = true;
    const double sample_end = *edge + bit * (1 + rx_format_.word_bits + 0.5);
    const uint64_t generation = generation_;
    const double edge_time = *edge;
    sim::HostAllocScope host;
    sim::schedule_at(event_time(sample_end), [this, edge_time, bit, generation, measuring, measured] {
        if(generation != generation_) return;
        if(measuring && auto_baud_) {
            auto done = std::move(auto_baud_done_);
            auto_baud_.reset();
            auto_baud_done_ = nullptr;
            if(done) done(measured ? std::optional<double>(1e9 / *measured) : std::nullopt);
        }
        receive(edge_time, bit, generation);
    });
}

void SerialLine::receive(double edge, double bit, uint64_t generation) {
    rx_busy_ = false;
    // The edge is a frame's start bit (the common case): a sample inside that frame
    // is read from it directly, computed as level_at() does, instead of searching
    // the line for each sample. Samples past its end (another rate or format) and
    // edges inside a frame search the line.
    const Frame* frame = frame_starting_at(edge);
    const uint8_t n = data_bits(rx_format_);
    const unsigned stop_index = 1U + n + (rx_format_.parity != TarnHalSerialConfigParityNone ? 1U : 0U);
    // Sample k (at k + 1/2 receiver bits) lies in the sender's bit k for every k up to
    // the stop bit while the ratio of the bit times stays inside these bounds (kept a
    // millionth away from them, far beyond rounding).
    const double ratio = frame != nullptr ? bit / frame->bit : 0;
    const double lowest = stop_index / (stop_index + 0.5) + 1e-6;
    const double highest = (stop_index + 1) / (stop_index + 0.5) - 1e-6;
    if(frame != nullptr && ratio > lowest && ratio < highest && frame->format.word_bits == rx_format_.word_bits &&
        frame->format.parity == rx_format_.parity) {
        // Rates close enough and the same word as the sender: every sample falls in its
        // own bit, so the receiver takes the character exactly as sent, without errors.
        SerialChar c;
        c.data = (uint16_t)(frame->data & ((1U << n) - 1U));
        deliver(c, edge + bit * (stop_index + 0.5), generation);
        return;
    }
    auto sample = [&](unsigned index) {
        const double time = edge + bit * (index + 0.5);
        if(frame != nullptr && time < frame->start + frame->bit * frame->count) {
            return bit_at(*frame, (unsigned)((time - frame->start) / frame->bit));
        }
        return level_at(time);
    };
    if(sample(0) != 0) {
        // A glitch, not a start bit: keep looking after it.
        search_from_ = edge + bit * 0.5;
        look_for_start();
        return;
    }
    SerialChar c;
    unsigned ones = 0;
    unsigned index = 1;
    for(uint8_t i = 0; i < n; i++, index++) {
        if(sample(index)) {
            c.data |= (uint16_t)(1U << i);
            ones++;
        }
    }
    if(rx_format_.parity != TarnHalSerialConfigParityNone) {
        int parity = sample(index);
        bool expected = (ones & 1U) != 0;
        if(rx_format_.parity == TarnHalSerialConfigParityOdd) expected = !expected;
        c.parity_error = (parity != 0) != expected;
        index++;
    }
    // The receiver checks the first stop bit only.
    c.frame_error = sample(index) == 0;
    deliver(c, edge + bit * (index + 0.5), generation);
}

void SerialLine::deliver(SerialChar c, double stop_sample, uint64_t generation) {
    search_from_ = stop_sample;
    if(on_char_) on_char_(c);
    if(generation == generation_) {
        prune(search_from_);
        look_for_start();
    }
}

void SerialLine::prune(double before) {
    while(!frames_.empty() && frames_.front().start + frames_.front().bit * frames_.front().count < before) {
        frames_.pop_front();
        if(first_waiting_ > 0) first_waiting_--;
    }
}

} // namespace corvid_sim
