/**
 * @file corvid_sim_cli.h
 * The corvid-sim command: options, the run, and the exit status.
 */
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvid_sim_cli {

/** Exit statuses of corvid-sim. */
enum ExitStatus : int {
    ExitOk = 0, /**< the system asked for a restart */
    ExitUsage = 2, /**< bad command line */
    ExitCrash = 3, /**< the system halted with a crash report */
    ExitTimeLimit = 4, /**< the simulated time limit passed */
};

/** Run corvid-sim with these arguments (argv[0] first); console text goes to `out`. */
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace corvid_sim_cli
