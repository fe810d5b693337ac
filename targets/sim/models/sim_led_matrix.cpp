#include "sim_led_matrix.h"

#include <sim_kernel.h>

namespace corvid_sim {

namespace {
constexpr uint64_t kChipMask = (1ULL << 48) - 1;
constexpr unsigned kCmdDataLatch = 1;
constexpr unsigned kCmdVsync = 3;
constexpr unsigned kCmdEnOp = 12;
constexpr unsigned kCmdDisOp = 13;
constexpr unsigned kCmdPreactive = 14;
constexpr uint8_t kScanNone = 0x20;
} // namespace

const std::array<uint8_t, LedMatrix::kScanLines> LedMatrix::kScanWiring = {
    0x11,
    0x09,
    0x19,
    0x05,
    0x15,
    0x0D,
    0x1D,
    0x02,
    0x12,
    0x0A,
    0x1A,
    0x06,
    0x16,
    0x0E,
    0x1E,
    0x40,
    0x50,
    0x48,
    0x58,
    0x44,
    0x54,
    0x4C,
    0x5C,
    0x01,
};

LedMatrix::LedMatrix() : link_dma_(*this), scan_dma_(*this) {
    octospi().attach(this);
    spi().attach_scan(this);
    dma().attach(TarnHalDmaRequestOctospi1, &link_dma_);
    dma().attach(TarnHalDmaRequestSpi2Tx, &scan_dma_);
    matrix_supply().set_listener([this](bool powered) {
        if(!powered) power_off();
    });
}

void LedMatrix::power_off() {
    // Without supply the chips forget their configuration and picture.
    shift_ = {};
    le_run_ = 0;
    preactive_ = false;
    operating_ = false;
    pointer_ = 0;
    memory_ = {};
    config_ = {};
}

void LedMatrix::reset() {
    power_off();
    scan_register_ = 0;
    stats_ = Stats{};
    scan_dma_.enabled_ns_ = 0;
}

namespace {
// The SDI bits (6, 4, 2, 0) of a link byte, first clock highest.
uint64_t sdi_nibble(uint8_t byte) {
    return (uint64_t)(((byte >> 3) & 8) | ((byte >> 2) & 4) | ((byte >> 1) & 2) | (byte & 1));
}
} // namespace

void LedMatrix::octospi_bytes(const uint8_t* data, size_t size) {
    for(size_t i = 0; i < size; i++) {
        // Grey-scale data is long runs with LE low: four such bytes shift 16 bits at once.
        if(size - i >= 4 && ((data[i] | data[i + 1] | data[i + 2] | data[i + 3]) & 0xAA) == 0) {
            link_idle();
            shift(16, sdi_nibble(data[i]) << 12 | sdi_nibble(data[i + 1]) << 8 | sdi_nibble(data[i + 2]) << 4 |
                          sdi_nibble(data[i + 3]));
            i += 3;
            continue;
        }
        uint8_t byte = data[i];
        // LE is bits 7, 5, 3, 1 (first clock first), SDI bits 6, 4, 2, 0. A byte
        // whose four clocks all hold LE alike (nearly all of a frame) shifts its four
        // SDI bits in one step; a byte where LE changes goes clock by clock.
        const uint8_t le = byte & 0xAA;
        if(le == 0 || le == 0xAA) {
            if(le == 0) link_idle();
            shift(4, sdi_nibble(byte));
            if(le != 0) le_run_ += 4;
            continue;
        }
        for(int pair = 3; pair >= 0; pair--) {
            clock((byte >> (2 * pair + 1)) & 1, (byte >> (2 * pair)) & 1);
        }
    }
    // Between transfers the link idles low: a command still held on LE ends here.
    link_idle();
}

void LedMatrix::clock(bool le, bool sdi) {
    if(!le && le_run_ > 0) {
        command(le_run_);
        le_run_ = 0;
    }
    uint64_t carry = sdi ? 1 : 0;
    for(uint64_t& chip : shift_) {
        uint64_t out = (chip >> 47) & 1;
        chip = ((chip << 1) | carry) & kChipMask;
        carry = out;
    }
    if(le) le_run_++;
}

void LedMatrix::shift(unsigned bits, uint64_t sdi) {
    uint64_t carry = sdi;
    for(uint64_t& chip : shift_) {
        uint64_t out = chip >> (48 - bits);
        chip = ((chip << bits) | carry) & kChipMask;
        carry = out;
    }
}

void LedMatrix::link_idle() {
    if(le_run_ > 0) {
        command(le_run_);
        le_run_ = 0;
    }
}

void LedMatrix::command(unsigned n) {
    switch(n) {
    case kCmdDataLatch: {
        unsigned channel = pointer_ % kChannels;
        unsigned line = (pointer_ / kChannels) % kScanLines;
        for(unsigned chip = 0; chip < kChips; chip++) {
            uint64_t bits = shift_[chip];
            // The chip's group is blue, green, red in the order sent: red is nearest the input.
            memory_[chip][line][channel] = Level{(uint16_t)bits, (uint16_t)(bits >> 16), (uint16_t)(bits >> 32)};
        }
        pointer_ = (pointer_ + 1) % (kChannels * kScanLines);
        stats_.data_latches++;
        break;
    }
    case kCmdVsync:
        pointer_ = 0;
        stats_.vsyncs++;
        break;
    case 4:
    case 6:
    case 8:
    case 10: {
        if(!preactive_) {
            stats_.rejected_config_writes++;
            break;
        }
        unsigned reg = (n - 4) / 2;
        for(unsigned chip = 0; chip < kChips; chip++) {
            for(unsigned word = 0; word < 3; word++) {
                config_[chip][reg][word] = (uint16_t)(shift_[chip] >> (16 * word));
            }
        }
        preactive_ = false;
        stats_.config_writes++;
        break;
    }
    case kCmdEnOp:
        if(preactive_) {
            operating_ = true;
            stats_.enable_ops++;
        } else {
            stats_.rejected_config_writes++;
        }
        preactive_ = false;
        break;
    case kCmdDisOp:
        operating_ = false;
        preactive_ = false;
        break;
    case kCmdPreactive:
        preactive_ = true;
        break;
    default:
        // Read-backs, the debug register and self test: nothing the matrix shows.
        break;
    }
}

uint16_t LedMatrix::config(unsigned chip, unsigned reg, unsigned word) const {
    return config_.at(chip).at(reg - 1).at(word);
}

const uint8_t* LedMatrix::scan_table() const {
    if(!spi().scan_running || !spi().scan_dma_enabled) return nullptr;
    // A register-level channel: its table, read where it lies.
    if(spi().dma_scan_table != nullptr) return spi().dma_scan_length == kScanLines ? spi().dma_scan_table : nullptr;
    std::optional<uint32_t> ch = dma().active_channel(TarnHalDmaRequestSpi2Tx);
    if(!ch) return nullptr;
    const DmaChannel& c = dma().channel(*ch);
    if(c.transfer.length != kScanLines || c.transfer.circular_node == nullptr) return nullptr;
    return static_cast<const uint8_t*>(c.transfer.memory);
}

bool LedMatrix::scan_output_enabled() const {
    const uint8_t* table = scan_table();
    if(table == nullptr) return false;
    for(unsigned i = 0; i < kScanLines; i++) {
        if(table[i] != kScanWiring[i]) return false;
    }
    return true;
}

bool LedMatrix::lit() const {
    return matrix_supply().powered() && operating_ && timers().grey_clock_pulses(sim::now_ns()) > 0 &&
           scan_table() != nullptr;
}

LedMatrix::Level LedMatrix::stored(unsigned x, unsigned y) const {
    if(x >= kWidth || y >= kHeight) return Level{};
    unsigned chip = x / kScanLines;
    unsigned line = x % kScanLines;
    unsigned channel = y < 8 ? y + 8 : 15 - y;
    return memory_[chip][line][channel];
}

LedMatrix::Level LedMatrix::pixel(unsigned x, unsigned y) const {
    if(x >= kWidth || y >= kHeight || !lit()) return Level{};
    // The chips drive scan line k while the shift register holds the k-th table byte;
    // the column it lights is the one wired to that byte.
    unsigned column = x % kScanLines;
    const uint8_t* table = scan_table();
    if(table[column] == kScanNone || table[column] != kScanWiring[column]) return Level{};
    return stored(x, y);
}

void LedMatrix::pixels(Level* out) const {
    const bool shows = lit();
    const uint8_t* table = shows ? scan_table() : nullptr;
    for(unsigned y = 0; y < kHeight; y++) {
        for(unsigned x = 0; x < kWidth; x++) {
            const unsigned column = x % kScanLines;
            const bool driven = table != nullptr && table[column] != kScanNone && table[column] == kScanWiring[column];
            *out++ = driven ? stored(x, y) : Level{};
        }
    }
}

void LedMatrix::scan_spi_enabled(bool enabled) {
    if(!enabled) scan_register_ = 0;
}

void LedMatrix::scan_spi_byte(uint8_t byte) {
    scan_register_ = byte;
}

void LedMatrix::LinkDma::dma_enabled(uint32_t channel) {
    SimOctospi& link = octospi();
    if(!link.running) return;
    const DmaChannel& c = dma().channel(channel);
    uint64_t generation = c.generation;
    uint64_t duration = (uint64_t)c.transfer.length * link.byte_ns();
    sim::schedule_in(duration, [this, channel, generation] {
        DmaChannel& now = dma().channel(channel);
        if(now.generation != generation || !now.enabled || !octospi().running) return;
        matrix_.octospi_bytes(static_cast<const uint8_t*>(now.transfer.memory), now.transfer.length);
        matrix_.stats_.link_transfers++;
        dma().complete(channel);
    });
}

void LedMatrix::ScanDma::dma_enabled(uint32_t channel) {
    (void)channel;
    enabled_ns_ = sim::now_ns();
}

void LedMatrix::ScanDma::dma_interrupt_changed(uint32_t channel) {
    const DmaChannel& c = dma().channel(channel);
    SimTimer& tim5 = timers().timer(TarnHalTim5);
    if(!c.tc_interrupt || !c.enabled || !tim5.running || c.transfer.trigger != TARN_HAL_TIM5_TRGO_DMA_TRIGGER) return;
    // One byte per TIM5 update from the first update after the channel (or the timer)
    // started; a pass ends with its 24th byte.
    uint64_t line = timers().scan_line_ns();
    uint64_t anchor = enabled_ns_ > tim5.started_ns ? enabled_ns_ : tim5.started_ns;
    uint64_t first = timers().next_scan_update(anchor + 1);
    uint64_t pass = line * c.transfer.length;
    uint64_t now = sim::now_ns();
    uint64_t end = first + line * (c.transfer.length - 1);
    if(end <= now) end += ((now - end) / pass + 1) * pass;
    uint64_t generation = c.generation;
    sim::schedule_at(end, [this, channel, generation] {
        DmaChannel& ch = dma().channel(channel);
        if(ch.generation != generation || !ch.tc_interrupt) return;
        matrix_.stats_.scan_passes_reported++;
        dma().complete(channel);
    });
}

} // namespace corvid_sim
