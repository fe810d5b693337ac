// A card image opened the way the device opens its SD card: a simulated system is
// booted with the image in the board's SD slot, the storage service mounts it, and a
// tool thread works through the device's own storage API. The host tools use it to
// read and write cards, and to check packages with the device's own readers.
//
// Host only. Failures throw CardError with a message for a user.
#pragma once

#include <storage/storage.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace corvid_card {

// Something about a card or a file on it that a user has to fix.
class CardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws CardError from inside a session body (the exception lives in host memory).
[[noreturn]] void fail(const std::string& message);

// Runs `action` as host code: what it allocates comes from the host, not from the
// device heap. Use it for host work (host files, host containers) inside a body.
void host(const std::function<void()>& action);

struct SessionOptions {
    // Start the storage service on the card (off for work below the file system).
    bool start_storage = true;
    // Log at debug level (the boot record's debug flag).
    bool debug_log = false;
    // Simulated time the body may take.
    uint64_t time_limit_ms = 24ULL * 3600 * 1000;
    // Make "/bkp" writable for the body (the storage service makes it read-only at start).
    bool writable_backup = false;
};

// What the simulated system printed, for diagnosis.
struct SessionLog {
    std::string console;
};

// Boots a simulated system with `image` in the SD slot and runs `body` on a tool
// thread (system code: use host() for host work). `storage` is the opened "storage"
// record, or null without the storage service. CardError thrown by the body, a crash
// of the simulated system and a body that does not finish in time all end in
// CardError. The image is released when the call returns.
SessionLog run_on_card(const std::filesystem::path& image, const std::function<void(Storage* storage)>& body,
    const SessionOptions& options = {});

} // namespace corvid_card
