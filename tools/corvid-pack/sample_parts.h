// `corvid-pack sample`: the parts of a sample update package and the card contents of
// an earlier update, to try the tools on: an updater stage, a main firmware image, the
// co-processor's two images, a resources folder, and in old-card/ a previous update's
// resources with their resource manifest (which the update must clean up) beside a
// user file that no manifest lists (which it must keep). Always the same bytes.
// Host only.
#pragma once

#include <filesystem>

namespace corvid_pack {

struct SampleParts {
    std::filesystem::path stage;             // updater.bin
    std::filesystem::path firmware;          // firmware.bin, for 0x08000000
    std::filesystem::path radio_image;       // network.rps
    std::filesystem::path application_image; // application.rps
    std::filesystem::path resources;         // resources/
    std::filesystem::path old_card;          // old-card/: Manifest, legacy/, userdata/
};

SampleParts write_sample_parts(const std::filesystem::path& directory);

} // namespace corvid_pack
