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

#include "sim_card_device.h"

#include <cstdint>

namespace corvid_sim {

enum class SdCardKind {
    Sdhc,   /**< version 2, high capacity: CSD version 2, block addresses */
    SdscV2, /**< version 2, standard capacity: CSD version 1, byte addresses */
    SdscV1, /**< version 1: does not answer CMD8, byte addresses */
};

class SdCardModel : public BlockCardDevice {
public:
    void power_cycle() override;
    void set_kind(SdCardKind kind) { kind_ = kind; }
    SdCardKind kind() const { return kind_; }

    Response command(uint8_t index, uint32_t argument, uint32_t clock_hz) override;
    Data read_data(uint8_t* out, uint32_t bytes, uint32_t clock_hz) override;
    Data write_data(const uint8_t* in, uint32_t bytes, uint32_t clock_hz) override;

    bool high_speed() const { return high_speed_; }
    uint8_t bus_width() const { return bus_width_; }
    /** The fastest card clock seen on a data transfer, and whether it ever ran above
     * what the card agreed to. */
    uint32_t fastest_data_clock() const { return fastest_data_clock_; }
    bool overclocked() const { return overclocked_; }
    /** Argument of the last read or write command (the address as sent). */
    uint32_t last_data_argument() const { return last_data_argument_; }
    uint32_t rca() const { return rca_; }
    /** Capacity the card's CSD reports, in 512-byte blocks. */
    uint32_t block_count() const override;
    uint32_t data_commands() const { return data_commands_; }

    /** The card status word (R1) with `extra` bits. */
    uint32_t status(uint32_t extra = 0);
    void csd(uint32_t words[4]) const;
    void cid(uint32_t words[4]) const;

private:
    enum class Pending { None, Blocks, SwitchStatus, SdStatus, Scr };
    Response r1(uint32_t extra = 0);
    bool clock_ok(uint32_t clock_hz);
    uint64_t byte_address(uint32_t argument) const;

    SdCardKind kind_ = SdCardKind::Sdhc;
    bool app_ = false;
    bool high_speed_ = false;
    uint8_t bus_width_ = 1;
    unsigned acmd41_calls_ = 0;
    bool capacity_high_ = false;
    uint32_t rca_ = 0;
    uint32_t block_length_ = 512;
    uint32_t error_bits_ = 0; /* cleared after being reported */
    Pending pending_ = Pending::None;
    uint32_t fastest_data_clock_ = 0;
    bool overclocked_ = false;
    uint32_t last_data_argument_ = 0;
    uint32_t data_commands_ = 0;
    uint8_t switch_status_[64] = {};
};

SdCardModel& sd_card_model();

} // namespace corvid_sim
