/*
 * Shared by the SD card and eMMC models. state() ends programming lazily, once the simulated clock
 * passes the deadline that start_programming set. read_blocks and write_blocks move 512-byte
 * blocks between the caller's buffer and the slot image, one block per step, starting at
 * next_byte_. Because each block advances next_byte_, the next call of a multi-block command
 * continues where the previous call stopped.
 */
#include "sim_card_device.h"

#include <sim_kernel.h>
#include <sim_sd_card.h>

namespace corvid_sim {

BlockCardDevice::State BlockCardDevice::state() {
    if(state_ == State::Programming && !faults_.stays_busy && sim::now_ns() >= programming_until_ns_) {
        state_ = State::Transfer;
    }
    return state_;
}

void BlockCardDevice::start_programming(uint64_t ns) {
    state_ = State::Programming;
    programming_until_ns_ = sim::now_ns() + ns;
}

CardDevice::Data BlockCardDevice::read_blocks(uint8_t* out, uint32_t bytes) {
    sim::SdCardSlot& slot = sim::sd_card_slot();
    uint32_t done = 0;
    for(uint32_t offset = 0; offset < bytes; offset += 512) {
        const uint64_t block = next_byte_ / 512;
        // A block past block_count() fails the whole call as a timeout, and the blocks before it
        // have already been moved.
        if(block >= block_count()) return Data::Timeout;
        if(slot.read(out + offset, (uint32_t)block, 1, done) != sim::SdCardSlot::Result::Ok) return Data::CrcError;
        next_byte_ += 512;
    }
    return Data::Ok;
}

CardDevice::Data BlockCardDevice::write_blocks(const uint8_t* in, uint32_t bytes) {
    sim::SdCardSlot& slot = sim::sd_card_slot();
    uint32_t done = 0;
    for(uint32_t offset = 0; offset < bytes; offset += 512) {
        const uint64_t block = next_byte_ / 512;
        if(block >= block_count()) return Data::Timeout;
        if(slot.write(in + offset, (uint32_t)block, 1, done) != sim::SdCardSlot::Result::Ok) return Data::CrcError;
        next_byte_ += 512;
    }
    // A single-block write programs for 250,000 + 20,000 ns, which is 270 µs. Multi-block writes
    // reach programming only through the stop command.
    if(!multiple_) start_programming(kProgrammingNs + kProgrammingPerBlockNs);
    return Data::Ok;
}

} // namespace corvid_sim
