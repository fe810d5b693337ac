// A fuzz target's broken invariant: print what broke and abort, so the fuzzer
// keeps the input (and a replay of it fails).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvid_fuzz {

[[noreturn]] inline void fail(const std::string& what) {
    fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
    abort();
}

} // namespace corvid_fuzz
