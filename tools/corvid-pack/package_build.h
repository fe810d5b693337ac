// `corvid-pack build`: an update package from its parts, written into a folder: the
// manifest (format version, hardware target, the stage file's CRC-32), the updater
// stage, the main firmware as a DfuSe file, the co-processor's two images and the
// resources archive (tar with its resource manifest, optionally heatshrink-compressed).
// Host only; bad input throws std::runtime_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvid_pack {

struct BuildOptions {
    std::filesystem::path output;                           // folder, created when missing
    std::filesystem::path stage;                            // the updater stage file
    std::optional<std::filesystem::path> firmware;          // binary or ELF
    std::optional<uint32_t> load_address;                   // for a binary
    std::optional<std::filesystem::path> radio_image;       // the co-processor's network image
    std::optional<std::filesystem::path> application_image; // the co-processor's application image
    std::optional<std::filesystem::path> resources;         // folder, its tree goes below the card's "/ext"
    bool compress = false;
    uint8_t window_sz2 = 12;          // heatshrink window, 2^n bytes
    uint8_t lookahead_sz2 = 6;        // heatshrink lookahead, 2^n bytes
    uint32_t resources_timestamp = 0; // the resource manifest's "T:" line
    uint32_t version = 1;
    uint8_t target = 20;
    std::string name = "corvid-update";
};

struct BuiltFile {
    std::string name;
    uint64_t size = 0;
    std::string what;
};

struct BuildResult {
    std::filesystem::path manifest;
    std::vector<BuiltFile> files;
};

// Names of the package's files.
inline constexpr const char* kManifestName = "update.json";
inline constexpr const char* kStageName = "updater.bin";
inline constexpr const char* kFirmwareName = "firmware.dfu";
inline constexpr const char* kRadioImageName = "radio_nwp.rps";
inline constexpr const char* kApplicationImageName = "radio_fw.rps";
inline constexpr const char* kResourcesName = "resources.tar";
inline constexpr const char* kCompressedResourcesName = "resources.tar.hs";

BuildResult build_package(const BuildOptions& options);

} // namespace corvid_pack
