/**
 * @file sim_rng_model.h
 * The STM32U5 random-number generator at register level. Host only.
 *
 * With RNGEN set, its bus clock on (AHB2ENR1 RNGEN) and its kernel clock running
 * (HSI48 ready, RNGSEL 0), a word is ready (DRDY) a short time after enabling and
 * after each read of DR; a read of DR without a ready word gives 0. Without the
 * kernel clock an enabled generator reports a clock error (CECS, CEIS) and never has
 * data. Faults: seed errors (SECS, SEIS) in place of the next words; SECS clears
 * when SEIS is cleared. The words come from a fixed sequence that starts again at
 * each boot, so runs are repeatable; `word(n)` gives the sequence.
 */
#pragma once

#include "sim_mmio.h"

#include <cstdint>

namespace corvid_sim {

class RngModel {
public:
    /** The n-th word of the sequence (from 0). */
    static uint32_t word(uint64_t n);

    /* Faults, kept across resets so a harness can set them before a boot. */
    unsigned seed_errors = 0;
    /** Time from enabling, or from a read of DR, to the next word. */
    uint64_t word_ns = 2000;

    /** Words handed out since the boot, and reads of DR while disabled. */
    uint64_t words_read() const { return next_; }
    uint64_t reads_while_disabled() const { return reads_while_disabled_; }
    uint32_t cr() const { return cr_; }
    unsigned seed_errors_seen() const { return seed_errors_seen_; }

    void reset();
    void attach(MmioBus& bus);
    uint32_t read_register(uint32_t offset);
    void write_register(uint32_t offset, uint32_t value);

private:
    bool clocked() const;
    void update();

    uint32_t cr_ = 0, sr_ = 0;
    uint64_t ready_at_ = 0;
    uint64_t next_ = 0;
    uint64_t reads_while_disabled_ = 0;
    unsigned seed_errors_seen_ = 0;
};

RngModel& rng_model();

} // namespace corvid_sim
