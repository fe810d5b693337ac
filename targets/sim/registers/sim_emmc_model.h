/**
 * @file sim_emmc_model.h
 * An eMMC device at command level over the card image in the board's slot
 * (sim_sd_card.h), as the JEDEC e-MMC standard describes it: the device states (idle,
 * ready, identification, stand-by, transfer, sending, receiving, programming), the
 * OCR with its access mode (sector addressing above 2 GiB, byte addressing up to
 * 2 GiB), CID in the MMC layout, CSD, the 512-byte EXT_CSD (SEC_COUNT, DEVICE_TYPE,
 * the power classes, BUS_WIDTH, HS_TIMING, POWER_CLASS), the relative address that
 * the host assigns with CMD3 (0 is reserved and refused), CMD6 SWITCH with busy and
 * SWITCH_ERROR, and the clock the device agreed to (26 MHz, 52 MHz after HS_TIMING).
 * Data on a bus width the device was not switched to arrives corrupted. The SDMMC1
 * controller model drives it when the board holds an eMMC (sim_card_device.h).
 * Host only.
 */
#pragma once

#include "sim_card_device.h"

#include <cstdint>

namespace corvid_sim {

class EmmcModel : public BlockCardDevice {
public:
    /** What the device offers; kept across power cycles. */
    struct Options {
        uint8_t device_type = 0x03;           /**< EXT_CSD DEVICE_TYPE: high speed at 26 and 52 MHz */
        uint8_t ext_csd_rev = 8;              /**< EXT_CSD_REV (8: version 5.1) */
        bool high_speed_switch_fails = false; /**< offers high speed, but HS_TIMING 1 ends in SWITCH_ERROR */
    };

    void power_cycle() override;
    Response command(uint8_t index, uint32_t argument, uint32_t clock_hz) override;
    Data read_data(uint8_t* out, uint32_t bytes, uint32_t clock_hz) override;
    Data write_data(const uint8_t* in, uint32_t bytes, uint32_t clock_hz) override;
    Options& options() { return options_; }

    /** Sector addressing: the image holds more than 2 GiB. */
    bool sector_mode() const;
    /** Capacity in 512-byte blocks (EXT_CSD SEC_COUNT; the CSD's size up to 2 GiB). */
    uint32_t block_count() const override;
    uint16_t rca() const { return rca_; }
    /** CMD3 calls that asked for the reserved address 0. */
    unsigned zero_rca_requests() const { return zero_rca_requests_; }
    uint8_t ext_csd(unsigned index) const { return ext_csd_[index]; }
    bool high_speed() const { return ext_csd_[kHsTiming] == 1; }
    unsigned bus_width() const;
    uint32_t fastest_data_clock() const { return fastest_data_clock_; }
    bool overclocked() const { return overclocked_; }
    uint32_t last_data_argument() const { return last_data_argument_; }
    uint32_t data_commands() const { return data_commands_; }

    void cid(uint32_t words[4]) const;
    void csd(uint32_t words[4]) const;

    static constexpr unsigned kBusWidth = 183;
    static constexpr unsigned kHsTiming = 185;
    static constexpr unsigned kPowerClass = 187;

private:
    enum class Pending { None, Blocks, ExtCsd };
    uint32_t status(uint32_t extra = 0);
    Response r1(uint32_t extra = 0);
    bool data_path_ok(uint32_t clock_hz);
    void fill_ext_csd();
    bool apply_switch(uint32_t argument);

    Options options_;
    unsigned cmd1_calls_ = 0;
    uint16_t rca_ = 0;
    unsigned zero_rca_requests_ = 0;
    uint32_t error_bits_ = 0; /* cleared after being reported */
    Pending pending_ = Pending::None;
    uint32_t fastest_data_clock_ = 0;
    bool overclocked_ = false;
    uint32_t last_data_argument_ = 0;
    uint32_t data_commands_ = 0;
    uint8_t ext_csd_[512] = {};
};

EmmcModel& emmc_model();

} // namespace corvid_sim
