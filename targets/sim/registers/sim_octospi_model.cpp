#include "sim_octospi_model.h"

#include "sim_gpdma_model.h"
#include "sim_rcc.h"

#include <sim_kernel.h>
#include <sim_peripherals.h>
#include <u5_gpdma.h>
#include <u5_octospi.h>

namespace corvid_sim {

namespace {

using namespace u5::octospi;

constexpr uint32_t kCR = 0x000, kDCR1 = 0x008, kDCR2 = 0x00C, kDCR3 = 0x010, kDCR4 = 0x014, kSR = 0x020, kFCR = 0x024,
                   kDLR = 0x040, kAR = 0x048, kDR = 0x050, kCCR = 0x100, kTCR = 0x108, kIR = 0x110;
constexpr uint32_t kRccAhb2Enr2 = 0x90, kRccAhb2Rstr2 = 0x68, kOctospi1Bit = 1U << 4;
constexpr uint32_t kUnbounded = 0xFFFFFFFFU;

class OctospiWindow : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned) override { return octospi_model().read_register(offset); }
    void write(uint32_t offset, uint64_t value, unsigned bytes) override {
        octospi_model().write_register(offset, value, bytes);
    }
};

unsigned data_lines(uint32_t ccr) {
    switch((ccr & CCR_DMODE_MASK) >> CCR_DMODE_SHIFT) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 4;
    case 4:
        return 8;
    default:
        return 0;
    }
}

} // namespace

bool OctospiModel::clocked() const {
    return (rcc().reg(kRccAhb2Enr2) & kOctospi1Bit) && !(rcc().reg(kRccAhb2Rstr2) & kOctospi1Bit);
}

bool OctospiModel::writing() const {
    return clocked() && (cr_ & CR_EN) && (cr_ & CR_FMODE_MASK) == 0 && data_lines(ccr_) != 0 &&
           rcc().ahb_clock_hz() != 0;
}

uint64_t OctospiModel::byte_ns() const {
    const uint64_t cycles = 8 / data_lines(ccr_);
    return cycles * ((dcr2_ & DCR2_PRESCALER_MASK) + 1) * 1'000'000'000ULL / rcc().ahb_clock_hz();
}

unsigned OctospiModel::fifo_level() const {
    const uint64_t now = sim::now_ns();
    if(drained_at_ns_ <= now) return 0;
    const uint64_t left = (drained_at_ns_ - now + byte_ns() - 1) / byte_ns();
    return left > kFifoBytes ? kFifoBytes : (unsigned)left;
}

bool OctospiModel::busy() const {
    if(!started_) return false;
    if(dlr_ == kUnbounded) return true;
    return transferred_ < (uint64_t)dlr_ + 1 || fifo_level() != 0;
}

void OctospiModel::registers_reset() {
    cr_ = dcr1_ = dcr2_ = dcr3_ = dcr4_ = dlr_ = ar_ = ccr_ = tcr_ = ir_ = 0;
    flags_ = 0;
    started_ = false;
    transferred_ = 0;
    drained_at_ns_ = 0;
    dma_generation_++;
}

void OctospiModel::reset() {
    registers_reset();
    bytes_written_ = 0;
}

void OctospiModel::attach(MmioBus& bus) {
    static OctospiWindow window;
    bus.attach((uint32_t)u5::kOctospi1, 0x400, &window);
    rcc().on_peripheral_reset(kRccAhb2Rstr2, kOctospi1Bit, [this] {
        registers_reset();
        publish();
    });
    gpdma_model().watch(u5::gpdma::kRequestOctospi1, [this](unsigned channel, bool enabled) {
        if(enabled) dma_enabled(channel);
    });
}

void OctospiModel::dma_enabled(unsigned channel) {
    if(!writing() || !(cr_ & CR_DMAEN)) return;
    // The block leaves at the link's pace; it is moved, and decoded, when it has left.
    const uint32_t bytes = gpdma_model().channel(channel).br1 & 0xFFFFU;
    const uint64_t generation = ++dma_generation_;
    sim::schedule_in(bytes * byte_ns(), [this, generation] {
        if(generation == dma_generation_) dma_drain();
    });
}

void OctospiModel::dma_drain() {
    if(!writing() || !(cr_ & CR_DMAEN)) return;
    batch_.clear();
    feeding_ = true;
    while(gpdma_model().request(u5::gpdma::kRequestOctospi1)) {
    }
    feeding_ = false;
    if(OctospiListener* chain = octospi().listener(); chain != nullptr && !batch_.empty()) {
        chain->octospi_bytes(batch_.data(), batch_.size());
    }
}

void OctospiModel::publish() {
    SimOctospi& link = octospi();
    link.running = writing();
    link.prescaler = (dcr2_ & DCR2_PRESCALER_MASK) + 1;
}

uint32_t OctospiModel::read_register(uint32_t offset) {
    if(!clocked()) return 0;
    switch(offset) {
    case kCR:
        return cr_;
    case kDCR1:
        return dcr1_;
    case kDCR2:
        return dcr2_;
    case kDCR3:
        return dcr3_;
    case kDCR4:
        return dcr4_;
    case kSR: {
        const unsigned level = fifo_level();
        uint32_t sr = flags_ | (uint32_t)level << SR_FLEVEL_SHIFT;
        const unsigned threshold = ((cr_ & CR_FTHRES_MASK) >> CR_FTHRES_SHIFT) + 1;
        if(writing() && kFifoBytes - level >= threshold) sr |= SR_FTF;
        if(busy()) sr |= SR_BUSY;
        if(started_ && dlr_ != kUnbounded && !busy()) sr |= SR_TCF;
        return sr;
    }
    case kDLR:
        return dlr_;
    case kAR:
        return ar_;
    case kCCR:
        return ccr_;
    case kTCR:
        return tcr_;
    case kIR:
        return ir_;
    default:
        return 0;
    }
}

void OctospiModel::write_register(uint32_t offset, uint64_t value, unsigned bytes) {
    if(!clocked()) return;
    const uint32_t v = (uint32_t)value;
    if(offset == kCR) {
        dma_generation_++;
        if(v & CR_ABORT) {
            // The operation stops, the FIFO is flushed; ABORT itself clears.
            started_ = false;
            transferred_ = 0;
            drained_at_ns_ = 0;
        }
        cr_ = v & ~CR_ABORT;
        if(!(cr_ & CR_EN)) {
            started_ = false;
            transferred_ = 0;
            drained_at_ns_ = 0;
        }
        publish();
        return;
    }
    if(offset == kFCR) {
        flags_ &= ~(v & (FCR_CTEF | FCR_CTCF));
        if(v & FCR_CTCF) started_ = busy();
        return;
    }
    if(offset == kDR) {
        if(!writing()) return;
        if(feeding_) {
            // The channel's items, taken at the link's pace (see dma_enabled).
            for(unsigned i = 0; i < bytes; i++) batch_.push_back((uint8_t)(value >> (8 * i)));
            started_ = true;
            transferred_ += bytes;
            bytes_written_ += bytes;
            return;
        }
        for(unsigned i = 0; i < bytes; i++) {
            if(fifo_level() >= kFifoBytes) return; // no room: the byte is lost
            const uint8_t byte = (uint8_t)(value >> (8 * i));
            const uint64_t now = sim::now_ns();
            drained_at_ns_ = (drained_at_ns_ > now ? drained_at_ns_ : now) + byte_ns();
            started_ = true;
            transferred_++;
            bytes_written_++;
            if(OctospiListener* chain = octospi().listener()) chain->octospi_bytes(&byte, 1);
        }
        return;
    }
    // Configuration: only while no operation runs.
    if(busy()) return;
    switch(offset) {
    case kDCR1:
        dcr1_ = v;
        break;
    case kDCR2:
        dcr2_ = v;
        break;
    case kDCR3:
        dcr3_ = v;
        break;
    case kDCR4:
        dcr4_ = v;
        break;
    case kDLR:
        dlr_ = v;
        break;
    case kAR:
        ar_ = v;
        break;
    case kCCR:
        ccr_ = v;
        break;
    case kTCR:
        tcr_ = v;
        break;
    case kIR:
        ir_ = v;
        break;
    default:
        break;
    }
    publish();
}

OctospiModel& octospi_model() {
    static OctospiModel model;
    return model;
}

} // namespace corvid_sim
