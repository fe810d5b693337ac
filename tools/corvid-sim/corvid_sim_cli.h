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
    ExitOk = 0, /**< the device asked for its restart after a successful update */
    ExitUsage = 1, /**< bad command line, or a card, flash or co-processor file that cannot be used */
    ExitErrorScreen = 2, /**< the update stopped on the error screen */
    ExitCrash = 3, /**< the system halted with a crash report */
    ExitTimeLimit = 4, /**< the simulated time limit passed first */
    ExitOtherRestart = 5, /**< the device asked for a restart without completing an update */
};

/** What a run took, for benchmarks. */
struct RunFigures {
    uint64_t simulated_ms = 0; /**< from power-on to the end of the run */
    double wall_seconds = 0; /**< host time of the run itself */
    size_t heap_total_bytes = 0; /**< the device's system heap */
    size_t heap_minimum_free_bytes = 0; /**< its minimum-ever free figure during the run */
    unsigned screen_changes = 0;
};

/** Run corvid-sim with these arguments (argv[0] first); the console and screens go to `out`. */
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, RunFigures* figures = nullptr);

} // namespace corvid_sim_cli
