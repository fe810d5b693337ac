#include "sim_spi_model.h"

#include "sim_gpdma_model.h"
#include "sim_rcc.h"

#include <sim_gpio.h>
#include <sim_kernel.h>
#include <sim_peripherals.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <u5_gpdma.h>
#include <u5_spi.h>
#include <tarn_hal/tarn_hal_tim.h>

namespace corvid_sim {

namespace {

using namespace u5::spi;

constexpr uint32_t kCR1 = 0x00, kCR2 = 0x04, kCFG1 = 0x08, kCFG2 = 0x0C, kIER = 0x10, kSR = 0x14, kIFCR = 0x18,
                   kTXDR = 0x20, kCRCPOLY = 0x40;
constexpr uint32_t kRccCFGR2 = 0x20, kRccCCIPR1 = 0xE0;
constexpr uint32_t kSrTxtf = 1U << 4, kSrUdr = 1U << 5, kSrCrce = 1U << 7, kSrTifre = 1U << 8, kSrSusp = 1U << 11;
constexpr uint32_t kSrClearable = SR_EOT | kSrTxtf | kSrUdr | SR_OVR | kSrCrce | kSrTifre | SR_MODF | kSrSusp;

struct Wiring {
    uintptr_t base;
    uint32_t enable_offset, reset_offset, bit;
    unsigned ppre_shift; // the APB prescaler of the peripheral's bus in CFGR2
    unsigned sel_shift;  // its kernel clock selection in CCIPR1
};
// SPI1 on APB2, SPI2 on APB1 (first group).
const Wiring kWiring[2] = {
    {u5::kSpi1, 0xA4, 0x7C, 1U << 12, 8, 20},
    {u5::kSpi2, 0x9C, 0x74, 1U << 14, 4, 16},
};

const Wiring& wiring(unsigned instance) {
    return kWiring[instance == 1 ? 0 : 1];
}

class SpiWindow : public MmioDevice {
public:
    explicit SpiWindow(SpiModel& model) : model_(model) {}
    uint64_t read(uint32_t offset, unsigned) override { return model_.read_register(offset); }
    void write(uint32_t offset, uint64_t value, unsigned bytes) override {
        model_.write_register(offset, value, bytes);
    }

private:
    SpiModel& model_;
};

} // namespace

bool SpiModel::clocked() const {
    const Wiring& w = wiring(instance_);
    return (rcc().reg(w.enable_offset) & w.bit) && !(rcc().reg(w.reset_offset) & w.bit);
}

uint32_t SpiModel::kernel_clock_hz() const {
    const Wiring& w = wiring(instance_);
    switch((rcc().reg(kRccCCIPR1) >> w.sel_shift) & 3U) {
    case 0: {
        // APB prescaler: 0xx none, 100 /2, 101 /4, 110 /8, 111 /16.
        const uint32_t ppre = (rcc().reg(kRccCFGR2) >> w.ppre_shift) & 7U;
        return ppre < 4 ? rcc().ahb_clock_hz() : rcc().ahb_clock_hz() >> (ppre - 3);
    }
    case 1:
        return rcc().system_clock_hz();
    case 2:
        return 16'000'000;
    default:
        return 0; // MSIK: not a clock this board gives its buses
    }
}

uint32_t SpiModel::bit_clock_hz() const {
    if(!clocked()) return 0;
    const uint32_t kernel = kernel_clock_hz();
    if(cfg1_ & CFG1_BPASS) return kernel;
    return kernel >> (((cfg1_ & CFG1_MBR_MASK) >> CFG1_MBR_SHIFT) + 1);
}

bool SpiModel::running() const {
    return clocked() && (cr1_ & CR1_SPE) && (cr1_ & CR1_CSTART) && (cfg2_ & CFG2_MASTER) && !never_completes &&
           bit_clock_hz() != 0;
}

uint64_t SpiModel::frame_ns() const {
    const uint32_t clock = bit_clock_hz();
    return clock == 0 ? 0 : (uint64_t)((cfg1_ & CFG1_DSIZE_MASK) + 1) * 1'000'000'000ULL / clock;
}

unsigned SpiModel::fifo_level() const {
    const uint64_t now = sim::now_ns();
    const uint64_t shift = frame_ns();
    unsigned queued = 0;
    for(const Frame& f : frames_) {
        if(f.done_ns == 0 || f.done_ns - shift > now) queued++;
    }
    return queued;
}

void SpiModel::registers_reset() {
    cr1_ = cr2_ = cfg1_ = ier_ = sr_flags_ = 0;
    cfg1_ = 0x00070007; // 8-bit frames, 8-bit CRC
    cfg2_ = 0;
    crcpoly_ = 0x107;
    frames_.clear();
    last_done_ns_ = 0;
    frames_in_transfer_ = 0;
}

void SpiModel::reset() {
    registers_reset();
    frames_sent_ = 0;
    ignored_config_writes_ = 0;
}

void SpiModel::attach(MmioBus& bus) {
    static SpiWindow window1(spi1_model());
    static SpiWindow window2(spi2_model());
    const Wiring& w = wiring(instance_);
    bus.attach((uint32_t)w.base, 0x400, instance_ == 1 ? &window1 : &window2);
    rcc().on_peripheral_reset(w.reset_offset, w.bit, [this] {
        registers_reset();
        publish();
    });
    if(instance_ == 1) {
        // The controller listens while its chip select is low; the pin driver drives it.
        gpio().set_listener(pin_id(gpio_back_display_cs), [this](PinOutput out) {
            SpiDevice* device = spi().back_display();
            if(device == nullptr || !clocked()) return;
            update();
            device->spi_select(out.driven && !out.level);
        });
    } else {
        gpdma_model().watch(u5::gpdma::kRequestSpi2Tx,
            [this](unsigned channel, bool enabled) { scan_channel_written(channel, enabled); });
    }
}

void SpiModel::scan_channel_written(unsigned channel, bool enabled) {
    const GpdmaModel::Channel& c = gpdma_model().channel(channel);
    if(enabled) {
        scan_enabled_ns_ = sim::now_ns();
        scan_armed_ = false;
        scan_generation_++;
        // The table the channel circulates, read where it lies.
        spi().dma_scan_table = GpdmaModel::host_memory(c.sar, c.br1 & 0xFFFFU);
        spi().dma_scan_length = c.br1 & 0xFFFFU;
    }
    const bool interrupt = (c.cr & u5::gpdma::CR_EN) && (c.cr & u5::gpdma::CR_TCIE);
    if(!interrupt) {
        if(scan_armed_) scan_generation_++;
        scan_armed_ = false;
        return;
    }
    if(scan_armed_) return;
    // One byte per TIM5 update from the first update after the channel (or the timer)
    // started; a pass ends with its last byte.
    const SimTimer& tim5 = timers().timer(TarnHalTim5);
    const uint64_t line = timers().scan_line_ns();
    const uint32_t length = spi().dma_scan_length;
    if(!tim5.running || line == 0 || length == 0) return;
    const uint64_t anchor = scan_enabled_ns_ > tim5.started_ns ? scan_enabled_ns_ : tim5.started_ns;
    const uint64_t first = timers().next_scan_update(anchor + 1);
    const uint64_t pass = line * length;
    const uint64_t now = sim::now_ns();
    uint64_t end = first + line * (length - 1);
    if(end <= now) end += ((now - end) / pass + 1) * pass;
    scan_armed_ = true;
    const uint64_t generation = ++scan_generation_;
    sim::schedule_at(end, [this, channel, generation] {
        if(generation != scan_generation_) return;
        scan_armed_ = false;
        scan_pass_end(channel);
    });
}

void SpiModel::scan_pass_end(unsigned channel) {
    // The pass's bytes, one per trigger, each into the shift register in turn; the
    // last one completes the block (transfer complete, the node reloaded).
    const uint32_t length = spi().dma_scan_length;
    for(uint32_t i = 0; i < length; i++) {
        gpdma_model().trigger(TARN_HAL_TIM5_TRGO_DMA_TRIGGER);
        uint32_t value = 0;
        if(!gpdma_model().pull(u5::gpdma::kRequestSpi2Tx, &value)) break;
        frames_sent_++;
        if(ScanShiftRegister* scan = spi().scan()) scan->scan_spi_byte((uint8_t)value);
    }
    (void)channel;
}

void SpiModel::deliver(uint8_t byte) {
    frames_sent_++;
    if(instance_ == 1) {
        if(SpiDevice* device = spi().back_display()) device->spi_byte(byte);
    } else if(ScanShiftRegister* scan = spi().scan()) {
        scan->scan_spi_byte(byte);
    }
}

void SpiModel::publish() {
    if(instance_ != 2) return;
    SimSpi& board = spi();
    const bool running_now = clocked() && (cr1_ & CR1_SPE);
    board.scan_dma_enabled = running_now && (cfg1_ & CFG1_TXDMAEN);
    if(!running_now) {
        board.dma_scan_table = nullptr;
        board.dma_scan_length = 0;
    }
    if(board.scan_running != running_now) {
        board.scan_running = running_now;
        if(board.scan() != nullptr) board.scan()->scan_spi_enabled(running_now);
    }
}

void SpiModel::schedule_waiting() {
    const uint64_t now = sim::now_ns();
    for(Frame& f : frames_) {
        if(f.done_ns != 0) continue;
        const uint64_t start = last_done_ns_ > now ? last_done_ns_ : now;
        f.done_ns = start + frame_ns();
        last_done_ns_ = f.done_ns;
    }
}

void SpiModel::update() {
    if(!running()) return;
    schedule_waiting();
    const uint64_t now = sim::now_ns();
    const uint32_t tsize = cr2_ & CR2_TSIZE_MASK;
    while(!frames_.empty() && frames_.front().done_ns <= now) {
        deliver(frames_.front().byte);
        frames_.pop_front();
        if(tsize != 0 && ++frames_in_transfer_ == tsize) {
            // The transfer's last frame: EOT, and CSTART falls.
            sr_flags_ |= SR_EOT;
            cr1_ &= ~CR1_CSTART;
            frames_in_transfer_ = 0;
            break;
        }
    }
}

uint32_t SpiModel::read_register(uint32_t offset) {
    if(!clocked()) return 0;
    update();
    switch(offset) {
    case kCR1:
        return cr1_;
    case kCR2:
        return cr2_;
    case kCFG1:
        return cfg1_;
    case kCFG2:
        return cfg2_;
    case kIER:
        return ier_;
    case kSR: {
        const unsigned queued = fifo_level();
        const unsigned packet = ((cfg1_ & CFG1_FTHLV_MASK) >> CFG1_FTHLV_SHIFT) + 1;
        uint32_t sr = sr_flags_;
        if(kFifoBytes - queued >= packet) sr |= SR_TXP;
        if(frames_.empty()) sr |= SR_TXC;
        return sr;
    }
    case kCRCPOLY:
        return crcpoly_;
    default:
        return 0;
    }
}

void SpiModel::write_register(uint32_t offset, uint64_t value, unsigned bytes) {
    if(!clocked()) return;
    update();
    const uint32_t v = (uint32_t)value;
    switch(offset) {
    case kCR1: {
        const bool was_on = cr1_ & CR1_SPE;
        cr1_ = v & 0x0001FF01U;
        if(!was_on && (cr1_ & CR1_SPE) && (cfg2_ & CFG2_MASTER) && (cfg2_ & CFG2_SSM) && !(cr1_ & CR1_SSI)) {
            // A master that sees its own slave select active: mode fault.
            sr_flags_ |= SR_MODF;
            cr1_ &= ~(CR1_SPE | CR1_CSTART);
            cfg2_ &= ~CFG2_MASTER;
        }
        if(!(cr1_ & CR1_SPE)) {
            // Disabled: CSTART falls, what has not left is flushed.
            cr1_ &= ~CR1_CSTART;
            frames_.clear();
            frames_in_transfer_ = 0;
        } else if(!(cfg2_ & CFG2_MASTER)) {
            cr1_ &= ~CR1_CSTART;
        }
        update();
        publish();
        return;
    }
    case kCR2:
        cr2_ = v;
        return;
    case kCFG1:
    case kCFG2:
    case kCRCPOLY:
        // Configuration changes only while the peripheral is off.
        if(cr1_ & CR1_SPE) {
            ignored_config_writes_++;
            return;
        }
        if(offset == kCFG1) cfg1_ = v;
        if(offset == kCFG2) cfg2_ = v;
        if(offset == kCRCPOLY) crcpoly_ = v;
        publish();
        return;
    case kIER:
        ier_ = v;
        return;
    case kIFCR:
        sr_flags_ &= ~(v & kSrClearable);
        return;
    case kTXDR:
        if(!(cr1_ & CR1_SPE)) return;
        // One frame per byte of the access (data packing), up to the FIFO's room.
        for(unsigned i = 0; i < bytes; i++) {
            if(fifo_level() >= kFifoBytes) return; // lost, as on the chip
            frames_.push_back(Frame{(uint8_t)(value >> (8 * i)), 0});
        }
        update();
        return;
    default:
        return;
    }
}

SpiModel& spi1_model() {
    static SpiModel model(1);
    return model;
}

SpiModel& spi2_model() {
    static SpiModel model(2);
    return model;
}

} // namespace corvid_sim
