/*
 * Models an eMMC device at command level over the slot's card image. command() walks the
 * identification sequence: CMD1 power-up polling, CMD2 for the CID, then CMD3 for the address,
 * reaching Standby and then Transfer. Data commands set pending_ so that the next read_data or
 * write_data call knows whether to deliver EXT_CSD or image blocks. Status errors gather in
 * error_bits_ until the next R1 response reports them. power_cycle keeps faults, register
 * overrides and options, resets everything else and rebuilds EXT_CSD, which CMD6 later edits
 * through apply_switch.
 */
#include "sim_emmc_model.h"

#include "sim_sdmmc_model.h"

#include <sim_sd_card.h>

#include <cstring>

namespace corvid_sim {

namespace {

/* Device status bits (R1). */
constexpr uint32_t kOutOfRange = 1U << 31;
constexpr uint32_t kAddressMisalign = 1U << 30;
constexpr uint32_t kBlockLenError = 1U << 29;
constexpr uint32_t kIllegalCommand = 1U << 22;
constexpr uint32_t kReadyForData = 1U << 8;
constexpr uint32_t kSwitchError = 1U << 7;

constexpr uint32_t kOcrVoltages = 0x00FF8080U; /* 2.7-3.6 V and 1.70-1.95 V */
constexpr uint32_t kOcrBusy = 1U << 31;        /* set: power-up done */
constexpr uint32_t kOcrSectorMode = 2U << 29;  /* access mode: sector */
/* CMD1 calls the device stays busy for after power-up. */
constexpr unsigned kPowerUpCalls = 3;
constexpr uint32_t kLegacyHz = 26'000'000;
constexpr uint32_t kHighSpeedHz = 52'000'000;
// 4 Mi blocks of 512 bytes is 2 GiB; a larger image puts the device in sector addressing, with the
// capacity in SEC_COUNT.
constexpr uint32_t kTwoGiBBlocks = 4U * 1024 * 1024;
/* Busy after a SWITCH. */
constexpr uint64_t kSwitchNs = 100'000;

/* EXT_CSD bytes. */
constexpr unsigned kSecCount = 212;
constexpr unsigned kPwrCl26At360 = 203;
constexpr unsigned kPwrCl52At360 = 202;
constexpr unsigned kPwrCl26At195 = 201;
constexpr unsigned kPwrCl52At195 = 200;
constexpr unsigned kDeviceType = 196;
constexpr unsigned kCsdStructure = 194;
constexpr unsigned kExtCsdRev = 192;
constexpr unsigned kSCmdSet = 504;

sim::SdCardSlot& slot() {
    return sim::sd_card_slot();
}

} // namespace

// Saves the members that survive a power cycle, resets all others by assigning a default model,
// then restores the saved ones. EXT_CSD is rebuilt last because it depends on the restored
// options.
void EmmcModel::power_cycle() {
    const SdCardFaults faults = faults_;
    const CardRegisters registers = registers_;
    const Options options = options_;
    *this = EmmcModel{};
    faults_ = faults;
    registers_ = registers;
    options_ = options;
    fill_ext_csd();
}

bool EmmcModel::sector_mode() const {
    return slot().inserted() && slot().block_count() > kTwoGiBBlocks;
}

uint32_t EmmcModel::block_count() const {
    const uint32_t blocks = slot().inserted() ? slot().block_count() : 0;
    if(sector_mode()) return blocks;
    /* CSD size: (C_SIZE + 1) x 512 x block length / 512, C_SIZE below 4096. */
    const uint32_t unit = blocks > 4096U * 512 * 2 ? 2048 : blocks > 4096U * 512 ? 1024 : 512;
    uint32_t units = blocks / unit;
    if(units > 4096) units = 4096;
    return units * unit;
}

// Reads the BUS_WIDTH byte that a SWITCH set: 1 gives 4 lines, 2 gives 8, and 0 or any other value
// gives 1.
unsigned EmmcModel::bus_width() const {
    switch(ext_csd_[kBusWidth]) {
    case 1:
        return 4;
    case 2:
        return 8;
    default:
        return 1;
    }
}

void EmmcModel::fill_ext_csd() {
    std::memset(ext_csd_, 0, sizeof(ext_csd_));
    // SEC_COUNT is stored low byte first and stays 0 in byte-addressed mode; every byte not set
    // below stays 0 after the memset.
    const uint32_t sectors = sector_mode() ? block_count() : 0;
    for(unsigned i = 0; i < 4; i++) ext_csd_[kSecCount + i] = (uint8_t)(sectors >> (8 * i));
    /* Power classes: low nibble 4-bit bus, high nibble 8-bit bus; each different, so
     * the class a host picks shows which entry it read. */
    ext_csd_[kPwrCl52At195] = 0x21;
    ext_csd_[kPwrCl26At195] = 0x10;
    ext_csd_[kPwrCl52At360] = 0x75;
    ext_csd_[kPwrCl26At360] = 0x43;
    ext_csd_[kDeviceType] = options_.device_type;
    ext_csd_[kCsdStructure] = 2;
    ext_csd_[kExtCsdRev] = options_.ext_csd_rev;
    ext_csd_[kSCmdSet] = 1;
}

uint32_t EmmcModel::status(uint32_t extra) {
    // state() runs first so that an expired programming time already shows as Transfer here; the
    // state sits in bits 12:9.
    uint32_t word = error_bits_ | extra | ((uint32_t)state() << 9);
    if(state_ == State::Transfer) word |= kReadyForData;
    return word;
}

EmmcModel::Response EmmcModel::r1(uint32_t extra) {
    Response response;
    response.answered = true;
    response.words[0] = status(extra);
    // Cleared after the word is built, so each error appears in exactly one response.
    error_bits_ = 0;
    return response;
}

void EmmcModel::cid(uint32_t w[4]) const {
    if(registers_.cid_set) {
        for(unsigned i = 0; i < 4; i++) w[i] = registers_.cid[i];
        return;
    }
    /* MMC layout: MID, the 16-bit OEM/application field, a six-character name, PRV,
     * PSN in 47:16, the date in 15:8 (month, then the year: from 2013 when EXT_CSD_REV
     * is above 4, from 1997 otherwise). */
    const sim::SdCardIdentity& id = slot().identity();
    // The five name characters of the image identity are padded with a space to the six the MMC
    // layout holds.
    const char name[6] = {
        id.product_name[0], id.product_name[1], id.product_name[2], id.product_name[3], id.product_name[4], ' '};
    const unsigned base = options_.ext_csd_rev > 4 ? 2013 : 1997;
    // A four-bit offset from the base year: with EXT_CSD_REV 5 and image year 2020, the field is
    // 7.
    const uint32_t year = (uint32_t)(id.manufacturing_year - base) & 0xF;
    const uint32_t psn = id.product_serial_number;
    w[0] = (uint32_t)id.manufacturer_id << 24 | (uint32_t)(uint8_t)id.oem_id[0] << 16 |
           (uint32_t)(uint8_t)id.oem_id[1] << 8 | (uint8_t)name[0];
    w[1] = (uint32_t)(uint8_t)name[1] << 24 | (uint32_t)(uint8_t)name[2] << 16 | (uint32_t)(uint8_t)name[3] << 8 |
           (uint8_t)name[4];
    w[2] = (uint32_t)(uint8_t)name[5] << 24 |
           (uint32_t)(id.product_revision_major << 4 | (id.product_revision_minor & 0xF)) << 16 | psn >> 16;
    w[3] = (psn & 0xFFFF) << 16 | (uint32_t)(id.manufacturing_month & 0xF) << 12 | year << 8 | 1;
}

void EmmcModel::csd(uint32_t w[4]) const {
    if(registers_.csd_set) {
        for(unsigned i = 0; i < 4; i++) w[i] = registers_.csd[i];
        return;
    }
    /* CSD_STRUCTURE 3 (the version is in EXT_CSD), SPEC_VERS 4, 26 MHz. Above 2 GiB the
     * size fields read 0xFFF x 512 x 512 bytes and SEC_COUNT holds the capacity. */
    const uint32_t ccc = 0x8F5;
    uint32_t read_bl_len = 9, c_size = 0xFFF;
    if(!sector_mode()) {
        const uint32_t blocks = block_count();
        read_bl_len = blocks > 4096U * 512 * 2 ? 11 : blocks > 4096U * 512 ? 10 : 9;
        // For 2,999,296 reported blocks: READ_BL_LEN is 10, so C_SIZE = 2,999,296 / 2 / 512 - 1 =
        // 2928.
        c_size = blocks / (1U << (read_bl_len - 9)) / 512 - 1;
    }
    const uint32_t c_size_mult = 7;
    w[0] = 3U << 30 | 4U << 26 | 0x27U << 16 | 0x01U << 8 | 0x32U;
    // C_SIZE spans two words: its upper 10 bits end this word, and its low 2 bits open the next
    // one in bits 31:30.
    w[1] = ccc << 20 | read_bl_len << 16 | (c_size >> 2 & 0x3FF);
    w[2] = (c_size & 3) << 30 | 0x3FU << 24 | c_size_mult << 15 | 0x1FU << 10 | 0x1FU << 5;
    w[3] = 2U << 26 | 9U << 22 | 1;
}

bool EmmcModel::apply_switch(uint32_t argument) {
    // CMD6 argument: the access mode is in bits 25:24, the EXT_CSD index in 23:16 and the value in
    // 15:8. For example, 0x03B70100 asks to write 1 to index 183.
    const uint32_t access = argument >> 24 & 3;
    const unsigned index = argument >> 16 & 0xFF;
    const uint8_t value = (uint8_t)(argument >> 8);
    if(access == 0) return true; /* command set: only the standard one */
    // The new byte is computed first and stored only if its index accepts it, so a refused switch
    // leaves EXT_CSD unchanged.
    uint8_t next = ext_csd_[index];
    if(access == 1) next |= value;
    if(access == 2) next &= (uint8_t)~value;
    if(access == 3) next = value;
    switch(index) {
    case kBusWidth:
        if(next > 2) return false; /* no dual data rate */
        if(next != 0 && faults_.no_wide_bus) return false;
        break;
    case kHsTiming:
        // HS_TIMING 1 needs one of the two low device-type bits set.
        if(next > 1 || (next == 1 && (options_.device_type & 0x3) == 0)) return false;
        if(next == 1 && options_.high_speed_switch_fails) return false;
        break;
    case kPowerClass:
        if(next > 0xF) return false;
        break;
    default:
        return false; /* not a writable byte */
    }
    ext_csd_[index] = next;
    return true;
}

bool EmmcModel::data_path_ok(uint32_t clock_hz) {
    // overclocked_ latches. After one transfer is clocked above 26 MHz (or 52 MHz while
    // high_speed() holds), every later transfer fails until a power cycle. The controller's bus
    // width must also match BUS_WIDTH.
    if(clock_hz > fastest_data_clock_) fastest_data_clock_ = clock_hz;
    if(clock_hz > (high_speed() ? kHighSpeedHz : kLegacyHz)) overclocked_ = true;
    return !overclocked_ && sdmmc_model().bus_width() == bus_width();
}

EmmcModel::Response EmmcModel::command(uint8_t index, uint32_t argument, uint32_t clock_hz) {
    (void)clock_hz;
    Response none;
    if(faults_.no_response || !slot().answers()) return none;
    const State state = this->state();
    // Addressed only when the top 16 bits match a published RCA; before CMD3 no command is
    // addressed.
    const bool addressed = argument >> 16 == rca_ && rca_ != 0;

    switch(index) {
    case 0:
        power_cycle();
        return none;
    case 1: {
        if(state != State::Idle) return none;
        Response r;
        r.answered = true;
        r.no_crc = true;
        // Every CMD1 call counts, but power-up completes only from the third call on, and only
        // when the argument overlaps the voltage window. Until then the busy bit stays clear and
        // the host keeps polling.
        if(++cmd1_calls_ >= kPowerUpCalls && (argument & kOcrVoltages) != 0) {
            fill_ext_csd();
            state_ = State::Ready;
            r.words[0] = kOcrBusy | kOcrVoltages | (sector_mode() ? kOcrSectorMode : 0);
        } else {
            r.words[0] = kOcrVoltages;
        }
        return r;
    }
    case 2:
        if(state != State::Ready) return none;
        {
            Response r;
            r.answered = true;
            r.long_response = true;
            r.no_crc = true;
            cid(r.words);
            state_ = State::Identification;
            return r;
        }
    case 3:
        // A CMD3 outside Identification falls through to the illegal-command path.
        if(state != State::Identification) break;
        if(argument >> 16 == 0) {
            /* 0 is reserved (it deselects every device): the device keeps waiting. */
            zero_rca_requests_++;
            error_bits_ |= kIllegalCommand;
            return none;
        }
        {
            Response r = r1();
            rca_ = (uint16_t)(argument >> 16);
            state_ = State::Standby;
            return r;
        }
    case 9:
        if(state != State::Standby || !addressed) return none;
        {
            Response r;
            r.answered = true;
            r.long_response = true;
            r.no_crc = true;
            csd(r.words);
            return r;
        }
    case 7:
        // Any state answers its own address, but only Standby moves to Transfer. Any other address
        // silently deselects a device in Transfer.
        if(addressed) {
            Response r = r1();
            if(state == State::Standby) state_ = State::Transfer;
            return r;
        }
        if(state == State::Transfer) state_ = State::Standby;
        return none;
    case 13:
        if(!addressed) return none;
        return r1();
    case 16:
        if(state != State::Transfer) break;
        // Lengths 1 to 512 pass; 0 or more than 512 returns the response with BLOCK_LEN_ERROR.
        if(argument == 0 || argument > 512) return r1(kBlockLenError);
        return r1();
    case 8:
        if(state != State::Transfer) break;
        {
            Response r = r1();
            pending_ = Pending::ExtCsd;
            multiple_ = false;
            state_ = State::Sending;
            return r;
        }
    case 6:
        if(state != State::Transfer) break;
        {
            Response r = r1();
            // The response was built before the switch was tried, so SWITCH_ERROR appears only in
            // the next status. Refused or not, the device stays busy for 100 µs.
            if(!apply_switch(argument)) error_bits_ |= kSwitchError;
            start_programming(kSwitchNs);
            return r;
        }
    case 12:
        if(state == State::Sending) {
            Response r = r1();
            state_ = State::Transfer;
            pending_ = Pending::None;
            return r;
        }
        if(state == State::Receiving) {
            Response r = r1();
            // Stopping a multi-block write programs for the fixed time only, with no per-block
            // part.
            start_programming(kProgrammingNs);
            pending_ = Pending::None;
            return r;
        }
        break;
    case 17:
    case 18:
    case 24:
    case 25: {
        if(state != State::Transfer) break;
        last_data_argument_ = argument;
        data_commands_++;
        // In sector mode the argument is a block number (5 means byte 2560). Otherwise it is a
        // byte address that must be a multiple of 512: 1024 means block 2, while 1000 is
        // misaligned.
        const uint64_t address = sector_mode() ? uint64_t{argument} * 512 : argument;
        if(address % 512 != 0) return r1(kAddressMisalign);
        if(address / 512 >= block_count()) return r1(kOutOfRange);
        Response r = r1();
        next_byte_ = address;
        multiple_ = index == 18 || index == 25;
        pending_ = Pending::Blocks;
        // Indexes 17 and 18 read and 24 and 25 write, so the index alone picks the direction.
        state_ = index < 20 ? State::Sending : State::Receiving;
        return r;
    }
    default:
        break;
    }
    // Every break above, and every unknown index, reaches this point: no response, and the error
    // shows in the next status.
    error_bits_ |= kIllegalCommand;
    return none;
}

EmmcModel::Data EmmcModel::read_data(uint8_t* out, uint32_t bytes, uint32_t clock_hz) {
    if(state() != State::Sending || faults_.data_timeout || !slot().answers()) return Data::Timeout;
    // Checked before the data moves; a bad clock or bus width still delivers the data but reports
    // a CRC error.
    const bool path_ok = data_path_ok(clock_hz);
    switch(pending_) {
    case Pending::ExtCsd:
        // The whole buffer is zeroed, then at most the size of EXT_CSD is copied, so a short read
        // gets a prefix and a long one gets zero padding.
        std::memset(out, 0, bytes);
        std::memcpy(out, ext_csd_, bytes < sizeof(ext_csd_) ? bytes : sizeof(ext_csd_));
        state_ = State::Transfer;
        break;
    case Pending::Blocks: {
        const Data blocks = read_blocks(out, bytes);
        // On a failed block the state stays Sending and pending_ is kept.
        if(blocks != Data::Ok) return blocks;
        if(!multiple_) state_ = State::Transfer;
        break;
    }
    case Pending::None:
        return Data::Timeout;
    }
    // Multi-block reads keep pending_ and Sending, so each further call continues from next_byte_
    // until CMD12.
    if(!multiple_) pending_ = Pending::None;
    return path_ok && !faults_.data_crc ? Data::Ok : Data::CrcError;
}

EmmcModel::Data EmmcModel::write_data(const uint8_t* in, uint32_t bytes, uint32_t clock_hz) {
    if(state() != State::Receiving || faults_.data_timeout || !slot().answers()) return Data::Timeout;
    // A failing data path rejects the data before any block reaches the image.
    if(!data_path_ok(clock_hz) || faults_.data_crc) return Data::CrcError;
    const Data blocks = write_blocks(in, bytes);
    if(blocks == Data::Ok && !multiple_) pending_ = Pending::None;
    return blocks;
}

EmmcModel& emmc_model() {
    // One device for the whole process; its state persists between tests until power_cycle.
    static EmmcModel device;
    return device;
}

} // namespace corvid_sim
