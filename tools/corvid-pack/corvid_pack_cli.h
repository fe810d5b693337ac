/**
 * @file corvid_pack_cli.h
 * The corvid-pack command: build, check, and card images.
 */
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvid_pack {

enum ExitStatus : int {
    ExitOk = 0,
    ExitFailed = 1, /**< the work failed, or the package would be refused */
    ExitUsage = 2,  /**< bad command line */
};

/** Runs corvid-pack with these arguments (argv[0] first). */
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace corvid_pack
