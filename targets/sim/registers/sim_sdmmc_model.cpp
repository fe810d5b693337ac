/*
 * Register-level model of the SDMMC1 host. Bus reads and writes land in read() and write(), and a
 * CMDR write with CPSMEN set runs the command against whichever card model card_device() picks. A
 * command with CMDTRANS arms a data transfer, which a scheduler event completes in finish_data()
 * after the simulated bus time. Received bytes go either into the FIFO for polled reads or, with
 * IDMA enabled, straight into a host buffer that tarn_hal_mmio_dma_address() has placed in one of
 * eight round-robin windows. Status bits collect in star_, with a few STAR bits computed only when
 * read, and status changes are followed by update_interrupt().
 */
#include "sim_sdmmc_model.h"

#include "sim_emmc_model.h"
#include "sim_sd_card_model.h"

#include <sim_kernel.h>
#include <u5_sdmmc.h>

#include <cstring>

namespace corvid_sim {

namespace {

using namespace u5::sdmmc;

/* Host buffers the internal DMA may reach: each mapped under a 32 MiB window of a
 * bus address range no peripheral uses (the chip's DLENR holds at most 32 MiB). */
constexpr uint32_t kDmaWindowBase = 0x60000000U;
constexpr uint32_t kDmaWindowSize = 1U << 25;
constexpr unsigned kDmaWindows = 8;
// Host pointers, indexed by window number; a null slot makes dma_memory() reject any address
// inside that window.
const void* dma_windows[kDmaWindows];
// The next slot tarn_hal_mmio_dma_address() fills; it wraps at kDmaWindows, so the ninth
// registration replaces the first.
unsigned dma_next;
// Chooses which card model card_device() returns, for the host's commands and for power_cycle()
// alike.
BoardStorage board_storage = BoardStorage::SdCard;

// Time in nanoseconds to clock `bits` bits, or 0 when the clock is stopped; e.g. 8426 bits at 40
// MHz give 210650 ns.
uint64_t bits_ns(uint64_t bits, uint32_t clock_hz) {
    return clock_hz == 0 ? 0 : bits * 1'000'000'000ULL / clock_hz;
}

} // namespace

void SdmmcModel::reset() {
    // The scheduled lambda captures `this`, so the pending event is cancelled before the object is
    // rebuilt; otherwise it would fire into the fresh state.
    if(data_event_ != 0) sim::cancel(data_event_);
    *this = SdmmcModel{};
    // Both card models restart, whichever one the board uses, so a later set_board_storage() finds
    // either one unpowered.
    sd_card_model().power_cycle();
    emmc_model().power_cycle();
}

void SdmmcModel::attach(MmioBus& bus) {
    bus.attach((uint32_t)u5::kSdmmc1, 0x400, this);
}

uint32_t SdmmcModel::card_clock_hz() const {
    // With PWRCTRL off there is no card clock, and start_command() treats 0 as "no response".
    if((power_ & POWER_PWRCTRL_MASK) != POWER_PWRCTRL_ON) return 0;
    const uint32_t div = clkcr_ & CLKCR_CLKDIV_MASK;
    // CLKDIV 0 passes the kernel clock through; otherwise it is divided by twice CLKDIV, e.g.
    // CLKDIV 2 gives 160 MHz / 4 = 40 MHz.
    return div == 0 ? kKernelClockHz : kKernelClockHz / (2 * div);
}

unsigned SdmmcModel::bus_width() const {
    const uint32_t w = clkcr_ & CLKCR_WIDBUS_MASK;
    // Any WIDBUS value other than the 4- and 8-bit codes counts as a 1-bit bus.
    return w == CLKCR_WIDBUS_4 ? 4 : w == CLKCR_WIDBUS_8 ? 8 : 1;
}

uint8_t* SdmmcModel::dma_memory(uint32_t address) {
    // The unsigned subtraction wraps for addresses below the base, giving a huge window number;
    // the checks on the next line reject both cases. E.g. 0x62000010 gives window 1, offset 0x10.
    const uint32_t window = (address - kDmaWindowBase) / kDmaWindowSize;
    if(address < kDmaWindowBase || window >= kDmaWindows || dma_windows[window] == nullptr) return nullptr;
    return (uint8_t*)dma_windows[window] + (address - kDmaWindowBase) % kDmaWindowSize;
}

// An unmasked status bit marks the SDMMC1 interrupt as pending; with none set, the controller is
// left as it is.
void SdmmcModel::update_interrupt() {
    if(star_ & mask_) sim::irq_set_pending(sim::kFirstDeviceException + u5::kSdmmc1Irq);
}

uint64_t SdmmcModel::read(uint32_t offset, unsigned) {
    switch(offset) {
    case 0x00:
        return power_;
    case 0x04:
        return clkcr_;
    case 0x08:
        return argr_;
    case 0x0C:
        return cmdr_;
    case 0x10:
        return respcmd_;
    case 0x14:
        return resp_[0];
    case 0x18:
        return resp_[1];
    case 0x1C:
        return resp_[2];
    case 0x20:
        return resp_[3];
    case 0x24:
        return dtimer_;
    case 0x28:
        return dlenr_;
    case 0x2C:
        return dctrl_;
    case 0x30:
        return dcntr_;
    // STAR combines the stored flags with ones derived live: DPSMACT while a transfer is armed,
    // both FIFO-empty flags, half-full from 32 bytes on, and BUSYD0 from the card.
    case 0x34: {
        uint32_t star = star_;
        if(data_armed_) star |= STAR_DPSMACT;
        if(fifo_.empty()) star |= STAR_RXFIFOE | STAR_TXFIFOE;
        if(fifo_.size() >= 32) star |= STAR_RXFIFOHF;
        if(card_device().busy()) star |= STAR_BUSYD0;
        return star;
    }
    case 0x3C:
        return mask_;
    case 0x50:
        return idmactrl_;
    case 0x54:
        return idmabsize_;
    case 0x58:
        return idmabase_;
    default:
        // The FIFO window pops up to four bytes, packed little-endian; once the FIFO runs dry, the
        // remaining high bytes read as zero.
        if(offset >= 0x80 && offset < 0xC0) {
            uint32_t word = 0;
            for(unsigned i = 0; i < 4 && !fifo_.empty(); i++) {
                word |= (uint32_t)fifo_.front() << (8 * i);
                fifo_.pop_front();
            }
            return word;
        }
        return 0;
    }
}

void SdmmcModel::write(uint32_t offset, uint64_t value64, unsigned) {
    const uint32_t value = (uint32_t)value64;
    switch(offset) {
    case 0x00:
        // Each register keeps only its writable bits, so reads return the masked value.
        power_ = value & 0x1F;
        break;
    case 0x04:
        clkcr_ = value & 0x003FF3FF;
        break;
    case 0x08:
        argr_ = value;
        break;
    case 0x0C:
        cmdr_ = value & 0x1FFFF;
        // The command starts on the write itself, using whatever ARGR holds at that moment, so
        // ARGR must be written first.
        if(value & CMDR_CPSMEN) start_command(value);
        break;
    case 0x24:
        dtimer_ = value;
        break;
    case 0x28:
        dlenr_ = value & 0x1FFFFFF;
        break;
    case 0x2C:
        dctrl_ = value & 0x1FFF;
        // FIFORST drops any received bytes that have not been read.
        if(value & DCTRL_FIFORST) fifo_.clear();
        if(!(value & DCTRL_DTEN) && !(cmdr_ & CMDR_CMDTRANS)) {
            /* Data path off: a pending transfer is abandoned. */
        }
        break;
    case 0x38:
        // ICR semantics: each 1 bit clears that STAR flag.
        star_ &= ~value;
        update_interrupt();
        break;
    case 0x3C:
        mask_ = value;
        update_interrupt();
        break;
    case 0x50:
        idmactrl_ = value & 3;
        break;
    case 0x54:
        idmabsize_ = value & 0x1FFE0;
        break;
    case 0x58:
        idmabase_ = value;
        break;
    default:
        break;
    }
}

void SdmmcModel::start_command(uint32_t cmdr) {
    const uint32_t clock = card_clock_hz();
    // With no clock, a command that waits for a response times out, while one without a response
    // still counts as sent.
    if(clock == 0) {
        /* No card clock: the state machine never gets a response. */
        star_ |= (cmdr & CMDR_WAITRESP_MASK) ? STAR_CTIMEOUT : STAR_CMDSENT;
        update_interrupt();
        return;
    }
    const uint8_t index = cmdr & CMDR_CMDINDEX_MASK;
    // A stop command cancels any pending data completion before it is sent, so finish_data() never
    // runs for the abandoned transfer.
    if(cmdr & CMDR_CMDSTOP) {
        /* A stop ends the data path. */
        if(data_event_ != 0) sim::cancel(data_event_);
        data_event_ = 0;
        data_armed_ = false;
    }
    // The card sees every command; the WAITRESP mode decides only how its answer is reported.
    CardDevice::Response response = card_device().command(index, argr_, clock);
    const uint32_t wait = cmdr & CMDR_WAITRESP_MASK;
    if(wait == CMDR_WAITRESP_NONE) {
        star_ |= STAR_CMDSENT;
    } else if(!response.answered) {
        star_ |= STAR_CTIMEOUT;
    } else {
        // Long responses and ones the card flags as no_crc report 0x3F in RESPCMD rather than the
        // command index.
        respcmd_ = response.long_response || response.no_crc ? 0x3F : index;
        for(unsigned i = 0; i < 4; i++) resp_[i] = response.words[i];
        // Short responses leave only RESP1; the other words are zeroed.
        if(wait != CMDR_WAITRESP_LONG) resp_[1] = resp_[2] = resp_[3] = 0;
        const bool crc_checked = wait == CMDR_WAITRESP_SHORT || wait == CMDR_WAITRESP_LONG;
        // A CRC failure comes from an injected fault or from a CRC-checked wait mode meeting a
        // short no-CRC response.
        const bool crc_bad =
            card_device().faults().command_crc || (crc_checked && response.no_crc && !response.long_response);
        star_ |= crc_bad ? STAR_CCRCFAIL : STAR_CMDREND;
        // Data starts only after a clean response, so a CRC failure on a data command leaves the
        // data path idle.
        if(!crc_bad && (cmdr & CMDR_CMDTRANS)) start_data();
    }
    update_interrupt();
}

void SdmmcModel::start_data() {
    data_armed_ = true;
    // DCNTR holds the full length until finish_data() succeeds; error outcomes leave it there.
    dcntr_ = dlenr_;
    const uint32_t clock = card_clock_hz();
    // Bus bits: data bits over the lane count, plus 26 bits of overhead per 512-byte block and one
    // more block's worth. E.g. DLENR 4096 on 4 lanes gives 8192 + 9 × 26 = 8426 bits.
    const uint64_t bits = uint64_t{dlenr_} * 8 / bus_width() + (dlenr_ / 512 + 1) * (16 + 2 + 8);
    uint64_t delay = bits_ns(bits, clock);
    // An injected data timeout takes DTIMER clock periods instead of the transfer time.
    if(card_device().faults().data_timeout) delay = bits_ns(dtimer_, clock);
    data_event_ = sim::schedule_in(delay, [this] { finish_data(); });
}

void SdmmcModel::finish_data() {
    // The event has fired, so its id is cleared first; a later stop or reset then has nothing to
    // cancel.
    data_event_ = 0;
    // A stop command may have disarmed the transfer after the event was scheduled.
    if(!data_armed_) return;
    CardDevice& card = card_device();
    const uint32_t clock = card_clock_hz();
    const bool to_host = (dctrl_ & DCTRL_DTDIR) != 0;
    const bool dma = (idmactrl_ & IDMACTRLR_IDMAEN) != 0;
    uint8_t* memory = dma ? dma_memory(idmabase_) : nullptr;
    CardDevice::Data result;
    // IDMA pointing outside any registered window raises IDMATE and also reports a data timeout.
    if(dma && memory == nullptr) {
        star_ |= STAR_IDMATE;
        result = CardDevice::Data::Timeout;
    } else if(to_host) {
        std::deque<uint8_t> bytes;
        uint8_t buffer[512];
        uint8_t* target = memory;
        result = CardDevice::Data::Ok;
        // Reads go in chunks of at most 512 bytes and stop at the first non-Ok result; e.g. DLENR
        // 1000 gives 512 then 488.
        for(uint32_t done = 0; done < dlenr_ && result == CardDevice::Data::Ok;) {
            const uint32_t chunk = dlenr_ - done < 512 ? dlenr_ - done : 512;
            result = card.read_data(target ? target + done : buffer, chunk, clock);
            // Without IDMA the bytes queue in the FIFO for polled reads through offsets 0x80–0xBF.
            if(!target) fifo_.insert(fifo_.end(), buffer, buffer + chunk);
            done += chunk;
        }
    } else {
        // Writes are served only through IDMA; without it the transfer ends in a data timeout.
        result = memory ? card.write_data(memory, dlenr_, clock) : CardDevice::Data::Timeout;
    }
    data_armed_ = false;
    switch(result) {
    case CardDevice::Data::Ok:
        // Success empties DCNTR and sets both the data-end and block-end flags together.
        dcntr_ = 0;
        star_ |= STAR_DATAEND | STAR_DBCKEND;
        break;
    case CardDevice::Data::CrcError:
        star_ |= STAR_DCRCFAIL;
        break;
    case CardDevice::Data::Timeout:
        star_ |= STAR_DTIMEOUT;
        break;
    }
    update_interrupt();
}

void set_board_storage(BoardStorage storage) {
    board_storage = storage;
}

// The SD card model is the fallback for any value other than Emmc.
CardDevice& card_device() {
    if(board_storage == BoardStorage::Emmc) return emmc_model();
    return sd_card_model();
}

SdmmcModel& sdmmc_model() {
    // One instance per process, built on first use and shared by every caller.
    static SdmmcModel model;
    return model;
}

} // namespace corvid_sim

// Registers a host buffer for the IDMA and returns the bus address the driver programs into
// IDMABASER.
extern "C" uint32_t tarn_hal_mmio_dma_address(const void* memory) {
    using namespace corvid_sim;
    const unsigned window = dma_next;
    // Round-robin reuse: a buffer is reachable only until eight further registrations have been
    // made.
    dma_next = (dma_next + 1) % kDmaWindows;
    dma_windows[window] = memory;
    return kDmaWindowBase + window * kDmaWindowSize;
}
