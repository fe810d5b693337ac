// The writer of update packages as the updater reads them from the card: the
// manifest (format version, hardware target, CRC-32 of the stage file), the main
// firmware as a DfuSe file, the co-processor's two images and the resources archive
// (a tar with a resource manifest "Manifest" at its root, plain or heatshrink-
// compressed behind an "HSDS" header). corvid-pack ships it; the tests build their
// packages with it too.
// Host only; errors throw (std::invalid_argument, std::runtime_error).
//
// The result is a set of named files, so a test can break a package in one chosen
// way (drop a file, change bytes) before it puts the package on a card.
#pragma once

#include "dfuse_writer.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvid::package {

using Bytes = std::vector<uint8_t>;

struct HeatshrinkOptions {
    uint8_t window_sz2 = 12;
    uint8_t lookahead_sz2 = 6;
};

// The resources: paths relative to the card's "/ext", with "/" between segments.
struct ResourceTree {
    // Directories to create, each listed after its parent (parents of files and of
    // listed directories are added where missing).
    std::vector<std::string> directories;
    std::map<std::string, Bytes> files;
    // Add the resource manifest "Manifest" (listing this tree) at the archive's root.
    bool with_manifest = true;
    // The manifest's "T:" line.
    uint32_t timestamp = 0;
};

struct UpdatePackage {
    uint32_t version = 1;
    uint8_t target = 20;
    std::string stage_name = "updater.bin";
    Bytes stage = Bytes{'s', 't', 'a', 'g', 'e'};
    // Written instead of the stage file's CRC-32 when set.
    std::optional<uint32_t> stage_crc32;

    std::optional<DfuseFile> firmware;
    std::string firmware_name = "firmware.dfu";

    // The co-processor's network (radio stack) image and its application image.
    std::optional<Bytes> radio_image;
    std::string radio_image_name = "radio_nwp.rps";
    std::optional<Bytes> application_image;
    std::string application_image_name = "radio_fw.rps";

    std::optional<ResourceTree> resources;
    std::optional<HeatshrinkOptions> compress_resources;
    std::string resources_name = "resources.tar";

    std::string manifest_name = "update.json";
    std::string update_name = "corvid-test";
};

// File name -> content; the manifest is one of the files.
using PackageFiles = std::map<std::string, Bytes>;

PackageFiles build_package(const UpdatePackage& package);

// The manifest's JSON text (only the keys of the components the package has).
std::string build_update_manifest(const UpdatePackage& package);

// A ustar archive of the tree's directories (type '5', name ending in "/") and files,
// in the order the resource manifest lists them, ended by two zero blocks.
Bytes build_tar(const ResourceTree& tree);

// The resource manifest text: "V:0", "T:<timestamp>", then per directory its "D:"
// line followed by the "F:<md5 hex>:<size>:<path>" lines of its files.
std::string build_resource_manifest(const ResourceTree& tree);

// The 7-byte "HSDS" stream header and the heatshrink-compressed bytes.
Bytes heatshrink_pack(const Bytes& plain, const HeatshrinkOptions& options = {});

// The directories of a tree in listing order: every parent before its children.
std::vector<std::string> tree_directories(const ResourceTree& tree);

// MD5 of the bytes (RFC 1321).
std::array<uint8_t, 16> md5(const Bytes& bytes);

// zlib's CRC-32 (the stage CRC).
uint32_t crc32_of(const Bytes& bytes);

// Writes the files into a host directory (created when missing).
void write_package(const PackageFiles& files, const std::filesystem::path& directory);

} // namespace corvid::package
