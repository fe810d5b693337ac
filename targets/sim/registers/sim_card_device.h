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

/** What the SD card and the eMMC models share: the device state with its programming
 * time, the faults and register overrides, and whole 512-byte blocks moved between
 * the bus and the card image from the running command's address on. */
class BlockCardDevice : public CardDevice {
public:
    /* The state numbers are the ones the status word (R1) carries in bits 12:9. */
    enum class State : uint8_t {
        Idle = 0,
        Ready,
        Identification,
        Standby,
        Transfer,
        Sending,
        Receiving,
        Programming,
        Disconnected
    };

    /** The state, after programming ends once its time is up (unless it stays busy). */
    State state();
    bool busy() override { return state() == State::Programming; }
    SdCardFaults& faults() override { return faults_; }
    CardRegisters& registers() override { return registers_; }
    /** Capacity the device reports, in 512-byte blocks. */
    virtual uint32_t block_count() const = 0;

protected:
    /* Programming time after a write: fixed part and per block. */
    static constexpr uint64_t kProgrammingNs = 250'000;
    static constexpr uint64_t kProgrammingPerBlockNs = 20'000;

    /** Busy (programming) for `ns` from now. */
    void start_programming(uint64_t ns);
    /** The blocks of a read from `next_byte_` on; a block past the end never arrives,
     * a block the image cannot give arrives with a bad CRC. Leaves the state alone. */
    Data read_blocks(uint8_t* out, uint32_t bytes);
    /** The blocks of a write; after a single-block write, programming starts. */
    Data write_blocks(const uint8_t* in, uint32_t bytes);

    SdCardFaults faults_;
    CardRegisters registers_;
    State state_ = State::Idle;
    bool multiple_ = false;
    uint64_t next_byte_ = 0;
    uint64_t programming_until_ns_ = 0;
};

enum class BoardStorage { SdCard, Emmc };
/** Which device the board has on SDMMC1 (the SD card unless a test says otherwise). */
void set_board_storage(BoardStorage storage);
CardDevice& card_device();

} // namespace corvid_sim
