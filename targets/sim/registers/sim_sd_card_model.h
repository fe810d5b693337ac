/**
 * @file sim_sd_card_model.h
 * A memory card at command level, over the card image in the board's slot
 * (sim_sd_card.h): the SD card's state machine (idle, ready, identification,
 * stand-by, transfer, sending, receiving, programming), its registers (OCR, CID,
 * CSD version 1 or 2, SCR, SD status, switch status), R1/R2/R3/R6/R7 responses with
 * the card status bits, byte or block addressing, busy after writes, and the clock
 * the card agreed to (default speed up to 25 MHz, high speed up to 50 MHz after a
 * CMD6 switch). The SDMMC1 controller model (sim_sdmmc_model.h) drives it. Host only.
 */
#pragma once

#include <cstdint>

namespace corvid_sim {

enum class SdCardKind {
    Sdhc, /**< version 2, high capacity: CSD version 2, block addresses */
    SdscV2, /**< version 2, standard capacity: CSD version 1, byte addresses */
    SdscV1, /**< version 1: does not answer CMD8, byte addresses */
};

/** Faults a test switches on; they outlive power cycles until the test clears them. */
struct SdCardFaults {
    bool no_response = false; /**< the card answers no command */
    bool command_crc = false; /**< every response arrives with a bad CRC */
    bool data_crc = false; /**< every data block arrives with a bad CRC */
    bool data_timeout = false; /**< the card never sends or takes data */
    bool stays_busy = false; /**< after a write the card never leaves programming */
    bool locked = false; /**< password-locked: data commands are illegal */
    bool no_wide_bus = false; /**< the SCR offers a 1-bit bus only */
};

class SdCardModel {
public:
    enum class State : uint8_t {
        Idle = 0, Ready, Identification, Standby, Transfer, Sending, Receiving, Programming, Disconnected
    };
    struct Response {
        bool answered = false;
        bool long_response = false; /**< R2 */
        bool no_crc = false; /**< R3: the response has no CRC field */
        uint32_t words[4] = {}; /**< words[0] holds bits 31:0 of a short response, 127:96 of a long one */
    };
    enum class Data { Ok, CrcError, Timeout };

    /** Back to the idle state (kind and faults stay). */
    void power_cycle();
    void set_kind(SdCardKind kind) {
        kind_ = kind;
    }
    SdCardKind kind() const {
        return kind_;
    }
    SdCardFaults& faults() {
        return faults_;
    }

    /** A command on the CMD line, at the card clock `clock_hz` and bus width. */
    Response command(uint8_t index, uint32_t argument, uint32_t clock_hz);
    /** The data block(s) of the running data command: `bytes` from the card. */
    Data read_data(uint8_t* out, uint32_t bytes, uint32_t clock_hz);
    /** `bytes` to the card for the running write command. */
    Data write_data(const uint8_t* in, uint32_t bytes, uint32_t clock_hz);
    /** The card holds DAT0 low (programming, or a busy response). */
    bool busy();

    State state();
    bool high_speed() const {
        return high_speed_;
    }
    uint8_t bus_width() const {
        return bus_width_;
    }
    /** The fastest card clock seen on a data transfer, and whether it ever ran above
     * what the card agreed to. */
    uint32_t fastest_data_clock() const {
        return fastest_data_clock_;
    }
    bool overclocked() const {
        return overclocked_;
    }
    /** Argument of the last read or write command (the address as sent). */
    uint32_t last_data_argument() const {
        return last_data_argument_;
    }
    uint32_t rca() const {
        return rca_;
    }
    /** Capacity the card's CSD reports, in 512-byte blocks. */
    uint32_t block_count() const;
    uint32_t data_commands() const {
        return data_commands_;
    }

    /** The card status word (R1) with `extra` bits. */
    uint32_t status(uint32_t extra = 0);
    void csd(uint32_t words[4]) const;
    void cid(uint32_t words[4]) const;

private:
    enum class Pending { None, Blocks, SwitchStatus, SdStatus, Scr };
    Response r1(uint32_t extra = 0);
    bool clock_ok(uint32_t clock_hz);
    uint64_t byte_address(uint32_t argument) const;
    void finish_programming();

    SdCardKind kind_ = SdCardKind::Sdhc;
    SdCardFaults faults_;
    State state_ = State::Idle;
    bool app_ = false;
    bool high_speed_ = false;
    uint8_t bus_width_ = 1;
    unsigned acmd41_calls_ = 0;
    bool capacity_high_ = false;
    uint32_t rca_ = 0;
    uint32_t block_length_ = 512;
    uint32_t error_bits_ = 0; /* cleared after being reported */
    Pending pending_ = Pending::None;
    bool multiple_ = false;
    uint64_t next_byte_ = 0;
    uint64_t programming_until_ns_ = 0;
    uint32_t fastest_data_clock_ = 0;
    bool overclocked_ = false;
    uint32_t last_data_argument_ = 0;
    uint32_t data_commands_ = 0;
    uint8_t switch_status_[64] = {};
};

SdCardModel& sd_card_model();

} // namespace corvid_sim
