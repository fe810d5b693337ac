/**
 * @file sim_flash_controller.h
 * The flash interface of the STM32U5 at register level (non-secure registers),
 * over the board's internal flash array (sim_flash.h): the same bytes, lock state,
 * statistics and timing the simulator's own flash facade uses. Host only.
 *
 * Modelled: the key sequences of NSKEYR and OPTKEYR (a wrong key locks until
 * reset), LOCK and OPTLOCK, page erase (PER, PNB, BKER, STRT), programming through
 * the write buffer (16-byte quad-words, 128-byte bursts with BWR) with WDW while it
 * fills and BSY while it programs, the error flags (PGSERR, PGAERR, PROGERR, WRPERR,
 * OPERR; write 1 to clear), the 16-bit size register and the option bytes (OPTR,
 * OPTSTRT, OBL_LAUNCH).
 */
#pragma once

#include "sim_mmio.h"

#include <array>
#include <cstdint>

namespace corvid_sim {

class FlashControllerModel {
public:
    /** What the option bytes hold (non-volatile, kept across boots). */
    uint32_t option_bytes() const { return option_bytes_; }
    void set_option_bytes(uint32_t value);
    /** Option-byte reloads the system asked for (each resets the chip). */
    unsigned option_byte_reloads() const { return option_byte_reloads_; }
    /** Locked until the next reset after a wrong key. */
    bool locked_until_reset() const { return key_locked_; }
    /** Inject: the next page erase ends with OPERR set (kept across a reset, so a
     * harness can set it before the boot). */
    void fail_next_erase() { fail_next_erase_ = true; }

    /** Registers in their reset state (the flash bytes, option bytes and injected
     * faults stay). */
    void reset();
    void attach(MmioBus& bus);

private:
    class Registers;
    class Memory;
    class SizeRegister;

    uint32_t read_register(uint32_t offset);
    void write_register(uint32_t offset, uint32_t value);
    void store(uint32_t address, uint64_t value, unsigned bytes);
    uint32_t status();
    void start_erase();
    void finish_buffer();
    void busy_for_us(uint32_t us);

    uint32_t cr_ = 0; /* NSCR without LOCK and OPTLOCK (those are the flash's lock state) */
    uint32_t sr_ = 0; /* NSSR's sticky flags: EOP, errors, OPTWERR */
    uint32_t acr_ = 0;
    uint32_t optr_ = 0;
    uint32_t option_bytes_ = 0x1FEFF8AAU; /* read-out level 0, PA15 pull-up on (as shipped) */
    unsigned option_byte_reloads_ = 0;
    unsigned key_step_ = 0;
    unsigned option_key_step_ = 0;
    bool key_locked_ = false;
    bool fail_next_erase_ = false;
    uint64_t busy_until_ns_ = 0;
    /* The write buffer. */
    std::array<uint8_t, 128> buffer_{};
    uint32_t buffer_address_ = 0;
    uint32_t buffer_fill_ = 0;
    uint32_t buffer_size_ = 0;
};

FlashControllerModel& flash_controller();

} // namespace corvid_sim
