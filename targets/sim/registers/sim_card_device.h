/**
 * @file sim_card_device.h
 * What answers on the SDMMC1 bus of the simulated board: a memory card
 * (sim_sd_card_model.h) or an eMMC device (sim_emmc_model.h), each at command level
 * over the card image in the board's slot (sim_sd_card.h). The controller model
 * (sim_sdmmc_model.h) talks to whichever the board holds. Host only.
 */
#pragma once

#include <cstdint>

namespace corvid_sim {

/** Faults a test switches on; they outlive power cycles until the test clears them. */
struct SdCardFaults {
    bool no_response = false;  /**< the device answers no command */
    bool command_crc = false;  /**< every response arrives with a bad CRC */
    bool data_crc = false;     /**< every data block arrives with a bad CRC */
    bool data_timeout = false; /**< the device never sends or takes data */
    bool stays_busy = false;   /**< after a write the device never leaves programming */
    bool locked = false;       /**< password-locked: data commands are illegal (SD card) */
    bool no_wide_bus = false;  /**< 1-bit bus only: in the SCR, or BUS_WIDTH refused (eMMC) */
    bool no_address = false;   /**< CMD3 keeps publishing the relative address 0 (SD card) */
    bool scr_crc = false;      /**< the SCR block arrives with a bad CRC (SD card) */
};

/** Identification registers a test puts in place of the ones the model derives from
 * the image (a published example, say); they outlive power cycles. */
struct CardRegisters {
    bool cid_set = false;
    bool csd_set = false;
    uint32_t cid[4] = {}; /**< cid[0] holds bits 127:96 */
    uint32_t csd[4] = {};
};

class CardDevice {
public:
    struct Response {
        bool answered = false;
        bool long_response = false; /**< R2 */
        bool no_crc = false;        /**< R3: the response has no CRC field */
        uint32_t words[4] = {};     /**< words[0] holds bits 31:0 of a short response, 127:96 of a long one */
    };
    enum class Data { Ok, CrcError, Timeout };

    virtual ~CardDevice() = default;
    /** Back to the idle state (kind, faults and register overrides stay). */
    virtual void power_cycle() = 0;
    /** A command on the CMD line, at the card clock `clock_hz`. */
    virtual Response command(uint8_t index, uint32_t argument, uint32_t clock_hz) = 0;
    /** The data block(s) of the running data command: `bytes` from the device. */
    virtual Data read_data(uint8_t* out, uint32_t bytes, uint32_t clock_hz) = 0;
    /** `bytes` to the device for the running write command. */
    virtual Data write_data(const uint8_t* in, uint32_t bytes, uint32_t clock_hz) = 0;
    /** The device holds DAT0 low (programming, or a busy response). */
    virtual bool busy() = 0;
    virtual SdCardFaults& faults() = 0;
    virtual CardRegisters& registers() = 0;
};

enum class BoardStorage { SdCard, Emmc };
/** Which device the board has on SDMMC1 (the SD card unless a test says otherwise). */
void set_board_storage(BoardStorage storage);
CardDevice& card_device();

} // namespace corvid_sim
