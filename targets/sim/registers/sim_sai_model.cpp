#include "sim_sai_model.h"

#include "sim_gpdma_model.h"
#include "sim_rcc.h"

#include <sim_kernel.h>
#include <u5_gpdma.h>
#include <u5_rcc.h>
#include <u5_sai.h>

namespace corvid_sim {

namespace {

using namespace u5::sai;

constexpr uint32_t kApb2Enr = 0xA4, kApb2Sai1 = 1U << 21;
constexpr uint32_t kKernelHz = 160000000U;
constexpr unsigned kFifoWords = 8;
constexpr uint32_t kGCR = 0x00, kBlockA = 0x04, kBlockB = 0x24, kPDMCR = 0x44;
constexpr uint32_t kCR1 = 0x00, kCR2 = 0x04, kFRCR = 0x08, kSLOTR = 0x0C, kIMR = 0x10, kSR = 0x14, kCLRFR = 0x18,
                   kDR = 0x1C;
/* What the block's enable protects: everything of CR1 but SAIEN and DMAEN, and the
 * frame and slot layout. */
constexpr uint32_t kCr1Protected = ~(CR1_SAIEN | CR1_DMAEN);

} // namespace

void SaiModel::reset() {
    if(tick_ != 0) sim::cancel(tick_);
    const bool fault = never_stops;
    *this = SaiModel{};
    never_stops = fault;
}

void SaiModel::attach(MmioBus& bus) {
    bus.attach((uint32_t)u5::kSai1, 0x400, this);
}

bool SaiModel::clocked() const {
    return (rcc().reg(kApb2Enr) & kApb2Sai1) != 0;
}

bool SaiModel::enabled() const {
    return (cr1_ & CR1_SAIEN) != 0 || never_stops;
}

void SaiModel::schedule() {
    // Samples go out in time even when nobody reads the registers (the DMA's events).
    if(!running_ || tick_ != 0) return;
    tick_ = sim::schedule_at(next_sample_at_, [this] {
        tick_ = 0;
        update();
        schedule();
    });
}

uint64_t SaiModel::frame_ns() const {
    uint32_t mckdiv = (cr1_ & CR1_MCKDIV_MASK) >> CR1_MCKDIV_SHIFT;
    if(mckdiv == 0) mckdiv = 1;
    return (uint64_t)mckdiv * 256U * 1'000'000'000ULL / kKernelHz;
}

void SaiModel::update() {
    const uint64_t now = sim::now_ns();
    if(running_) {
        // One sample per frame: mono sends the same word in both slots.
        while(next_sample_at_ <= now && (stop_at_ == 0 || next_sample_at_ < stop_at_)) {
            if(cr1_ & CR1_DMAEN) {
                uint32_t value = 0;
                while(fifo_ < kFifoWords && gpdma_model().pull(u5::gpdma::kRequestSai1A, &value)) fifo_++;
            }
            if(fifo_ > 0) {
                fifo_--;
                samples_sent_++;
            } else {
                sr_ |= SR_OVRUDR;
            }
            next_sample_at_ += frame_ns();
        }
        if(stop_at_ != 0 && now >= stop_at_) {
            running_ = false;
            stop_at_ = 0;
            cr1_ &= ~CR1_SAIEN;
        }
    }
    // FLVL: empty, up to a quarter, a half, three quarters, less than full, full.
    const uint32_t level = fifo_ == 0 ? 0 : fifo_ == kFifoWords ? 5 : (fifo_ + 1) / 2;
    sr_ = (sr_ & ~(SR_FLVL_MASK | SR_FREQ)) | level << SR_FLVL_SHIFT;
    // Threshold "empty": a request while the FIFO is empty.
    if(fifo_ == 0) sr_ |= SR_FREQ;
}

uint32_t SaiModel::block_a(uint32_t offset) const {
    switch(offset) {
    case kCR1:
        return cr1_ | (never_stops ? CR1_SAIEN : 0);
    case kCR2:
        return cr2_;
    case kFRCR:
        return frcr_;
    case kSLOTR:
        return slotr_;
    case kIMR:
        return imr_;
    case kSR:
        return sr_;
    default:
        return 0;
    }
}

uint64_t SaiModel::read(uint32_t offset, unsigned) {
    if(!clocked()) return 0;
    update();
    if(offset == kGCR) return gcr_;
    if(offset == kPDMCR) return pdmcr_;
    if(offset >= kBlockA && offset < kBlockB) return block_a(offset - kBlockA);
    return 0;
}

void SaiModel::write(uint32_t offset, uint64_t value64, unsigned) {
    if(!clocked()) return;
    update();
    const uint32_t value = (uint32_t)value64;
    if(offset == kGCR) {
        gcr_ = value & 0x33U;
        return;
    }
    if(offset == kPDMCR) {
        pdmcr_ = value;
        return;
    }
    if(offset < kBlockA || offset >= kBlockB) return;
    const bool locked = enabled();
    switch(offset - kBlockA) {
    case kCR1: {
        const uint32_t config = locked ? cr1_ & kCr1Protected : value & kCr1Protected;
        const bool start = (value & CR1_SAIEN) && !locked;
        const bool stop = !(value & CR1_SAIEN) && locked;
        cr1_ = config | (value & CR1_DMAEN) | (cr1_ & CR1_SAIEN);
        if(start) {
            cr1_ |= CR1_SAIEN;
            running_ = true;
            stop_at_ = 0;
            next_sample_at_ = sim::now_ns() + frame_ns();
        } else if(stop && stop_at_ == 0 && running_ && !never_stops) {
            // The frame being sent ends first.
            stop_at_ = sim::now_ns() + frame_ns();
        }
        break;
    }
    case kCR2:
        if(value & CR2_FFLUSH) fifo_ = 0;
        if(!locked) cr2_ = value & ~CR2_FFLUSH;
        break;
    case kFRCR:
        if(!locked) frcr_ = value;
        break;
    case kSLOTR:
        if(!locked) slotr_ = value;
        break;
    case kIMR:
        imr_ = value & 0x7FU;
        break;
    case kCLRFR:
        sr_ &= ~(value & CLRFR_ALL);
        break;
    case kDR:
        if(fifo_ < kFifoWords) fifo_++;
        break;
    default:
        break;
    }
    update();
    schedule();
}

SaiModel& sai_model() {
    static SaiModel model;
    return model;
}

} // namespace corvid_sim
