#include "package_build.h"

#include "firmware_image.h"

#include <package_writer.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace corvid_pack {

namespace fs = std::filesystem;
using corvid::package::Bytes;

namespace {

Bytes read_file(const fs::path& file, const std::string& what) {
    std::error_code error;
    if(!fs::is_regular_file(file, error))
        throw std::runtime_error("the " + what + " " + file.string() + " is not a file");
    std::ifstream in(file, std::ios::binary);
    Bytes bytes(std::istreambuf_iterator<char>(in), {});
    if(!in.eof() && in.fail()) throw std::runtime_error("cannot read the " + what + " " + file.string());
    return bytes;
}

// A name the device's archive reader and resource manifest take: no empty, "." or
// ".." segment, no backslash, colon or control byte.
void check_resource_name(const std::string& path) {
    for(char c : path) {
        if(c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            throw std::runtime_error("the resource name \"" + path + "\" holds a character the device refuses");
        }
    }
}

corvid::package::ResourceTree read_resources(const fs::path& folder, uint32_t timestamp) {
    std::error_code error;
    if(!fs::is_directory(folder, error))
        throw std::runtime_error("the resources " + folder.string() + " is not a folder");
    corvid::package::ResourceTree tree;
    tree.timestamp = timestamp;
    std::vector<fs::path> entries;
    for(const auto& entry : fs::recursive_directory_iterator(folder)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for(const fs::path& entry : entries) {
        const std::string relative = fs::relative(entry, folder).generic_string();
        check_resource_name(relative);
        if(relative == "Manifest") {
            throw std::runtime_error(
                "the resources folder holds a file named Manifest: the package writes its own resource manifest there");
        }
        if(fs::is_directory(entry)) {
            tree.directories.push_back(relative);
        } else if(fs::is_regular_file(entry)) {
            tree.files[relative] = read_file(entry, "resource");
        } else {
            throw std::runtime_error("the resource " + entry.string() + " is neither a file nor a folder");
        }
    }
    return tree;
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

} // namespace

BuildResult build_package(const BuildOptions& options) {
    if(options.output.empty()) throw std::runtime_error("no output folder given");
    if(options.window_sz2 < 4 || options.window_sz2 > 15)
        throw std::runtime_error("the heatshrink window must be 4 to 15");
    if(options.lookahead_sz2 < 3 || options.lookahead_sz2 >= options.window_sz2) {
        throw std::runtime_error("the heatshrink lookahead must be at least 3 and below the window");
    }

    corvid::package::UpdatePackage package;
    package.version = options.version;
    package.target = options.target;
    package.update_name = options.name;
    package.manifest_name = kManifestName;
    package.stage_name = kStageName;
    package.stage = read_file(options.stage, "updater stage");

    BuildResult result;
    std::string firmware_what;
    if(options.firmware) {
        FirmwareImage image = firmware_from_file(*options.firmware, options.load_address);
        firmware_what = image.description;
        package.firmware = std::move(image.dfuse);
        package.firmware_name = kFirmwareName;
    } else if(options.load_address) {
        throw std::runtime_error("--load-address needs --firmware");
    }
    if(options.radio_image) {
        package.radio_image = read_file(*options.radio_image, "network image");
        package.radio_image_name = kRadioImageName;
    }
    if(options.application_image) {
        package.application_image = read_file(*options.application_image, "application image");
        package.application_image_name = kApplicationImageName;
    }
    size_t resource_files = 0;
    if(options.resources) {
        package.resources = read_resources(*options.resources, options.resources_timestamp);
        resource_files = package.resources->files.size();
        package.resources_name = options.compress ? kCompressedResourcesName : kResourcesName;
        if(options.compress) {
            package.compress_resources = corvid::package::HeatshrinkOptions{options.window_sz2, options.lookahead_sz2};
        }
    } else if(options.compress) {
        throw std::runtime_error("--compress needs --resources");
    }

    const corvid::package::PackageFiles files = corvid::package::build_package(package);
    std::error_code error;
    fs::create_directories(options.output, error);
    if(error) throw std::runtime_error("cannot create " + options.output.string() + ": " + error.message());
    corvid::package::write_package(files, options.output);

    for(const auto& [name, data] : files) {
        std::string what;
        if(name == kManifestName) {
            what = "manifest: version " + std::to_string(options.version) + ", target " +
                   std::to_string(options.target) + ", stage CRC " + hex32(corvid::package::crc32_of(package.stage));
        } else if(name == kStageName) {
            what = "updater stage";
        } else if(name == kFirmwareName) {
            what = "main firmware, DfuSe, " + firmware_what;
        } else if(name == kRadioImageName) {
            what = "co-processor network image";
        } else if(name == kApplicationImageName) {
            what = "co-processor application image";
        } else {
            what = "resources, " + std::to_string(resource_files) + " file(s), " +
                   (options.compress ? "heatshrink W" + std::to_string(options.window_sz2) + " L" +
                                           std::to_string(options.lookahead_sz2)
                                     : std::string("plain tar"));
        }
        result.files.push_back(BuiltFile{name, data.size(), what});
    }
    result.manifest = options.output / kManifestName;
    return result;
}

} // namespace corvid_pack
