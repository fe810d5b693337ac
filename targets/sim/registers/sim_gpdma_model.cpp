/*
 * Models the GPDMA1 controller's channels as a bus device and moves their data one item at a time.
 * Register writes arrive through write and write_channel, and enabling a channel checks its setup;
 * a memory-to-memory channel then runs its whole transfer at once. Peripheral models pace the
 * other channels through request, pull, push and trigger, which find the enabled channel that
 * selects the request and call move. Each move reads from host memory or a bus device, writes the
 * result, counts down BNDT, sets the half and complete flags and, at a block's end, loads the next
 * linked-list node. Host buffers reach the controller through windows that
 * tarn_hal_mmio_gpdma_address assigns and host_memory resolves.
 */
#include "sim_gpdma_model.h"

#include "sim_rcc.h"

#include <sim_kernel.h>
#include <u5_gpdma.h>

#include <cstring>

namespace corvid_sim {

namespace {

using namespace u5::gpdma;

// RCC's AHB1 enable register and its GPDMA1 bit; while that bit is clear, the channel registers
// read zero and ignore writes.
constexpr uint32_t kAhb1Enr = 0x88, kAhb1Gpdma1 = 1U << 0;
// Channel n's registers start at 0x50 + n * 0x80. Example: offset 0x150 is channel 2's LBAR.
constexpr uint32_t kChannelBase = 0x50, kChannelSize = 0x80;
constexpr uint32_t kLBAR = 0x00, kFCR = 0x0C, kSR = 0x10, kCR = 0x14, kTR1 = 0x40, kTR2 = 0x44, kBR1 = 0x48,
                   kSAR = 0x4C, kDAR = 0x50, kTR3 = 0x54, kBR2 = 0x58, kLLR = 0x7C;
constexpr uint32_t kMISR = 0x0C;
// LLR bits that each load one register from the next node; block_done reads one word for each bit
// that is set.
constexpr uint32_t kLinkUpdates = LLR_UT1 | LLR_UT2 | LLR_UB1 | LLR_USA | LLR_UDA | LLR_UT3 | LLR_UB2 | LLR_ULL;

/* Host memory the drivers hand to the controller: each buffer is mapped under a
 * 4 MiB window of a bus range no peripheral uses. A window serves every address
 * within 4 MiB above the first pointer mapped into it. */
constexpr uint32_t kHostBase = 0x70000000U;
constexpr uint32_t kHostWindowSize = 1U << 22;
constexpr unsigned kHostWindows = 64;
// Base host pointer of each window; a null entry marks a free window.
const uint8_t* host_windows[kHostWindows];
unsigned host_next;

unsigned source_width(uint32_t tr1) {
    // The width field encodes a power of two. Example: SDW 2 gives 4-byte items.
    return 1U << (tr1 & TR1_SDW_MASK);
}
unsigned destination_width(uint32_t tr1) {
    return 1U << ((tr1 & TR1_DDW_MASK) >> TR1_DDW_SHIFT);
}
bool triggered(uint32_t tr2) {
    // A channel with a trigger polarity other than none moves only while it holds a grant from
    // trigger.
    return (tr2 & TR2_TRIGPOL_MASK) != TR2_TRIGPOL_NONE;
}

} // namespace

uint8_t* GpdmaModel::host_memory(uint32_t address, uint32_t bytes) {
    if(address < kHostBase) return nullptr;
    // Example: address 0x70400010 is window 1 at offset 0x10. The access is refused when the
    // window is unassigned or when the access would run past its 4 MiB.
    const uint32_t window = (address - kHostBase) / kHostWindowSize;
    const uint32_t offset = (address - kHostBase) % kHostWindowSize;
    if(window >= kHostWindows || host_windows[window] == nullptr || offset + bytes > kHostWindowSize) return nullptr;
    return const_cast<uint8_t*>(host_windows[window]) + offset;
}

void GpdmaModel::reset() {
    channels_.fill(Channel{});
    // Reset also forgets every host window, so buffers must be mapped again after it.
    std::memset(host_windows, 0, sizeof(host_windows));
    host_next = 0;
}

void GpdmaModel::attach(MmioBus& bus) {
    bus.attach((uint32_t)u5::kGpdma1, 0x1000, this);
}

bool GpdmaModel::clocked() const {
    return (rcc().reg(kAhb1Enr) & kAhb1Gpdma1) != 0;
}

uint64_t GpdmaModel::read(uint32_t offset, unsigned) {
    // An unclocked controller reads zero. Below the channel registers, only MISR is modelled, with
    // one bit per channel whose flag and matching enable are both set.
    if(!clocked()) return 0;
    if(offset < kChannelBase) {
        if(offset != kMISR) return 0;
        uint32_t misr = 0;
        for(unsigned n = 0; n < kChannels; n++) {
            // SR is masked with CR's enable bits bit for bit, so each interrupt enable sits at the
            // same position as its flag.
            if(channels_[n].sr & channels_[n].cr & CR_FLAG_IE) misr |= 1U << n;
        }
        return misr;
    }
    const unsigned n = (offset - kChannelBase) / kChannelSize;
    if(n >= kChannels) return 0;
    const Channel& c = channels_[n];
    // Channels 12 and above have TR3 and BR2; on the others those registers read zero and writes
    // to them are dropped.
    const bool two_d = n >= 12;
    switch((offset - kChannelBase) % kChannelSize) {
    case kLBAR:
        return c.lbar;
    case kSR:
        return c.sr;
    case kCR:
        return c.cr;
    case kTR1:
        return c.tr1;
    case kTR2:
        return c.tr2;
    case kBR1:
        return c.br1;
    case kSAR:
        return c.sar;
    case kDAR:
        return c.dar;
    case kTR3:
        return two_d ? c.tr3 : 0;
    case kBR2:
        return two_d ? c.br2 : 0;
    case kLLR:
        return c.llr;
    default:
        return 0;
    }
}

void GpdmaModel::write(uint32_t offset, uint64_t value, unsigned) {
    if(!clocked() || offset < kChannelBase) return;
    const unsigned n = (offset - kChannelBase) / kChannelSize;
    if(n < kChannels) write_channel(n, (offset - kChannelBase) % kChannelSize, (uint32_t)value);
}

void GpdmaModel::write_channel(unsigned n, uint32_t reg, uint32_t value) {
    Channel& c = channels_[n];
    // Checked before the write is applied, so FCR and CR are always accepted while the transfer
    // registers stay locked during a run.
    const bool running = (c.cr & CR_EN) && !(c.cr & CR_SUSP);
    switch(reg) {
    case kFCR:
        c.sr &= ~(value & SR_FLAGS);
        return;
    case kCR: {
        const uint32_t kept = value & ~(CR_EN | CR_SUSP | CR_RESET);
        if(value & CR_RESET) {
            // RESET clears EN and SUSP, marks the channel idle and drops any pending grant, even
            // in the middle of a transfer.
            c.cr = kept;
            c.sr |= SR_IDLEF;
            c.granted = 0;
            return;
        }
        const uint32_t before = c.cr;
        // EN is cleared only by the hardware (end, error, RESET): writing 0 is ignored.
        c.cr = kept | (before & CR_EN) | (value & CR_SUSP);
        // Suspending a running channel sets SUSPF and IDLEF at once; resuming clears IDLEF only,
        // so the transfer continues from where it stopped.
        if((c.cr & CR_EN) && (value & CR_SUSP) && !(before & CR_SUSP)) {
            c.sr |= SR_SUSPF | SR_IDLEF;
            raise(n, SR_SUSPF);
        } else if((c.cr & CR_EN) && !(value & CR_SUSP) && (before & CR_SUSP)) {
            c.sr &= ~SR_IDLEF;
        }
        // A flag already standing interrupts as soon as its enable is set.
        raise(n, c.sr & (c.cr & ~before) & CR_FLAG_IE);
        const bool enabling = (value & CR_EN) && !(before & CR_EN);
        if(enabling) enable(n);
        if(!(c.tr2 & TR2_SWREQ)) {
            for(const auto& [request, watch] : watches_) {
                // Every CR write tells the watchers of the selected request whether this write
                // started the channel. They get false when enable refused the setup, because stop
                // cleared EN.
                if(request == (c.tr2 & TR2_REQSEL_MASK)) watch(n, enabling && (c.cr & CR_EN));
            }
        }
        return;
    }
    default:
        break;
    }
    // The transfer registers are write-protected while the channel runs.
    if(running) return;
    switch(reg) {
    case kLBAR:
        c.lbar = value & LBAR_LBA_MASK;
        break;
    case kTR1:
        c.tr1 = value;
        break;
    case kTR2:
        c.tr2 = value;
        break;
    case kBR1:
        c.br1 = value;
        break;
    case kSAR:
        c.sar = value;
        break;
    case kDAR:
        c.dar = value;
        break;
    case kTR3:
        if(n >= 12) c.tr3 = value;
        break;
    case kBR2:
        if(n >= 12) c.br2 = value;
        break;
    case kLLR:
        // The low two bits are dropped, so a node address is always word aligned.
        c.llr = value & ~3U;
        break;
    default:
        break;
    }
}

void GpdmaModel::enable(unsigned n) {
    Channel& c = channels_[n];
    const unsigned sw = source_width(c.tr1), dw = destination_width(c.tr1);
    const uint32_t bndt = c.br1 & BR1_BNDT_MASK;
    // USEF is raised for an injected failure, a reserved width field, a zero BNDT, a BNDT that is
    // not a multiple of the source width, or a misaligned address. Example: 4-byte source items
    // with BNDT 10 fail.
    const bool bad = fail_next_enable[n] || (c.tr1 & TR1_SDW_MASK) == 3 || (c.tr1 & TR1_DDW_MASK) == TR1_DDW_MASK ||
                     bndt == 0 || bndt % sw != 0 || c.sar % sw != 0 || c.dar % dw != 0;
    fail_next_enable[n] = false;
    if(bad) {
        stop(n, SR_USEF);
        return;
    }
    c.cr |= CR_EN;
    c.sr &= ~SR_IDLEF;
    // Remembers the block length, so the half-transfer point can be computed while BNDT counts
    // down.
    c.block = bndt;
    c.half_reported = false;
    c.granted = 0;
    if(c.tr2 & TR2_SWREQ) {
        // Memory to memory: nothing paces it.
        while((c.cr & CR_EN) && !(c.cr & CR_SUSP)) {
            // The loop ends when the transfer completes, fails or is suspended; because block_done
            // keeps EN set across linked nodes, the whole list runs within this one call.
            if(!move(n, nullptr, nullptr)) break;
        }
    }
}

void GpdmaModel::stop(unsigned n, uint32_t flags) {
    Channel& c = channels_[n];
    c.cr &= ~(CR_EN | CR_SUSP);
    // Stopping also drops any grant. Flags of 0, as at a normal end, set IDLEF and raise no
    // interrupt.
    c.sr |= SR_IDLEF | flags;
    c.granted = 0;
    raise(n, flags);
}

void GpdmaModel::raise(unsigned n, uint32_t flags) {
    if(flags & channels_[n].cr & CR_FLAG_IE) {
        sim::irq_set_pending(sim::kFirstDeviceException + channel_irq(n));
    }
}

bool GpdmaModel::bus_read(uint32_t address, unsigned bytes, uint32_t* value) {
    // Host windows are checked first. Otherwise the address goes to the device on the bus, except
    // to this controller itself, which reports a failed access.
    if(const uint8_t* memory = host_memory(address, bytes)) {
        *value = 0;
        std::memcpy(value, memory, bytes);
        return true;
    }
    uint32_t offset = 0;
    MmioDevice* device = mmio().device_at(address, bytes, &offset);
    if(device == nullptr || device == this) return false;
    *value = (uint32_t)device->read(offset, bytes);
    return true;
}

bool GpdmaModel::bus_write(uint32_t address, unsigned bytes, uint32_t value) {
    if(uint8_t* memory = host_memory(address, bytes)) {
        std::memcpy(memory, &value, bytes);
        return true;
    }
    uint32_t offset = 0;
    MmioDevice* device = mmio().device_at(address, bytes, &offset);
    if(device == nullptr || device == this) return false;
    device->write(offset, value, bytes);
    return true;
}

bool GpdmaModel::may_move(unsigned n) {
    const Channel& c = channels_[n];
    if(!(c.cr & CR_EN) || (c.cr & CR_SUSP)) return false;
    return !triggered(c.tr2) || c.granted > 0;
}

bool GpdmaModel::move(unsigned n, const uint32_t* value_in, uint32_t* value_out) {
    Channel& c = channels_[n];
    const unsigned sw = source_width(c.tr1), dw = destination_width(c.tr1);
    uint32_t value = 0;
    // An injected failure, or a source or destination that cannot be reached, stops the channel
    // with DTEF before any address or count changes.
    bool ok = !fail_next_transfer[n];
    fail_next_transfer[n] = false;
    if(ok) {
        if(value_in != nullptr) {
            value = *value_in;
        } else {
            ok = bus_read(c.sar, sw, &value);
        }
    }
    // Right-aligned: a narrower destination takes the low bytes, a wider one zeros above.
    if(dw < 4) value &= (1U << (8 * dw)) - 1;
    if(ok) {
        if(value_out != nullptr) {
            *value_out = value;
        } else {
            ok = bus_write(c.dar, dw, value);
        }
    }
    if(!ok) {
        stop(n, SR_DTEF);
        return false;
    }
    if(c.tr1 & TR1_SINC) c.sar += sw;
    if(c.tr1 & TR1_DINC) c.dar += dw;
    // BNDT counts bytes of the source width. Example: BNDT 16 with 4-byte items reaches 0 after
    // four moves.
    const uint32_t bndt = (c.br1 & BR1_BNDT_MASK) - sw;
    c.br1 = (c.br1 & ~BR1_BNDT_MASK) | bndt;
    c.items_moved++;
    if(c.granted > 0) c.granted--;
    // HTF is set once per block, on the first move that leaves half the block or less. Example:
    // with a 16-byte block it is set when BNDT reaches 8.
    if(!c.half_reported && bndt <= c.block / 2) {
        c.half_reported = true;
        c.sr |= SR_HTF;
        raise(n, SR_HTF);
    }
    if(bndt == 0) block_done(n);
    return true;
}

void GpdmaModel::block_done(unsigned n) {
    Channel& c = channels_[n];
    c.sr |= SR_TCF;
    raise(n, SR_TCF);
    // Without update bits or a link address, the transfer ends here with TCF and EN cleared.
    if(!(c.llr & (kLinkUpdates | LLR_LA_MASK))) {
        stop(n, 0);
        return;
    }
    // The next node: one word per register it updates, in register order.
    uint32_t address = (c.lbar & LBAR_LBA_MASK) | (c.llr & LLR_LA_MASK);
    const uint32_t updates = c.llr;
    struct Update {
        uint32_t bit;
        uint32_t* reg;
    };
    const Update order[] = {
        {LLR_UT1, &c.tr1},
        {LLR_UT2, &c.tr2},
        {LLR_UB1, &c.br1},
        {LLR_USA, &c.sar},
        {LLR_UDA, &c.dar},
        {LLR_UT3, &c.tr3},
        {LLR_UB2, &c.br2},
        {LLR_ULL, &c.llr},
    };
    for(const Update& u : order) {
        if(!(updates & u.bit)) continue;
        uint32_t word = 0;
        const uint8_t* memory = host_memory(address, 4);
        // A node word outside the host windows stops the channel with ULEF; any registers already
        // loaded from the node keep their new values.
        if(memory == nullptr) {
            stop(n, SR_ULEF);
            return;
        }
        std::memcpy(&word, memory, 4);
        *u.reg = word;
        address += 4;
    }
    // Without ULL the list ends after this node, so the next block completes the transfer.
    if(!(updates & LLR_ULL)) c.llr = 0;
    c.block = c.br1 & BR1_BNDT_MASK;
    c.half_reported = false;
}

void GpdmaModel::watch(uint32_t request, std::function<void(unsigned, bool)> watch) {
    watches_.emplace_back(request, std::move(watch));
}

int GpdmaModel::serving(uint32_t request) const {
    for(unsigned n = 0; n < kChannels; n++) {
        const Channel& c = channels_[n];
        // Returns the lowest enabled, peripheral-paced channel that selects the request, or -1
        // when none does.
        if((c.cr & CR_EN) && !(c.tr2 & TR2_SWREQ) && (c.tr2 & TR2_REQSEL_MASK) == request) return (int)n;
    }
    return -1;
}

bool GpdmaModel::request(uint32_t request) {
    const int n = serving(request);
    if(n < 0 || !may_move((unsigned)n)) return false;
    return move((unsigned)n, nullptr, nullptr);
}

bool GpdmaModel::pull(uint32_t request, uint32_t* value) {
    const int n = serving(request);
    // pull is for channels where the requester is the destination: the item is read from SAR and
    // handed to the caller instead of being written to DAR.
    if(n < 0 || !(channels_[n].tr2 & TR2_DREQ) || !may_move((unsigned)n)) return false;
    return move((unsigned)n, nullptr, value);
}

bool GpdmaModel::push(uint32_t request, uint32_t value) {
    const int n = serving(request);
    // push is for channels where the requester is the source: the caller's value is written to DAR
    // in place of the read from SAR.
    if(n < 0 || (channels_[n].tr2 & TR2_DREQ) || !may_move((unsigned)n)) return false;
    return move((unsigned)n, &value, nullptr);
}

void GpdmaModel::trigger(uint32_t trigger) {
    for(unsigned n = 0; n < kChannels; n++) {
        Channel& c = channels_[n];
        if(!(c.cr & CR_EN) || !triggered(c.tr2)) continue;
        if(((c.tr2 & TR2_TRIGSEL_MASK) >> TR2_TRIGSEL_SHIFT) != trigger) continue;
        if(c.granted > 0) {
            // A trigger that arrives while an earlier grant is unused sets TOF and leaves the
            // grant unchanged.
            c.sr |= SR_TOF;
            raise(n, SR_TOF);
            continue;
        }
        if((c.tr2 & TR2_TRIGM_MASK) == TR2_TRIGM_BURST) {
            const uint32_t burst =
                (c.tr2 & TR2_DREQ) ? (c.tr1 & TR1_DBL_MASK) >> TR1_DBL_SHIFT : (c.tr1 & TR1_SBL_MASK) >> TR1_SBL_SHIFT;
            c.granted = burst + 1;
        } else {
            // In any other trigger mode, one trigger grants the rest of the block. Example: BNDT
            // 32 with 4-byte items grants 8 moves.
            c.granted = (c.br1 & BR1_BNDT_MASK) / source_width(c.tr1);
        }
    }
}

GpdmaModel& gpdma_model() {
    static GpdmaModel model;
    return model;
}

} // namespace corvid_sim

extern "C" uint32_t tarn_hal_mmio_gpdma_address(const void* memory) {
    using namespace corvid_sim;
    const uint8_t* p = static_cast<const uint8_t*>(memory);
    // A pointer within 4 MiB above a mapped base reuses that window, so several buffers inside one
    // region share one mapping.
    for(unsigned i = 0; i < kHostWindows; i++) {
        const uint8_t* base = host_windows[i];
        if(base != nullptr && p >= base && p < base + kHostWindowSize) {
            return kHostBase + i * kHostWindowSize + (uint32_t)(p - base);
        }
    }
    unsigned window = kHostWindows;
    for(unsigned i = 0; i < kHostWindows && window == kHostWindows; i++) {
        if(host_windows[i] == nullptr) window = i;
    }
    // When every window is taken, windows are reused in turn, and the buffer that held the chosen
    // window can no longer be reached at its old address.
    if(window == kHostWindows) {
        window = host_next;
        host_next = (host_next + 1) % kHostWindows;
    }
    host_windows[window] = p;
    return kHostBase + window * kHostWindowSize;
}
