// Support for fuzz targets whose reader works on files of the card: each input
// gets a fresh copy of one card laid out by the independent tools, a fresh boot
// of the simulated system and the storage service. A crash report, or a run that
// does not end within its simulated time limit, is a fault: the process aborts
// with the console, so the fuzzer keeps the input.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <storage/storage.h>

#include "fuzz_fail.h"

namespace corvid_fuzz {

// Runs `body` in the thread "Test" of a freshly booted system on a fresh card,
// with the storage service running. Host containers the body fills must be
// filled inside a sim::HostAllocScope.
void run_on_card(const std::function<void(Storage*)>& body, uint64_t time_limit_ms = 120000);

// Writes `bytes` to `path` through the storage service (parents created);
// aborts when it cannot, which is a fault of the card, not of the input.
void put_file(Storage* storage, const char* path, std::string_view bytes);

} // namespace corvid_fuzz
