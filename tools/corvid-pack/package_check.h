// `corvid-pack check`: an update package checked the way the device checks it, with the
// device's own readers (pointer file, manifest, DfuSe file, resources archive) running
// on a booted simulated system over a card image. Every problem found is explained; a
// package passes only when the device would install it. Host only.
#pragma once

#include <card_files.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvid_pack {

enum class Severity { Ok, Warning, Problem };

struct Finding {
    Severity severity = Severity::Ok;
    std::string text;
};

struct CheckReport {
    std::vector<Finding> findings;
    // The device's own verdict: the manifest stage, the firmware stage and the resources
    // stage of the update task run on the simulated device (the co-processor is not
    // asked). Empty when it would install the package; else its error screen text.
    std::string device_error;
    // What the simulated device logged while checking (for --verbose).
    std::string console;

    size_t problems() const;
    bool installable() const { return problems() == 0 && device_error.empty(); }
};

struct CheckOptions {
    bool debug_log = false;
    // Progress of long steps (copying, CRC, unpacking): a label and a fraction.
    std::function<void(const std::string& label, uint64_t done, uint64_t total)> progress;
};

// The package whose manifest is at this host path (its files beside it, as the manifest
// names them), placed on a fresh card with a pointer file naming it.
CheckReport check_manifest(const std::filesystem::path& manifest, const CheckOptions& options = {});

// The package that the pointer file of this card image names. The card is not changed:
// the check works on a copy.
CheckReport check_card(const std::filesystem::path& card, const CheckOptions& options = {});

} // namespace corvid_pack
