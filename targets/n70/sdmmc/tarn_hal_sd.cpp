// The SD/MMC host on SDMMC1: device bring-up (MMC first, then SD), block transfers
// through the controller's internal DMA with completion by interrupt, and the card's
// size and identity. Every wait on the controller or the card has a limit.

#include <tarn_hal/tarn_hal_sd.h>

#include <string.h>

#include <tarn/core/check.h>
#include <tarn/core/log.h>
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_clock.h>
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_gpio.h>
#include <tarn_hal/tarn_hal_interrupt.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <u5_rcc.h>
#include <u5_sdmmc.h>

#define TAG "TarnHalSDMMC"

namespace {

using namespace u5::sdmmc;

// The only block size used. CMD16 sets it, the DMA's DBLOCKSIZE of 9 (2^9) matches it, and it is
// the unit of every address and count passed to transfer.
constexpr uint32_t kBlockSize = 512;
// These limits are in microseconds, as tarn_hal_cortex_timer_get takes them.
constexpr uint32_t kCommandTimeoutUs = 5'000'000;
constexpr uint32_t kFifoTimeoutUs = 5'000'000;
constexpr uint32_t kTransferStateTimeoutUs = 5'000'000;
// Wait after the bus clock is enabled and before the kernel clock is read and the first command is
// sent.
constexpr uint32_t kPowerSettleUs = 135'000;
// Counted in card clocks, so the real time depends on the divider. At 400 kHz this is 12.5 s; at
// 25 MHz it is 0.2 s.
constexpr uint32_t kDataTimeoutClocks = 5'000'000;
// Bounds the OCR polling loops for CMD1 and ACMD41 and the CMD13 polling after an MMC switch.
constexpr uint32_t kMaxTries = 0xFFFF;
constexpr uint32_t kMaxBlocksPerCommand = 0xFFFF;
// Used only as the fallback divisor in low_speed_start when the computed card clock comes out as
// 0.
constexpr uint32_t kIdentClockHz = 400'000;
constexpr uint32_t kDefaultSpeedHz = 25'000'000;
constexpr uint32_t kHighSpeedHz = 50'000'000;
constexpr uint32_t kMmcHighSpeedHz = 52'000'000;
/* The relative address this host gives an MMC device (0 is reserved). */
constexpr uint32_t kMmcRca = 2;

/* EXT_CSD bytes. */
constexpr unsigned kExtCsdSecCount = 212;
// Byte offsets into the 512-byte EXT_CSD that mmc_read_ext_csd fills.
constexpr unsigned kExtCsdPowerClass26At360 = 203;
constexpr unsigned kExtCsdPowerClass52At360 = 202;
constexpr unsigned kExtCsdDeviceType = 196;
constexpr unsigned kExtCsdRev = 192;
constexpr unsigned kExtCsdPowerClass = 187;
constexpr unsigned kExtCsdHsTiming = 185;
constexpr unsigned kExtCsdBusWidth = 183;

constexpr uint32_t kSdVoltageWindow = 0xC1100000U; /* HCS, XPC-less 3.2-3.4 V */
constexpr uint32_t kMmcVoltageWindow = 0xC0FF8000U;
// CMD8 argument. Only whether CMD8 answers without time-out or CRC failure decides the card
// version in sdmmc_power_on.
constexpr uint32_t kCheckPattern = 0x1AA;

/* Card status (R1) bits. */
constexpr uint32_t kStatusErrors = 0xFDFFE008U;
// Bit 25 is left out of kStatusErrors, so a locked card is not turned into an error by r1_error.
// card_locked tests it instead.
constexpr uint32_t kStatusLocked = 1U << 25;
constexpr uint32_t kStatusSwitchError = 1U << 7;
constexpr uint32_t kStatusReadyForData = 1U << 8;

// Values of the CURRENT_STATE field (R1 bits 12:9) that sdmmc_get_card_state extracts. The value
// 255 cannot come from the 4-bit field, so it safely marks a failed query.
enum SdCardState : uint32_t {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
};

// Bits of dma_context.state. transfer_dma sets Enabled plus one direction/multiplicity bit. The
// interrupt handler reads the Multi bits to decide whether CMD12 must end the transfer.
enum : uint32_t {
    SdMmcDmaStateEnabled = 1,
    SdMmcDmaStateRxMulti = 2,
    SdMmcDmaStateRxSingle = 4,
    SdMmcDmaStateTxMulti = 8,
    SdMmcDmaStateTxSingle = 16,
};
// Set by the interrupt handler and collected, then cleared, by sdmmc_event_wait. Both may be set
// together.
enum : uint32_t {
    SdMmcDmaEventComplete = 1,
    SdMmcDmaEventError = 2,
};

// Fields decoded from csd_raw by sdmmc_parse_csd. For SC cards and low-capacity MMC, c_size,
// c_size_mult and read_bl_len give the capacity.
struct CardCSDInfo {
    uint8_t structure;
    uint8_t read_bl_len;
    uint32_t c_size;
    uint8_t c_size_mult;
    uint8_t max_bus_clk_frec;
};

// Fields from the 64-byte SD status (ACMD13). Only the UHS grade and AU size influence the speed
// choice.
struct CardStatus {
    uint8_t bus_width;
    uint8_t speed_class;
    uint8_t uhs_speed_grade;
    uint8_t uhs_au_size;
};

// Filled by MMC CMD8 through the FIFO. It is the source of the high-capacity MMC sector count, the
// EXT_CSD revision for CID dates, and the power class and device type.
struct CardExtendedCSDRegister {
    uint8_t data[512];
};

// The single driver state. It is zeroed by tarn_hal_sdmmc_init, and info is zeroed again before
// each init attempt. card_rca is 0 until CMD3 assigns one; every addressed command sends it
// shifted left by 16.
struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    TarnHalSdInfo info;
    uint32_t card_rca;
    bool card_alive;
    CardExtendedCSDRegister ext_csd_reg;
    uint32_t cid[4];
    uint32_t csd_raw[4];
    // Read in tarn_hal_sdmmc_init_card before any command. low_speed_start and divider_for both
    // derive their dividers from it, so it must be set before either runs.
    uint32_t kernel_hz;
};

// Shared between transfer_dma and sdmmc_irq_handler. The volatile fields are written in the
// interrupt and polled in thread context by sdmmc_event_wait.
struct SdMmcDmaContext {
    uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    volatile uint32_t state;
    volatile uint32_t error;
    volatile uint32_t event_flags;
};

SdMmc sd_mmc;
SdMmcDmaContext dma_context;

u5::Sdmmc* sdmmc() {
    return u5::block<u5::Sdmmc>(u5::kSdmmc1);
}

/* ---- command layer ---- */

enum class Resp { None, R1, R1b, R2, R3, R6, R7 };

// Returns the error for the first set bit in table order, which scans from bit 31 down. Example:
// status 0x00400000 gives IllegalCmd, while 0x80400000 gives AddrOutOfRange. A status with no bit
// of kStatusErrors set gives None.
uint32_t r1_error(uint32_t status) {
    struct Map {
        uint32_t bit;
        uint32_t error;
    };
    static const Map kMap[] = {
        {1U << 31, TarnHalSdErrorAddrOutOfRange},
        {1U << 30, TarnHalSdErrorAddrMisaligned},
        {1U << 29, TarnHalSdErrorBlockLenErr},
        {1U << 28, TarnHalSdErrorEraseSeqErr},
        {1U << 27, TarnHalSdErrorBadEraseParam},
        {1U << 26, TarnHalSdErrorWriteProtViolation},
        {1U << 24, TarnHalSdErrorLockUnlockFailed},
        {1U << 23, TarnHalSdErrorComCrcFailed},
        {1U << 22, TarnHalSdErrorIllegalCmd},
        {1U << 21, TarnHalSdErrorCardEccFailed},
        {1U << 20, TarnHalSdErrorCcErr},
        {1U << 19, TarnHalSdErrorGeneralUnknownErr},
        {1U << 18, TarnHalSdErrorStreamReadUnderrun},
        {1U << 17, TarnHalSdErrorStreamWriteOverrun},
        {1U << 16, TarnHalSdErrorCidCsdOverwrite},
        {1U << 15, TarnHalSdErrorWpEraseSkip},
        {1U << 14, TarnHalSdErrorCardEccDisabled},
        {1U << 13, TarnHalSdErrorEraseReset},
        {1U << 3, TarnHalSdErrorAkeSeqErr},
    };
    if((status & kStatusErrors) == 0) return TarnHalSdErrorNone;
    for(const Map& m : kMap) {
        if(status & m.bit) return m.error;
    }
    return TarnHalSdErrorGeneralUnknownErr;
}

/** Sends a command and checks its response; `response` gets RESP1. */
uint32_t sdmmc_cmd(uint8_t index, uint32_t argument, Resp resp, uint32_t* response = nullptr, uint32_t extra = 0) {
    u5::Sdmmc* sd = sdmmc();
    uint32_t wait = CMDR_WAITRESP_SHORT;
    if(resp == Resp::None) wait = CMDR_WAITRESP_NONE;
    if(resp == Resp::R2) wait = CMDR_WAITRESP_LONG;
    if(resp == Resp::R3) wait = CMDR_WAITRESP_SHORT_NOCRC;
    // Clearing stale command flags first ensures that the poll below sees only this command's
    // outcome.
    sd->ICR = STAR_CMD_FLAGS;
    sd->ARGR = argument;
    sd->CMDR = index | wait | CMDR_CPSMEN | extra;

    // A command without a response finishes at CMDSENT. Any other command ends at its response, at
    // a CRC failure or at a response time-out.
    const uint32_t done = resp == Resp::None ? STAR_CMDSENT : (STAR_CMDREND | STAR_CCRCFAIL | STAR_CTIMEOUT);
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kCommandTimeoutUs);
    uint32_t star;
    while(((star = sd->STAR) & done) == 0) {
        if(tarn_hal_cortex_timer_is_expired(timer)) return TarnHalSdErrorTimeout;
    }
    // Clearing the flags again leaves nothing behind for the next command or for the interrupt
    // handler.
    sd->ICR = STAR_CMD_FLAGS;
    if(resp == Resp::None) return TarnHalSdErrorNone;
    // Time-out is checked before CRC failure, so a response with both flags set reports Timeout.
    if(star & STAR_CTIMEOUT) return TarnHalSdErrorTimeout;
    if(star & STAR_CCRCFAIL) return TarnHalSdErrorComCrcFailed;
    const uint32_t value = sd->RESP1;
    if(response) *response = value;
    switch(resp) {
    case Resp::R1:
    case Resp::R1b:
        // R1 and R6 carry the command index, so a response to another command is rejected. R2, R3
        // and R7 skip this check.
        if(sd->RESPCMDR != index) return TarnHalSdErrorIllegalCmd;
        return r1_error(value);
    case Resp::R6:
        if(sd->RESPCMDR != index) return TarnHalSdErrorIllegalCmd;
        // In R6 the low 16 bits are a compressed card status. Only these three error bits are
        // checked, and the upper 16 bits are the new RCA.
        if(value & (1U << 15)) return TarnHalSdErrorComCrcFailed;
        if(value & (1U << 14)) return TarnHalSdErrorIllegalCmd;
        if(value & (1U << 13)) return TarnHalSdErrorGeneralUnknownErr;
        return TarnHalSdErrorNone;
    default:
        return TarnHalSdErrorNone;
    }
}

// RESP1 holds the most significant word, so words[0] is bits 127:96, the order that bits()
// expects.
void read_long_response(uint32_t words[4]) {
    u5::Sdmmc* sd = sdmmc();
    words[0] = sd->RESP1;
    words[1] = sd->RESP2;
    words[2] = sd->RESP3;
    words[3] = sd->RESP4;
}

// CMD55 carries the current RCA, which is 0 before CMD3 has assigned one.
uint32_t sdmmc_app_cmd(uint8_t index, uint32_t argument, Resp resp, uint32_t* response = nullptr) {
    uint32_t error = sdmmc_cmd(55, sd_mmc.card_rca << 16, Resp::R1);
    if(error != TarnHalSdErrorNone) return error;
    return sdmmc_cmd(index, argument, resp, response);
}

void clear_static_data_flags() {
    sdmmc()->ICR = STAR_STATIC_DATA_FLAGS;
}

/** A command whose data (`bytes`, a power of two up to 512) comes back through the
 * FIFO, read by polling. */
uint32_t read_fifo_data(uint8_t index, uint32_t argument, uint8_t* out, uint32_t bytes) {
    u5::Sdmmc* sd = sdmmc();
    // log2 of bytes, rounded up. Examples: 8 gives 3, 64 gives 6 and 512 gives 9; 100 would give
    // 7.
    uint32_t block_pow = 0;
    while((1U << block_pow) < bytes) block_pow++;
    // The FIFO is reset and the data path cleared before programming a new transfer. With IDMA
    // off, the data arrives through FIFO reads instead.
    sd->DCTRL = DCTRL_FIFORST;
    sd->DCTRL = 0;
    sd->IDMACTRLR = 0;
    sd->DTIMER = kDataTimeoutClocks;
    sd->DLENR = bytes;
    // DTEN stays clear here. The command's CMDTRANS bit starts the data path.
    sd->DCTRL = block_pow << DCTRL_DBLOCKSIZE_SHIFT | DCTRL_DTDIR;
    uint32_t error = sdmmc_cmd(index, argument, Resp::R1, nullptr, CMDR_CMDTRANS);
    if(error != TarnHalSdErrorNone) {
        sd->DCTRL = DCTRL_FIFORST;
        clear_static_data_flags();
        return error;
    }
    uint32_t got = 0;
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kFifoTimeoutUs);
    for(;;) {
        const uint32_t star = sd->STAR;
        if(star & (STAR_DTIMEOUT | STAR_DCRCFAIL | STAR_RXOVERR)) {
            clear_static_data_flags();
            if(star & STAR_DTIMEOUT) return TarnHalSdErrorDataTimeout;
            if(star & STAR_DCRCFAIL) return TarnHalSdErrorDataCrcFail;
            return TarnHalSdErrorRxOverrun;
        }
        // The FIFO is drained before DATAEND is honoured, so words still in the FIFO when the
        // transfer ends are not lost. Each word is unpacked low byte first: 0x44332211 yields 11
        // 22 33 44. Bytes past the requested length are dropped.
        if(!(star & STAR_RXFIFOE)) {
            const uint32_t word = sd->FIFO[0];
            for(unsigned i = 0; i < 4 && got < bytes; i++) out[got++] = (uint8_t)(word >> (8 * i));
            continue;
        }
        if(star & STAR_DATAEND) break;
        if(tarn_hal_cortex_timer_is_expired(timer)) {
            sd->DCTRL = DCTRL_FIFORST;
            clear_static_data_flags();
            return TarnHalSdErrorTimeout;
        }
    }
    clear_static_data_flags();
    // A transfer that ended with fewer bytes than asked is reported as a data time-out.
    return got == bytes ? TarnHalSdErrorNone : TarnHalSdErrorDataTimeout;
}

/** As read_fifo_data for an application command (CMD55 first). */
uint32_t read_fifo_app_data(uint8_t index, uint8_t* out, uint32_t bytes) {
    uint32_t error = sdmmc_cmd(55, sd_mmc.card_rca << 16, Resp::R1);
    if(error != TarnHalSdErrorNone) return error;
    return read_fifo_data(index, 0, out, bytes);
}

// The state is R1 bits 12:9. Example: status 0x00000900 gives state 4 (Transfer), with bit 8,
// ready-for-data, also set.
uint32_t sdmmc_get_card_state(uint32_t* state) {
    uint32_t status = 0;
    uint32_t error = sdmmc_cmd(13, sd_mmc.card_rca << 16, Resp::R1, &status);
    if(error != TarnHalSdErrorNone) {
        TARN_LOG_E(TAG, "SDMMC_CmdSendStatus failed with error 0x%08x", (unsigned)error);
        TARN_LOG_E(TAG, "sdmmc_send_status failed with error 0x%08x", (unsigned)error);
        *state = SdCardStateError;
        return error;
    }
    *state = (status >> 9) & 0xF;
    return TarnHalSdErrorNone;
}

// A failed CMD13 does not end the wait. It keeps polling until the timer expires.
bool sdmmc_wait_for_transfer_state(uint32_t timeout_us) {
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(timeout_us);
    for(;;) {
        uint32_t state = SdCardStateError;
        if(sdmmc_get_card_state(&state) == TarnHalSdErrorNone && state == SdCardStateTransfer) return true;
        if(tarn_hal_cortex_timer_is_expired(timer)) return false;
    }
}

/* ---- clock ---- */

/** Divider for a card clock of at most `limit_hz` (0: the kernel clock itself). */
uint32_t divider_for(uint32_t limit_hz) {
    // Card clock = kernel / (2 × div), with div rounded up so the clock never exceeds the limit,
    // and capped at 1023. Example: 200 MHz kernel, 25 MHz limit: (200 M + 50 M − 1) / 50 M = 4,
    // giving 25 MHz. With a 48 MHz kernel and the same limit, div = 1 gives 24 MHz.
    const uint32_t f = sd_mmc.kernel_hz;
    if(f <= limit_hz) return 0;
    uint32_t div = (f + 2 * limit_hz - 1) / (2 * limit_hz);
    return div > CLKCR_CLKDIV_MASK ? CLKCR_CLKDIV_MASK : div;
}

void low_speed_start() {
    u5::Sdmmc* sd = sdmmc();
    // Aims at about 400 kHz through kernel / (2 × div). A 48 MHz kernel gives div 60, which is
    // exactly 400 kHz.
    uint32_t div = sd_mmc.kernel_hz / 800'000;
    if(div == 0) div = 1;
    if(div > CLKCR_CLKDIV_MASK) div = CLKCR_CLKDIV_MASK;
    sd->CLKCR = div | CLKCR_WIDBUS_1 | CLKCR_HWFC_EN;
    sd->POWER = POWER_PWRCTRL_ON;
    const uint32_t card_hz = sd_mmc.kernel_hz / (2 * div);
    // Waits 74 card clocks after power-on before the first command. At 400 kHz that is 74,000,000
    // / 400,000 + 1 = 186 µs.
    tarn_hal_cortex_delay_us(74'000'000U / (card_hz ? card_hz : kIdentClockHz) + 1);
}

/* ---- register decoding ---- */

uint32_t bits(const uint32_t w[4], unsigned high, unsigned low) {
    /* w[0] holds bits 127:96. */
    uint32_t value = 0;
    // Builds the field most significant bit first, from bit high down to bit low. Bit 127 is read
    // from w[0] and bit 0 from w[3]. The field must be 32 bits wide or less.
    for(unsigned b = high + 1; b-- > low;) {
        const uint32_t word = w[3 - b / 32];
        value = value << 1 | ((word >> (b % 32)) & 1);
    }
    return value;
}

void sdmmc_parse_csd() {
    const uint32_t* w = sd_mmc.csd_raw;
    CardCSDInfo& csd = sd_mmc.csd;
    TarnHalSdInfo& info = sd_mmc.info;
    csd.structure = (uint8_t)bits(w, 127, 126);
    csd.max_bus_clk_frec = (uint8_t)bits(w, 103, 96);
    csd.read_bl_len = (uint8_t)bits(w, 83, 80);
    // info.type must already be set. For high-capacity MMC, ext_csd_reg must also have been read,
    // or the count comes from stale bytes.
    switch(info.type) {
    case TarnHalSdTypeSC:
    case TarnHalSdTypeMMCLowCapacity: {
        csd.c_size = bits(w, 73, 62);
        csd.c_size_mult = (uint8_t)bits(w, 49, 47);
        const uint64_t blocks =
            (uint64_t)(csd.c_size + 1) * (1U << (csd.c_size_mult + 2)) * (1U << csd.read_bl_len) / kBlockSize;
        info.logical_block_count = blocks > UINT32_MAX ? UINT32_MAX : (uint32_t)blocks;
        break;
    }
    case TarnHalSdTypeHCXC: {
        csd.c_size = bits(w, 69, 48);
        // Here c_size counts 512 KiB units, that is 1024 blocks each. Example: c_size 15159 gives
        // 15,523,840 blocks.
        const uint64_t blocks = (uint64_t)(csd.c_size + 1) * 1024;
        info.logical_block_count = blocks > UINT32_MAX ? UINT32_MAX : (uint32_t)blocks;
        break;
    }
    case TarnHalSdTypeMMCHighCapacity: {
        const uint8_t* e = sd_mmc.ext_csd_reg.data + kExtCsdSecCount;
        // SEC_COUNT is stored little-endian in four EXT_CSD bytes.
        info.logical_block_count = (uint32_t)e[0] | (uint32_t)e[1] << 8 | (uint32_t)e[2] << 16 | (uint32_t)e[3] << 24;
        break;
    }
    default:
        tarn_crash("Unknown SD/MMC type");
    }
    info.logical_block_size = kBlockSize;
}

void sdmmc_parse_info() {
    const uint32_t* w = sd_mmc.cid;
    TarnHalSdInfo& info = sd_mmc.info;
    // Depends on info.type, and for MMC on the EXT_CSD revision, so both must be known first.
    info.manufacturer_id = (uint8_t)bits(w, 127, 120);
    info.oem_id[0] = (char)bits(w, 119, 112);
    info.oem_id[1] = (char)bits(w, 111, 104);
    info.oem_id[2] = '\0';
    for(unsigned i = 0; i < 5; i++) info.product_name[i] = (char)bits(w, 103 - 8 * i, 96 - 8 * i);
    info.product_name[5] = '\0';
    const bool mmc = info.type == TarnHalSdTypeMMCLowCapacity || info.type == TarnHalSdTypeMMCHighCapacity;
    if(!mmc) {
        info.product_revision_major = (uint8_t)bits(w, 63, 60);
        info.product_revision_minor = (uint8_t)bits(w, 59, 56);
        info.product_serial_number = bits(w, 55, 24);
        info.manufacturing_year = (uint16_t)(bits(w, 19, 12) + 2000);
        info.manufacturing_month = (uint8_t)bits(w, 11, 8);
        return;
    }
    /* An MMC device's CID has its own layout: a six-character name (the first five
     * fit here), then revision, serial number and a one-byte date whose year counts
     * from 1997, or from 2013 for devices with EXT_CSD revision 5 and later. */
    info.product_revision_major = (uint8_t)bits(w, 55, 52);
    info.product_revision_minor = (uint8_t)bits(w, 51, 48);
    info.product_serial_number = bits(w, 47, 16);
    info.manufacturing_month = (uint8_t)bits(w, 15, 12);
    // Example: a date nibble of 4 gives 2001. On a device with EXT_CSD revision above 4 it becomes
    // 2017.
    uint16_t year = (uint16_t)(1997 + bits(w, 11, 8));
    if(sd_mmc.ext_csd_reg.data[kExtCsdRev] > 4 && year < 2010) year += 16;
    info.manufacturing_year = year;
}

/* ---- MMC ---- */

uint32_t mmc_switch(uint32_t argument) {
    // After CMD6 the device is polled with CMD13 up to kMaxTries times. The poll stops at
    // SWITCH_ERROR or at READY_FOR_DATA, whichever the status shows first.
    uint32_t error = sdmmc_cmd(6, argument, Resp::R1b);
    if(error != TarnHalSdErrorNone) return error;
    for(uint32_t tries = 0; tries < kMaxTries; tries++) {
        uint32_t status = 0;
        error = sdmmc_cmd(13, sd_mmc.card_rca << 16, Resp::R1, &status);
        if(error != TarnHalSdErrorNone) return error;
        if(status & kStatusSwitchError) return TarnHalSdErrorUnsupportedFeature;
        if(status & kStatusReadyForData) return TarnHalSdErrorNone;
    }
    return TarnHalSdErrorTimeout;
}

// Example: writing 1 to byte 183 sends argument 0x03B70100.
uint32_t mmc_write_ext_csd_byte(uint8_t index, uint8_t value) {
    /* Access mode 3: write byte. */
    return mmc_switch(3U << 24 | (uint32_t)index << 16 | (uint32_t)value << 8);
}

// For MMC, CMD8 returns the 512-byte EXT_CSD through the FIFO.
uint32_t mmc_read_ext_csd() {
    return read_fifo_data(8, 0, sd_mmc.ext_csd_reg.data, 512);
}

// Runs CMD0, then CMD1 until ready, then CID, address, CSD, select, EXT_CSD, block length, power
// class, 4-bit bus and speed. A card that does not answer CMD1 fails early here, so the caller
// falls back to SD.
bool sdmmc_init_mmc() {
    uint32_t error;
    {
        low_speed_start();
        error = sdmmc_cmd(0, 0, Resp::None);
        uint32_t ocr = 0;
        uint32_t tries = 0;
        bool ready = false;
        while(error == TarnHalSdErrorNone && !ready) {
            if(tries++ == kMaxTries) {
                error = TarnHalSdErrorInvalidVoltRange;
                break;
            }
            if(sdmmc_cmd(1, kMmcVoltageWindow, Resp::R3, &ocr) != TarnHalSdErrorNone) {
                error = TarnHalSdErrorUnsupportedFeature;
                break;
            }
            // OCR bit 31 clears once the device has finished powering up; until then CMD1 is
            // repeated.
            ready = (ocr & (1U << 31)) != 0;
        }
        if(error != TarnHalSdErrorNone) {
            TARN_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08x", (unsigned)error);
            TARN_LOG_E(TAG, "sdmmc_init_mmc failed");
            return false;
        }
        // A top OCR byte of 0xC0 marks sector addressing. transfer_dma then sends block numbers
        // rather than byte addresses.
        if((ocr >> 24) == 0xC0) {
            TARN_LOG_D(TAG, "Found high capacity MMC");
            sd_mmc.info.type = TarnHalSdTypeMMCHighCapacity;
        } else {
            TARN_LOG_D(TAG, "Found low capacity MMC");
            sd_mmc.info.type = TarnHalSdTypeMMCLowCapacity;
        }
    }
    {
        u5::Sdmmc* sd = sdmmc();
        uint32_t response = 0;
        uint32_t state = 0;
        // Guards the identification steps against a controller that lost power during the loop
        // above.
        if((sd->POWER & POWER_PWRCTRL_MASK) != POWER_PWRCTRL_ON) error = TarnHalSdErrorRequestNotApplicable;
        if(error == TarnHalSdErrorNone) error = sdmmc_cmd(2, 0, Resp::R2);
        if(error == TarnHalSdErrorNone) {
            read_long_response(sd_mmc.cid);
            /* The host assigns the device its address; 0 is reserved. */
            error = sdmmc_cmd(3, kMmcRca << 16, Resp::R1, &response);
        }
        if(error == TarnHalSdErrorNone) {
            sd_mmc.card_rca = kMmcRca;
            error = sdmmc_cmd(9, sd_mmc.card_rca << 16, Resp::R2);
        }
        if(error == TarnHalSdErrorNone) {
            read_long_response(sd_mmc.csd_raw);
            error = sdmmc_cmd(7, sd_mmc.card_rca << 16, Resp::R1b);
        }
        if(error == TarnHalSdErrorNone) error = sdmmc_get_card_state(&state);
        // EXT_CSD is read before sdmmc_parse_csd and sdmmc_parse_info, because both take values
        // from it for MMC.
        if(error == TarnHalSdErrorNone) error = mmc_read_ext_csd();
        if(error == TarnHalSdErrorNone) {
            sdmmc_parse_csd();
            sdmmc_parse_info();
            error = sdmmc_get_card_state(&state);
        }
        if(error != TarnHalSdErrorNone) {
            TARN_LOG_E(TAG, "sdmmc_mmc_init_card failed with error 0x%08x", (unsigned)error);
            TARN_LOG_E(TAG, "sdmmc_init_mmc failed");
            return false;
        }
    }
    error = sdmmc_cmd(16, kBlockSize, Resp::R1);
    if(error != TarnHalSdErrorNone) {
        TARN_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08x", (unsigned)error);
        TARN_LOG_E(TAG, "sdmmc_init_mmc failed");
        return false;
    }
    /* 4-bit bus: power class for the width first. The device runs at 2.7-3.6 V, at
     * 52 MHz when it offers high speed there, else at 26 MHz; the low nibble of the
     * entry is the 4-bit class. */
    const uint8_t* e = sd_mmc.ext_csd_reg.data;
    const bool high_speed_52 = (e[kExtCsdDeviceType] & 0x2) != 0;
    // Example: an entry of 0x32 yields class 2 for the 4-bit bus.
    const uint8_t power_class = e[high_speed_52 ? kExtCsdPowerClass52At360 : kExtCsdPowerClass26At360] & 0xF;
    error = TarnHalSdErrorNone;
    // The class is switched only when it differs. EXT_CSD is then read again so that the buffer
    // matches the device.
    if(power_class != e[kExtCsdPowerClass]) {
        error = mmc_write_ext_csd_byte(kExtCsdPowerClass, power_class);
        if(error == TarnHalSdErrorNone) error = mmc_read_ext_csd();
    }
    // The device switches its bus width first; only afterwards does the host follow, so both sides
    // agree before data moves.
    if(error == TarnHalSdErrorNone) error = mmc_write_ext_csd_byte(kExtCsdBusWidth, 1);
    if(error != TarnHalSdErrorNone) {
        TARN_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    sdmmc()->CLKCR.modify(CLKCR_WIDBUS_MASK, CLKCR_WIDBUS_4);
    /* Speed: high speed only (dual data rate needs the matching clock edges). */
    uint32_t div = divider_for(kDefaultSpeedHz);
    // If the HS_TIMING switch fails, error is set and the whole init fails; it does not fall back
    // to default speed.
    if(high_speed_52) {
        error = mmc_write_ext_csd_byte(kExtCsdHsTiming, 1);
        if(error == TarnHalSdErrorNone) div = divider_for(kMmcHighSpeedHz);
    }
    if(error == TarnHalSdErrorNone) {
        sdmmc()->CLKCR.modify(CLKCR_CLKDIV_MASK | CLKCR_PWRSAV, div | CLKCR_PWRSAV);
        // Speed is reported as High only when the divider actually changed. With a kernel of 25
        // MHz or less, both dividers are 0 and Normal is reported even after the HS_TIMING switch.
        sd_mmc.info.speed = div == divider_for(kDefaultSpeedHz) ? TarnHalSdSpeedNormal : TarnHalSdSpeedHigh;
        if(!sdmmc_wait_for_transfer_state(kTransferStateTimeoutUs)) error = TarnHalSdErrorTimeout;
    }
    if(error != TarnHalSdErrorNone) {
        TARN_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    return true;
}

/* ---- SD ---- */

uint32_t sdmmc_power_on() {
    // CMD8 decides the version. A v1 card gets a fresh CMD0, while a v2 card gets a probe CMD55 at
    // RCA 0. ACMD41 is then repeated until OCR bit 31 shows ready, and bit 30 selects HCXC or SC.
    low_speed_start();
    uint32_t error = sdmmc_cmd(0, 0, Resp::None);
    if(error != TarnHalSdErrorNone) return error;
    sd_mmc.card_rca = 0;
    if(sdmmc_cmd(8, kCheckPattern, Resp::R7) != TarnHalSdErrorNone) {
        TARN_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        sd_mmc.info.version = TarnHalSdVersion1;
        error = sdmmc_cmd(0, 0, Resp::None);
        if(error != TarnHalSdErrorNone) return error;
    } else {
        TARN_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
        sd_mmc.info.version = TarnHalSdVersion2;
        if(sdmmc_cmd(55, 0, Resp::R1) != TarnHalSdErrorNone) return TarnHalSdErrorUnsupportedFeature;
    }
    uint32_t ocr = 0;
    for(uint32_t tries = 0;; tries++) {
        if(tries == kMaxTries) return TarnHalSdErrorInvalidVoltRange;
        error = sdmmc_cmd(55, 0, Resp::R1);
        if(error != TarnHalSdErrorNone) return error;
        error = sdmmc_cmd(41, kSdVoltageWindow, Resp::R3, &ocr);
        if(error != TarnHalSdErrorNone) return error;
        if(ocr & (1U << 31)) break;
    }
    sd_mmc.info.type = (ocr & (1U << 30)) ? TarnHalSdTypeHCXC : TarnHalSdTypeSC;
    return TarnHalSdErrorNone;
}

// Reads the CID, asks for an RCA until the card offers one that is not 0, reads and decodes the
// CSD, and then selects the card with CMD7.
uint32_t sdmmc_init_card() {
    uint32_t error = sdmmc_cmd(2, 0, Resp::R2);
    if(error != TarnHalSdErrorNone) return error;
    read_long_response(sd_mmc.cid);
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kCommandTimeoutUs);
    for(;;) {
        uint32_t response = 0;
        error = sdmmc_cmd(3, 0, Resp::R6, &response);
        if(error != TarnHalSdErrorNone) return error;
        if((response >> 16) != 0) {
            sd_mmc.card_rca = response >> 16;
            break;
        }
        if(tarn_hal_cortex_timer_is_expired(timer)) return TarnHalSdErrorTimeout;
    }
    error = sdmmc_cmd(9, sd_mmc.card_rca << 16, Resp::R2);
    if(error != TarnHalSdErrorNone) return error;
    read_long_response(sd_mmc.csd_raw);
    sdmmc_parse_csd();
    sdmmc_parse_info();
    return sdmmc_cmd(7, sd_mmc.card_rca << 16, Resp::R1b);
}

// A failed CMD13 counts as not locked.
bool card_locked() {
    uint32_t status = 0;
    return sdmmc_cmd(13, sd_mmc.card_rca << 16, Resp::R1, &status) == TarnHalSdErrorNone &&
           (status & kStatusLocked) != 0;
}

// The block length goes to 64 for ACMD13 and back to 512 whatever happens. The restore's error is
// reported only when everything before it succeeded.
uint32_t sd_mmc_get_card_status() {
    uint8_t raw[64];
    uint32_t error = sdmmc_cmd(16, 64, Resp::R1);
    if(error == TarnHalSdErrorNone && card_locked()) error = TarnHalSdErrorLockUnlockFailed;
    if(error == TarnHalSdErrorNone) error = read_fifo_app_data(13, raw, sizeof(raw));
    const uint32_t restore = sdmmc_cmd(16, kBlockSize, Resp::R1);
    if(error == TarnHalSdErrorNone) error = restore;
    if(error != TarnHalSdErrorNone) return error;
    CardStatus& s = sd_mmc.status;
    s.bus_width = raw[0] >> 6;
    s.speed_class = raw[8];
    s.uhs_speed_grade = raw[14] >> 4;
    s.uhs_au_size = raw[14] & 0xF;
    // The speed set here is only a candidate. sdmmc_init_sdcard tries the high-speed switch only
    // when it is not Normal, and then sets the final value.
    if(sd_mmc.info.type == TarnHalSdTypeHCXC) {
        sd_mmc.info.speed =
            (s.uhs_speed_grade != 0 || s.uhs_au_size != 0) ? TarnHalSdSpeedUltraHigh : TarnHalSdSpeedHigh;
    } else {
        sd_mmc.info.speed = TarnHalSdSpeedNormal;
    }
    return TarnHalSdErrorNone;
}

uint32_t sdmmc_wide_bus_enable() {
    if(card_locked()) {
        TARN_LOG_E(TAG, "SD Card unlock failed");
        return TarnHalSdErrorLockUnlockFailed;
    }
    uint8_t scr[8];
    // The block length is left at 8 on success. sdmmc_init_sdcard issues CMD16 with 512
    // afterwards.
    uint32_t error = sdmmc_cmd(16, sizeof(scr), Resp::R1);
    if(error == TarnHalSdErrorNone) {
        error = read_fifo_app_data(51, scr, sizeof(scr));
        if(error == TarnHalSdErrorDataTimeout) TARN_LOG_E(TAG, "SDTIMEOUT");
        if(error == TarnHalSdErrorDataCrcFail) TARN_LOG_E(TAG, "SDCRCFAIL");
        if(error == TarnHalSdErrorRxOverrun) TARN_LOG_E(TAG, "SDRXOVERR");
        if(error == TarnHalSdErrorTimeout) TARN_LOG_E(TAG, "SDMMC_ReadFIFO failed with timeout");
    }
    if(error != TarnHalSdErrorNone) return error;
    // SCR byte 1 bit 2 shows 4-bit bus support. ACMD6 with argument 2 selects that width.
    if((scr[1] & 0x4) == 0) return TarnHalSdErrorRequestNotApplicable;
    return sdmmc_app_cmd(6, 2, Resp::R1);
}

/** Switches an SD card to high speed (CMD6, function group 1); true when it took. */
bool sd_switch_high_speed() {
    uint8_t status[64];
    // Mode 1 sets function 1 (high speed) in group 1; the 0xF nibbles leave the other groups
    // unchanged. The reply's byte 16 low nibble shows the function that group 1 ended on.
    const uint32_t argument = 1U << 31 | 0x00FFFFF1U;
    if(sdmmc_cmd(16, sizeof(status), Resp::R1) != TarnHalSdErrorNone) return false;
    const uint32_t error = read_fifo_data(6, argument, status, sizeof(status));
    (void)sdmmc_cmd(16, kBlockSize, Resp::R1);
    return error == TarnHalSdErrorNone && (status[16] & 0xF) == 1;
}

bool sdmmc_init_sdcard() {
    uint32_t error = sdmmc_power_on();
    if(error != TarnHalSdErrorNone) {
        TARN_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08x", (unsigned)error);
        return false;
    }
    error = sdmmc_init_card();
    if(error != TarnHalSdErrorNone) {
        TARN_LOG_E(TAG, "sdmmc_init_card failed with error 0x%08x", (unsigned)error);
        return false;
    }
    error = sdmmc_cmd(16, kBlockSize, Resp::R1);
    if(error != TarnHalSdErrorNone) {
        TARN_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08x", (unsigned)error);
        return false;
    }
    if(sd_mmc_get_card_status() != TarnHalSdErrorNone) {
        TARN_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return false;
    }
    error = sdmmc_wide_bus_enable();
    /* The card clock stays within what the card agreed to: 25 MHz in default speed,
     * 50 MHz only after it switched to high speed. Without the 1.8 V signalling
     * switch there is no faster mode. */
    uint32_t div = divider_for(kDefaultSpeedHz);
    if(error == TarnHalSdErrorNone && sd_mmc.info.speed != TarnHalSdSpeedNormal) {
        if(sd_switch_high_speed()) {
            div = divider_for(kHighSpeedHz);
            sd_mmc.info.speed = TarnHalSdSpeedHigh;
        } else {
            sd_mmc.info.speed = TarnHalSdSpeedNormal;
        }
    }
    // CLKCR is written even when the wide-bus step failed. The error is reported below and init
    // still fails.
    sdmmc()->CLKCR = div | CLKCR_PWRSAV | CLKCR_WIDBUS_4 | CLKCR_HWFC_EN;
    if(error == TarnHalSdErrorNone) error = sdmmc_cmd(16, kBlockSize, Resp::R1);
    if(error != TarnHalSdErrorNone) {
        TARN_LOG_E(TAG, "sdmmc_wide_bus_enable failed with error 0x%08x", (unsigned)error);
        TARN_LOG_E(TAG, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    if(!sdmmc_wait_for_transfer_state(kTransferStateTimeoutUs)) {
        TARN_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

/* ---- transfers ---- */

void add_error(uint32_t error) {
    // Errors are ORed together, so the final value may combine several error codes.
    dma_context.error = dma_context.error | error;
}

void raise_event(uint32_t event) {
    dma_context.event_flags = dma_context.event_flags | event;
}

/** Waits for a DMA event; 0 on time-out. */
uint32_t sdmmc_event_wait(size_t timeout_ms) {
    // The wait is capped at 20 s: a 30,000 ms request waits 20,000,000 µs. The flags are cleared
    // when read, and their bitmask is returned.
    const uint64_t us = (uint64_t)timeout_ms * 1000;
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(us > 20'000'000 ? 20'000'000 : (uint32_t)us);
    for(;;) {
        const uint32_t events = dma_context.event_flags;
        if(events) {
            dma_context.event_flags = 0;
            return events;
        }
        if(tarn_hal_cortex_timer_is_expired(timer)) return 0;
        (void)sdmmc()->STAR; /* lets the controller's interrupt in */
    }
}

// Runs for SDMMC1 interrupts while transfer has the handler installed. At DATAEND it stops the
// data path and, for multi-block transfers, sends CMD12, which is polled within the interrupt for
// up to 5 s. An error flag instead records the cause, stops the card and raises the error event.
void sdmmc_irq_handler(void* context) {
    (void)context;
    u5::Sdmmc* sd = sdmmc();
    const uint32_t star = sd->STAR;
    const bool multi = (dma_context.state & (SdMmcDmaStateRxMulti | SdMmcDmaStateTxMulti)) != 0;
    if(star & STAR_DATAEND) {
        sd->ICR = STAR_DATAEND;
        // A DATAEND arriving with no transfer in flight is only cleared.
        if(dma_context.state & SdMmcDmaStateEnabled) {
            sd->DLENR = 0;
            sd->DCTRL = 0;
            sd->IDMACTRLR = 0;
            if(multi) {
                const uint32_t error = sdmmc_cmd(12, 0, Resp::R1b, nullptr, CMDR_CMDSTOP);
                if(error != TarnHalSdErrorNone) {
                    add_error(error);
                    raise_event(SdMmcDmaEventError);
                }
            }
            sd->ICR = STAR_STATIC_DATA_FLAGS;
            sd->MASKR = 0;
            dma_context.state = 0;
            raise_event(SdMmcDmaEventComplete);
        }
        return;
    }
    const uint32_t errors = STAR_DCRCFAIL | STAR_DTIMEOUT | STAR_TXUNDERR | STAR_RXOVERR;
    if(star & errors) {
        if(star & STAR_DCRCFAIL) add_error(TarnHalSdErrorDataCrcFail);
        if(star & STAR_DTIMEOUT) add_error(TarnHalSdErrorDataTimeout);
        if(star & STAR_TXUNDERR) add_error(TarnHalSdErrorTxUnderrun);
        if(star & STAR_RXOVERR) add_error(TarnHalSdErrorRxOverrun);
        sd->ICR = STAR_STATIC_DATA_FLAGS;
        sd->MASKR = 0;
        sd->DCTRL = DCTRL_FIFORST;
        // A successful CMD12 adds 0, which leaves the recorded errors unchanged.
        add_error(sdmmc_cmd(12, 0, Resp::R1b, nullptr, CMDR_CMDSTOP));
        if((dma_context.state & SdMmcDmaStateEnabled) && dma_context.error != 0) {
            sd->IDMACTRLR = 0;
            dma_context.state = 0;
            raise_event(SdMmcDmaEventError);
        }
    }
}

bool transfer_dma(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    u5::Sdmmc* sd = sdmmc();
    // The internal DMA needs word-aligned buffers. transfer sends unaligned buffers through its
    // bounce buffer instead, so this check only catches direct misuse.
    if(((uintptr_t)buffer & 3) != 0) {
        if(write) tarn_crash("sdmmc_write_blocks_dma: data pointer is not aligned");
        tarn_crash("sdmmc_read_blocks_dma: data pointer is not aligned");
    }
    dma_context.event_flags = 0;
    dma_context.error = 0;
    sd->DCTRL = 0;
    sd->DTIMER = kDataTimeoutClocks;
    sd->DLENR = count * kBlockSize;
    sd->DCTRL = 9U << DCTRL_DBLOCKSIZE_SHIFT | (write ? 0 : DCTRL_DTDIR);
    // The bus address may differ from the pointer when the register models are in use.
    sd->IDMABASER = dma_address(buffer);
    sd->IDMACTRLR = IDMACTRLR_IDMAEN;
    const bool multi = count > 1;
    dma_context.state = SdMmcDmaStateEnabled | (write ? (multi ? SdMmcDmaStateTxMulti : SdMmcDmaStateTxSingle)
                                                      : (multi ? SdMmcDmaStateRxMulti : SdMmcDmaStateRxSingle));
    if(write) {
        dma_context.tx_buffer = buffer;
        dma_context.tx_size = count * kBlockSize;
    } else {
        dma_context.rx_buffer = buffer;
        dma_context.rx_size = count * kBlockSize;
    }
    const bool high = sd_mmc.info.type == TarnHalSdTypeHCXC || sd_mmc.info.type == TarnHalSdTypeMMCHighCapacity;
    // Standard-capacity cards take byte addresses: block 100 becomes 51,200. High-capacity cards
    // take the block number itself.
    const uint32_t argument = high ? address : address * kBlockSize;
    const uint8_t index = write ? (multi ? 25 : 24) : (multi ? 18 : 17);
    const uint32_t error = sdmmc_cmd(index, argument, Resp::R1, nullptr, CMDR_CMDTRANS);
    if(error != TarnHalSdErrorNone) {
        sd->IDMACTRLR = 0;
        sd->DCTRL = 0;
        dma_context.state = 0;
        if(write) {
            TARN_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08x", (unsigned)error);
            TARN_LOG_E(TAG, "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx", (unsigned long)count,
                (unsigned long)address);
        } else {
            TARN_LOG_E(TAG, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08x", (unsigned)error);
            TARN_LOG_E(TAG, "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx", (unsigned long)count,
                (unsigned long)address);
        }
        return false;
    }
    // Interrupts are unmasked only after the card accepted the command, so a refused command
    // leaves none pending.
    sd->MASKR = STAR_DATAEND | STAR_DCRCFAIL | STAR_DTIMEOUT | (write ? STAR_TXUNDERR : STAR_RXOVERR);

    const uint32_t events = sdmmc_event_wait(timeout_ms);
    if(events == 0) {
        sd->MASKR = 0;
        sd->IDMACTRLR = 0;
        dma_context.state = 0;
        TARN_LOG_E(
            TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)count, (unsigned long)address);
        return false;
    }
    // Error is checked first because the handler may raise Complete and Error together.
    if(events & SdMmcDmaEventError) {
        TARN_LOG_E(TAG, "DMA operation error 0x%08x for %lu blocks at 0x%08lx", (unsigned)dma_context.error,
            (unsigned long)count, (unsigned long)address);
        return false;
    }
    /* The card programs after a write: a write it never finishes is not done. */
    const uint64_t limit_us = (uint64_t)timeout_ms * 1000;
    if(!sdmmc_wait_for_transfer_state(limit_us > 20'000'000 ? 20'000'000 : (uint32_t)limit_us)) {
        TARN_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
            (unsigned long)count, (unsigned long)address);
        return false;
    }
    return true;
}

// Splits the request into DMA commands of at most kMaxBlocksPerCommand blocks. Example: 70,000
// aligned blocks take two commands, 65,535 then 4,465. An unaligned buffer goes one block per
// command through a stack bounce buffer. The first failure stops the loop and marks the card dead.
bool transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    if(count == 0) return true;
    // The sum is computed in 64 bits, so address 0xFFFFFFFF with count 2 cannot wrap past the
    // check.
    if((uint64_t)address + count > sd_mmc.info.logical_block_count) {
        TARN_LOG_E(TAG, "Address out of range");
        return false;
    }
    u5::Sdmmc* sd = sdmmc();
    sd->MASKR = 0;
    clear_static_data_flags();
    // The handler is installed only for the length of this call and removed before returning.
    tarn_hal_interrupt_set_isr(TarnHalInterruptIdSdMmc1, sdmmc_irq_handler, nullptr);
    bool ok = true;
    while(ok && count > 0) {
        if(((uintptr_t)buffer & 3) == 0) {
            /* DLENR holds 25 bits: at most 65,535 blocks per command. */
            const uint32_t blocks = count > kMaxBlocksPerCommand ? kMaxBlocksPerCommand : count;
            ok = transfer_dma(write, buffer, address, blocks, timeout_ms);
            buffer += (size_t)blocks * kBlockSize;
            address += blocks;
            count -= blocks;
        } else {
            alignas(4) uint8_t bounce[kBlockSize];
            if(write) memcpy(bounce, buffer, kBlockSize);
            ok = transfer_dma(write, bounce, address, 1, timeout_ms);
            if(ok && !write) memcpy(buffer, bounce, kBlockSize);
            buffer += kBlockSize;
            address++;
            count--;
        }
    }
    tarn_hal_interrupt_set_isr(TarnHalInterruptIdSdMmc1, nullptr, nullptr);
    if(!ok) {
        sd->MASKR = 0;
        clear_static_data_flags();
        // The card stays marked dead until tarn_hal_sdmmc_init_card succeeds again.
        sd_mmc.card_alive = false;
    }
    return ok;
}

} // namespace

extern "C" {

// Clears all driver state. It must run before tarn_hal_sdmmc_init_card.
void tarn_hal_sdmmc_init(bool have_rtos) {
    /* Transfers wait by polling the flags the interrupt sets, with or without the
     * kernel (the system initialises this before the scheduler runs). */
    (void)have_rtos;
    memset(&sd_mmc, 0, sizeof(sd_mmc));
    memset(&dma_context, 0, sizeof(dma_context));
    TARN_LOG_I(TAG, "Init OK");
}

// Routes the six pins to SDMMC1, selects the kernel clock, enables the bus and waits. It tries MMC
// first; on failure it cuts power and tries SD. The card is marked alive only when one of them
// succeeds.
bool tarn_hal_sdmmc_init_card(void) {
    sd_mmc.card_alive = false;
    const GpioPin* pins[] = {
        &gpio_sd_card_d0, &gpio_sd_card_d1, &gpio_sd_card_d2, &gpio_sd_card_d3, &gpio_sd_card_ck, &gpio_sd_card_cmd};
    for(const GpioPin* pin : pins) {
        tarn_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn12SDMMC1);
    }
    U5_RCC->CCIPR2 |= u5::rcc::CCIPR2_SDMMCSEL;
    tarn_hal_bus_enable(TarnHalBusSDMMC1);
    tarn_hal_cortex_delay_us(kPowerSettleUs);
    sd_mmc.kernel_hz = tarn_hal_clock_get_freq(TarnHalClockHwSdMmc12);
    memset(&sd_mmc.info, 0, sizeof(sd_mmc.info));
    if(!sdmmc_init_mmc()) {
        TARN_LOG_E(TAG, "MMC init failed, trying SD card");
        memset(&sd_mmc.info, 0, sizeof(sd_mmc.info));
        sdmmc()->POWER = POWER_PWRCTRL_OFF;
        if(!sdmmc_init_sdcard()) {
            TARN_LOG_E(TAG, "SD card init failed");
            return false;
        }
    }
    sd_mmc.card_alive = true;
    return true;
}

// Becomes false after any failed transfer or init, and true only after a successful init.
bool tarn_hal_sd_alive(void) {
    return sd_mmc.card_alive;
}

// Takes the address and count in 512-byte blocks; timeout_ms bounds each DMA command, capped at 20
// s.
bool tarn_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    return transfer(false, buffer, address, count, timeout_ms);
}

bool tarn_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    /* The DMA only reads a write's buffer. */
    return transfer(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

// Copies the info from the latest init, partly filled if that init failed.
bool tarn_hal_sdmmc_get_card_info(TarnHalSdInfo* info) {
    tarn_check(info != NULL);
    *info = sd_mmc.info;
    return true;
}

} // extern "C"
