#include "sim_sd_card_model.h"

#include <sim_sd_card.h>

#include <cstring>

namespace corvid_sim {

namespace {

/* Card status bits (R1). */
constexpr uint32_t kOutOfRange = 1U << 31;
constexpr uint32_t kAddressError = 1U << 30;
constexpr uint32_t kBlockLenError = 1U << 29;
constexpr uint32_t kIllegalCommand = 1U << 22;
constexpr uint32_t kCardIsLocked = 1U << 25;
constexpr uint32_t kReadyForData = 1U << 8;
constexpr uint32_t kAppCmd = 1U << 5;

constexpr uint32_t kOcrVoltages = 0x00FF8000U; /* 2.7-3.6 V */
constexpr uint32_t kOcrBusy = 1U << 31;        /* set: power-up done */
constexpr uint32_t kOcrCcs = 1U << 30;
/* ACMD41 calls the card stays busy for after power-up. */
constexpr unsigned kPowerUpCalls = 3;
constexpr uint32_t kDefaultSpeedHz = 25'000'000;
constexpr uint32_t kHighSpeedHz = 50'000'000;
constexpr uint32_t kRca = 0xB5E7;

sim::SdCardSlot& slot() {
    return sim::sd_card_slot();
}

} // namespace

void SdCardModel::power_cycle() {
    const SdCardKind kind = kind_;
    const SdCardFaults faults = faults_;
    const CardRegisters registers = registers_;
    *this = SdCardModel{};
    kind_ = kind;
    faults_ = faults;
    registers_ = registers;
}

uint32_t SdCardModel::block_count() const {
    const uint32_t blocks = slot().inserted() ? slot().block_count() : 0;
    if(kind_ == SdCardKind::Sdhc) return blocks / 1024 * 1024;
    /* Version 1 CSD: (C_SIZE + 1) x 512 x block length / 512, C_SIZE below 4096. */
    const uint32_t unit = blocks > 4096U * 512 * 2 ? 2048 : blocks > 4096U * 512 ? 1024 : 512;
    uint32_t units = blocks / unit;
    if(units > 4096) units = 4096;
    return units * unit;
}

uint32_t SdCardModel::status(uint32_t extra) {
    uint32_t word = error_bits_ | extra | ((uint32_t)state() << 9);
    if(faults_.locked) word |= kCardIsLocked;
    if(state_ == State::Transfer) word |= kReadyForData;
    if(app_) word |= kAppCmd;
    return word;
}

SdCardModel::Response SdCardModel::r1(uint32_t extra) {
    Response response;
    response.answered = true;
    response.words[0] = status(extra);
    error_bits_ = 0;
    return response;
}

void SdCardModel::cid(uint32_t w[4]) const {
    if(registers_.cid_set) {
        for(unsigned i = 0; i < 4; i++) w[i] = registers_.cid[i];
        return;
    }
    const sim::SdCardIdentity& id = slot().identity();
    const uint32_t psn = id.product_serial_number;
    const uint32_t mdt = ((uint32_t)(id.manufacturing_year - 2000) << 4) | (id.manufacturing_month & 0xF);
    w[0] = (uint32_t)id.manufacturer_id << 24 | (uint32_t)(uint8_t)id.oem_id[0] << 16 |
           (uint32_t)(uint8_t)id.oem_id[1] << 8 | (uint8_t)id.product_name[0];
    w[1] = (uint32_t)(uint8_t)id.product_name[1] << 24 | (uint32_t)(uint8_t)id.product_name[2] << 16 |
           (uint32_t)(uint8_t)id.product_name[3] << 8 | (uint8_t)id.product_name[4];
    w[2] = (uint32_t)(id.product_revision_major << 4 | (id.product_revision_minor & 0xF)) << 24 | psn >> 8;
    w[3] = (psn & 0xFF) << 24 | (mdt & 0xFFF) << 8 | 1;
}

void SdCardModel::csd(uint32_t w[4]) const {
    if(registers_.csd_set) {
        for(unsigned i = 0; i < 4; i++) w[i] = registers_.csd[i];
        return;
    }
    const uint32_t blocks = block_count();
    const uint32_t ccc = 0x5B5;
    if(kind_ == SdCardKind::Sdhc) {
        const uint32_t c_size = blocks / 1024 - 1;
        w[0] = 0x40U << 24 | 0x0EU << 16 | (high_speed_ ? 0x5AU : 0x32U);
        w[1] = ccc << 20 | 9U << 16 | (c_size >> 16 & 0x3F);
        w[2] = (c_size & 0xFFFF) << 16 | 1U << 14 | 0x7FU << 7;
        w[3] = 2U << 26 | 9U << 22 | 1;
        return;
    }
    const uint32_t read_bl_len = blocks > 4096U * 512 * 2 ? 11 : blocks > 4096U * 512 ? 10 : 9;
    const uint32_t c_size = blocks / (1U << (read_bl_len - 9)) / 512 - 1;
    const uint32_t c_size_mult = 7;
    w[0] = 0x00U << 24 | 0x26U << 16 | (high_speed_ ? 0x5AU : 0x32U);
    w[1] = ccc << 20 | read_bl_len << 16 | (c_size >> 2 & 0x3FF);
    w[2] = (c_size & 3) << 30 | 0x3FU << 24 | c_size_mult << 15 | 1U << 14 | 0x7FU << 7;
    w[3] = 2U << 26 | 9U << 22 | 1;
}

uint64_t SdCardModel::byte_address(uint32_t argument) const {
    return kind_ == SdCardKind::Sdhc ? uint64_t{argument} * 512 : argument;
}

bool SdCardModel::clock_ok(uint32_t clock_hz) {
    if(clock_hz > fastest_data_clock_) fastest_data_clock_ = clock_hz;
    if(clock_hz > (high_speed_ ? kHighSpeedHz : kDefaultSpeedHz)) overclocked_ = true;
    return !overclocked_;
}

SdCardModel::Response SdCardModel::command(uint8_t index, uint32_t argument, uint32_t clock_hz) {
    (void)clock_hz;
    Response none;
    if(faults_.no_response || !slot().answers()) return none;
    const bool app = app_;
    app_ = false;
    const State state = this->state();

    if(index == 0) {
        power_cycle();
        return none;
    }
    if(index == 55) {
        if(state == State::Idle || state == State::Standby || state == State::Transfer || state == State::Ready) {
            app_ = true;
            return r1();
        }
        error_bits_ |= kIllegalCommand;
        return none;
    }
    if(app) {
        switch(index) {
        case 41: {
            if(state != State::Idle && state != State::Ready) return none;
            Response r;
            r.answered = true;
            r.no_crc = true;
            const bool host_hc = (argument & kOcrCcs) != 0;
            const bool can_finish = kind_ != SdCardKind::Sdhc || host_hc;
            if(++acmd41_calls_ >= kPowerUpCalls && can_finish && (argument & kOcrVoltages) != 0) {
                capacity_high_ = kind_ == SdCardKind::Sdhc;
                state_ = State::Ready;
                r.words[0] = kOcrVoltages | kOcrBusy | (capacity_high_ ? kOcrCcs : 0);
            } else {
                r.words[0] = kOcrVoltages;
            }
            return r;
        }
        case 6:
            if(state != State::Transfer) break;
            if(argument == 2 && faults_.no_wide_bus) return r1(kIllegalCommand);
            bus_width_ = argument == 2 ? 4 : 1;
            return r1();
        case 13:
            if(state != State::Transfer) break;
            pending_ = Pending::SdStatus;
            state_ = State::Sending;
            return r1();
        case 51:
            if(state != State::Transfer) break;
            pending_ = Pending::Scr;
            state_ = State::Sending;
            return r1();
        default:
            break;
        }
        /* Other application commands are the plain commands. */
    }

    switch(index) {
    case 8:
        if(kind_ == SdCardKind::SdscV1 || state != State::Idle) return none;
        {
            Response r;
            r.answered = true;
            r.words[0] = argument & 0xFFF;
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
        if(state != State::Identification && state != State::Standby) return none;
        {
            rca_ = faults_.no_address ? 0 : kRca;
            state_ = State::Standby;
            Response r;
            r.answered = true;
            const uint32_t s = status();
            r.words[0] = rca_ << 16 | ((s >> 8) & 0xC000) | ((s >> 6) & 0x2000) | (s & 0x1FFF);
            return r;
        }
    case 9:
        if(state != State::Standby || argument >> 16 != rca_) return none;
        {
            Response r;
            r.answered = true;
            r.long_response = true;
            r.no_crc = true;
            csd(r.words);
            return r;
        }
    case 7:
        if(argument >> 16 == rca_ && rca_ != 0) {
            if(state == State::Standby) state_ = State::Transfer;
            return r1();
        }
        if(state == State::Transfer) state_ = State::Standby;
        return none;
    case 13:
        if(argument >> 16 != rca_ || rca_ == 0) return none;
        return r1();
    case 16:
        if(state != State::Transfer) break;
        if(argument == 0 || argument > 512) return r1(kBlockLenError);
        block_length_ = argument;
        return r1();
    case 6:
        if(state != State::Transfer) break;
        {
            std::memset(switch_status_, 0, sizeof(switch_status_));
            switch_status_[0] = 0;
            switch_status_[1] = 200;                                        /* mA */
            switch_status_[13] = kind_ == SdCardKind::SdscV1 ? 0x01 : 0x03; /* group 1: default, high speed */
            const uint32_t wanted = argument & 0xF;
            const bool supported = wanted == 0 || (wanted == 1 && kind_ != SdCardKind::SdscV1) || wanted == 0xF;
            switch_status_[16] = supported ? (uint8_t)(wanted == 0xF ? (high_speed_ ? 1 : 0) : wanted) : 0xF;
            if((argument & (1U << 31)) && supported && wanted == 1) high_speed_ = true;
            pending_ = Pending::SwitchStatus;
            state_ = State::Sending;
            return r1();
        }
    case 12:
        if(state == State::Sending) {
            state_ = State::Transfer;
            pending_ = Pending::None;
        } else if(state == State::Receiving) {
            start_programming(kProgrammingNs);
            pending_ = Pending::None;
        } else {
            break;
        }
        return r1();
    case 17:
    case 18:
    case 24:
    case 25: {
        if(state != State::Transfer) break;
        if(faults_.locked) return r1(kIllegalCommand);
        last_data_argument_ = argument;
        data_commands_++;
        const uint64_t address = byte_address(argument);
        if(kind_ != SdCardKind::Sdhc && address % 512 != 0) return r1(kAddressError);
        if(address / 512 >= block_count()) return r1(kOutOfRange);
        next_byte_ = address;
        multiple_ = index == 18 || index == 25;
        pending_ = Pending::Blocks;
        state_ = index < 20 ? State::Sending : State::Receiving;
        return r1();
    }
    default:
        break;
    }
    error_bits_ |= kIllegalCommand;
    return none;
}

SdCardModel::Data SdCardModel::read_data(uint8_t* out, uint32_t bytes, uint32_t clock_hz) {
    if(state() != State::Sending || faults_.data_timeout || !slot().answers()) return Data::Timeout;
    const bool clock = clock_ok(clock_hz);
    switch(pending_) {
    case Pending::SwitchStatus:
        std::memcpy(out, switch_status_, bytes < 64 ? bytes : 64);
        state_ = State::Transfer;
        break;
    case Pending::SdStatus:
        std::memset(out, 0, bytes);
        out[0] = bus_width_ == 4 ? 0x80 : 0x00;
        if(bytes > 8) out[8] = 2;      /* speed class 4 */
        if(bytes > 10) out[10] = 0x90; /* AU 4 MiB */
        state_ = State::Transfer;
        break;
    case Pending::Scr:
        if(faults_.scr_crc) {
            state_ = State::Transfer;
            pending_ = Pending::None;
            return Data::CrcError;
        }
        std::memset(out, 0, bytes);
        out[0] = kind_ == SdCardKind::SdscV1 ? 0x00 : 0x02;
        if(bytes > 1) out[1] = (kind_ == SdCardKind::Sdhc ? 0x30 : 0x20) | (faults_.no_wide_bus ? 0x1 : 0x5);
        if(bytes > 2 && kind_ != SdCardKind::SdscV1) out[2] = 0x80;
        state_ = State::Transfer;
        break;
    case Pending::Blocks: {
        const Data blocks = read_blocks(out, bytes);
        if(blocks != Data::Ok) return blocks;
        if(!multiple_) state_ = State::Transfer;
        break;
    }
    case Pending::None:
        return Data::Timeout;
    }
    if(!multiple_) pending_ = Pending::None;
    return clock && !faults_.data_crc ? Data::Ok : Data::CrcError;
}

SdCardModel::Data SdCardModel::write_data(const uint8_t* in, uint32_t bytes, uint32_t clock_hz) {
    if(state() != State::Receiving || faults_.data_timeout || !slot().answers()) return Data::Timeout;
    if(!clock_ok(clock_hz) || faults_.data_crc) return Data::CrcError;
    const Data blocks = write_blocks(in, bytes);
    if(blocks == Data::Ok && !multiple_) pending_ = Pending::None;
    return blocks;
}

SdCardModel& sd_card_model() {
    static SdCardModel card;
    return card;
}

} // namespace corvid_sim
