// Host-only helpers of the archive tests and benchmark: trees of files packed by
// GNU tar, heatshrink-compressed archives (ours and the reference encoder's), and
// the tree that the storage API sees on the simulated card.
#pragma once

#include <card_image.h>
#include <heatshrink_stream_header.h>
#include <heatshrink_test_support.h>
#include <sim_kernel.h>
#include <storage/storage.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tar_test {

namespace fs = std::filesystem;

// Relative path -> content; a directory is a path ending in "/" (content empty).
using Tree = std::map<std::string, std::string>;

inline std::string pattern_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for(size_t i = 0; i < size; i += 4) {
        const uint32_t word = rng();
        for(size_t b = 0; b < 4 && i + b < size; b++) bytes[i + b] = static_cast<char>(word >> (8 * b));
    }
    return bytes;
}

inline std::string read_host_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void write_host_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A scratch directory on the host that removes itself.
class HostDir {
public:
    HostDir() {
        std::string pattern = (fs::temp_directory_path() / "corvid-tar-XXXXXX").string();
        if(mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~HostDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    HostDir(const HostDir&) = delete;
    HostDir& operator=(const HostDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Writes `tree` under `root`.
inline void write_host_tree(const fs::path& root, const Tree& tree) {
    for(const auto& [name, content] : tree) {
        if(name.back() == '/') {
            fs::create_directories(root / name);
        } else {
            write_host_file(root / name, content);
        }
    }
}

// GNU tar's archive of `tree`: `tar --format=<format> -C <dir> -cf - <members>`
// with the members named as given ("." packs the folder as "./...").
inline std::string gnu_tar(const Tree& tree, const std::string& format, const std::vector<std::string>& members) {
    HostDir dir;
    write_host_tree(dir.path() / "tree", tree);
    const fs::path archive = dir.path() / "archive.tar";
    std::vector<std::string> argv = {"tar", "--format=" + format, "--owner=0", "--group=0", "--numeric-owner", "-C",
        (dir.path() / "tree").string(), "-cf", archive.string()};
    argv.insert(argv.end(), members.begin(), members.end());
    const auto result = corvid::testing::run_tool(argv);
    if(result.exit_code != 0) throw std::runtime_error("tar failed: " + result.errors);
    return read_host_file(archive);
}

inline std::string hsds_header(uint8_t w, uint8_t l) {
    const HeatshrinkStreamHeader header = {HEATSHRINK_STREAM_MAGIC, 1, w, l};
    uint8_t bytes[HEATSHRINK_STREAM_HEADER_SIZE];
    heatshrink_stream_header_write(&header, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

// The "HSDS" file of `plain` compressed by our encoder.
inline std::string heatshrink_ours(const std::string& plain, uint8_t w, uint8_t l) {
    const heatshrink_test::Bytes packed =
        heatshrink_test::encode(w, l, heatshrink_test::Bytes(plain.begin(), plain.end()));
    return hsds_header(w, l) + std::string(packed.begin(), packed.end());
}

// The same compressed by upstream heatshrink; empty when its build is not there.
inline std::string heatshrink_reference(const std::string& plain, uint8_t w, uint8_t l) {
    const heatshrink_test::Reference reference;
    if(!reference.available()) return {};
    HostDir dir;
    write_host_file(dir.path() / "in", plain);
    if(!reference.run('e', w, l, (dir.path() / "in").string(), (dir.path() / "out").string())) {
        throw std::runtime_error("reference heatshrink encoder failed");
    }
    return hsds_header(w, l) + read_host_file(dir.path() / "out");
}

// What a file looks like when read back: its size and CRC-32.
struct Content {
    uint64_t size = 0;
    uint32_t crc = 0;
    bool operator==(const Content&) const = default;
};

using Listing = std::map<std::string, Content>;

inline Content content_of(const std::string& bytes) {
    return {
        bytes.size(), static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()))};
}

inline Listing listing_of(const Tree& tree) {
    sim::HostAllocScope host;
    Listing listing;
    for(const auto& [name, content] : tree) listing[name] = name.back() == '/' ? Content{} : content_of(content);
    return listing;
}

inline void print_to(std::ostream& os, const Listing& listing) {
    for(const auto& [name, content] : listing) os << "  " << name << " " << content.size << "\n";
}

/* System-side helpers: call from inside a simulated run. */

// Writes `content` (host memory) to a new file at `path`.
inline bool card_write(Storage* storage, const char* path, const std::string& content) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, content.data(), content.size()) == content.size();
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

// Every file and directory below `root` as the storage API reads it, by path
// relative to `root` (directories end in "/"); files with the size and CRC-32 of
// their content, read in pieces through the device heap.
inline bool card_listing(Storage* storage, const std::string& root, Listing& out, const std::string& prefix = "") {
    const size_t name_size = 1024;
    char* name = static_cast<char*>(malloc(name_size));
    uint8_t* buffer = static_cast<uint8_t*>(malloc(32768));
    File* dir = storage_file_alloc(storage);
    std::vector<std::pair<std::string, bool>>* entries;
    {
        sim::HostAllocScope host;
        entries = new std::vector<std::pair<std::string, bool>>;
    }
    bool ok = storage_dir_open(dir, root.c_str());
    FileInfo info;
    while(ok && storage_dir_read(dir, &info, name, name_size)) {
        sim::HostAllocScope host;
        entries->emplace_back(name, file_info_is_dir(&info));
    }
    storage_dir_close(dir);
    storage_file_free(dir);

    for(const auto& [entry, is_dir] : *entries) {
        if(!ok) break;
        std::string path, relative;
        {
            sim::HostAllocScope host;
            path = root + "/" + entry;
            relative = prefix + entry + (is_dir ? "/" : "");
        }
        if(is_dir) {
            {
                sim::HostAllocScope host;
                out[relative] = Content{};
            }
            ok = card_listing(storage, path, out, relative);
            continue;
        }
        File* file = storage_file_alloc(storage);
        Content content;
        ok = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
        while(ok) {
            const size_t read = storage_file_read(file, buffer, 32768);
            if(storage_file_get_error(file) != FSE_OK) ok = false;
            if(read == 0) break;
            content.crc = static_cast<uint32_t>(::crc32(content.crc, buffer, static_cast<uInt>(read)));
            content.size += read;
        }
        storage_file_free(file);
        sim::HostAllocScope host;
        out[relative] = content;
    }
    {
        sim::HostAllocScope host;
        delete entries;
    }
    free(buffer);
    free(name);
    return ok;
}

} // namespace tar_test
