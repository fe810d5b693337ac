#include "sim_rng_model.h"

#include "sim_rcc.h"

#include <sim_kernel.h>
#include <u5_rcc.h>
#include <u5_rng.h>

namespace corvid_sim {

namespace {

using namespace u5::rng;

constexpr uint32_t kCR = 0x00, kSR = 0x04, kDR = 0x08;
constexpr uint32_t kRccCR = 0x00, kAhb2Enr1 = 0x8C, kRngEn = 1U << 18, kCcipr2 = 0xE4;

class RngWindow : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned) override { return rng_model().read_register(offset); }
    void write(uint32_t offset, uint64_t value, unsigned) override {
        rng_model().write_register(offset, (uint32_t)value);
    }
};

} // namespace

uint32_t RngModel::word(uint64_t n) {
    // splitmix64 of the position: a fixed, well-mixed sequence.
    uint64_t z = (n + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return (uint32_t)((z ^ (z >> 31)) >> 16);
}

void RngModel::reset() {
    cr_ = sr_ = 0;
    ready_at_ = 0;
    next_ = 0;
    reads_while_disabled_ = 0;
    seed_errors_seen_ = 0;
}

void RngModel::attach(MmioBus& bus) {
    static RngWindow window;
    bus.attach((uint32_t)u5::kRng, 0x400, &window);
}

bool RngModel::clocked() const {
    using namespace u5::rcc;
    return (rcc().reg(kRccCR) & CR_HSI48RDY) && (rcc().reg(kCcipr2) & CCIPR2_RNGSEL_MASK) == CCIPR2_RNGSEL_HSI48;
}

void RngModel::update() {
    if(!(cr_ & CR_RNGEN)) return;
    if(!clocked()) {
        if(!(cr_ & CR_CED)) sr_ |= SR_CECS | SR_CEIS;
        return;
    }
    sr_ &= ~SR_CECS;
    if(ready_at_ != 0 && sim::now_ns() >= ready_at_) {
        ready_at_ = 0;
        if(seed_errors > 0) {
            seed_errors--;
            seed_errors_seen_++;
            sr_ |= SR_SECS | SR_SEIS;
        } else if(!(sr_ & SR_SECS)) {
            sr_ |= SR_DRDY;
        }
    }
}

uint32_t RngModel::read_register(uint32_t offset) {
    if(!(rcc().reg(kAhb2Enr1) & kRngEn)) return 0;
    update();
    switch(offset) {
    case kCR:
        return cr_;
    case kSR:
        return sr_;
    case kDR: {
        if(!(cr_ & CR_RNGEN)) reads_while_disabled_++;
        if(!(sr_ & SR_DRDY)) return 0;
        sr_ &= ~SR_DRDY;
        ready_at_ = sim::now_ns() + word_ns;
        return word(next_++);
    }
    default:
        return 0;
    }
}

void RngModel::write_register(uint32_t offset, uint32_t value) {
    if(!(rcc().reg(kAhb2Enr1) & kRngEn)) return;
    update();
    if(offset == kCR) {
        const bool was_on = cr_ & CR_RNGEN;
        cr_ = value;
        if(!(cr_ & CR_RNGEN)) {
            sr_ &= ~(SR_DRDY | SR_CECS);
            ready_at_ = 0;
        } else if(!was_on) {
            ready_at_ = sim::now_ns() + word_ns;
        }
        update();
    } else if(offset == kSR) {
        // CEIS and SEIS clear on writing 0; a seed error ends when it is acknowledged.
        if(!(value & SR_CEIS)) sr_ &= ~SR_CEIS;
        if(!(value & SR_SEIS) && (sr_ & SR_SEIS)) {
            sr_ &= ~(SR_SEIS | SR_SECS);
            ready_at_ = sim::now_ns() + word_ns;
        }
    }
}

RngModel& rng_model() {
    static RngModel model;
    return model;
}

} // namespace corvid_sim
