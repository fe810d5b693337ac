/**
 * @file corvid_sim_cli.h
 * The corvid-sim command: options, the run, and the exit status.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace corvid_sim_cli {

/** Exit statuses of corvid-sim. */
enum ExitStatus : int {
    ExitOk = 0,           /**< the device asked for its restart after a successful update */
    ExitUsage = 1,        /**< bad command line, or a card, flash or co-processor file that cannot be used */
    ExitErrorScreen = 2,  /**< the update stopped on the error screen */
    ExitCrash = 3,        /**< the system halted with a crash report */
    ExitTimeLimit = 4,    /**< the simulated time limit passed first */
    ExitOtherRestart = 5, /**< the device asked for a restart without completing an update */
    ExitPowerCut = 6,     /**< the board's power was cut (an armed power cut, see power_sweep.h) */
};

/** What a run took, for benchmarks. */
struct RunFigures {
    uint64_t simulated_ms = 0;          /**< from power-on to the end of the run */
    double wall_seconds = 0;            /**< host time of the run itself */
    size_t heap_total_bytes = 0;        /**< the device's system heap */
    size_t heap_minimum_free_bytes = 0; /**< its minimum-ever free figure during the run */
    unsigned screen_changes = 0;
    uint8_t update_stage = 0;   /**< the update task's last reported stage */
    uint8_t stage_progress = 0; /**< and the progress inside it */
};

/** What a run inherits from an earlier one in the same process. */
struct RunOptions {
    /** Boot on the internal flash as the board holds it (a power cut's torn quad-words
     *  included) instead of loading --flash; the final flash is still written there. */
    bool keep_board_flash = false;
};

/** Run corvid-sim with these arguments (argv[0] first); the console and screens go to `out`. */
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, RunFigures* figures = nullptr,
    const RunOptions& run_options = {});

} // namespace corvid_sim_cli
