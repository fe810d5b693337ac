#include "package_writer.h"

#include <heatshrink_encoder.h>
#include <heatshrink_stream_header.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>

namespace corvid::package {

namespace {

constexpr size_t kTarBlock = 512;

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for(char c : text) {
        if(c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// An octal field of `size` bytes: digits, then a NUL.
void tar_octal(uint8_t* field, size_t size, uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%0*llo", (int)(size - 1), (unsigned long long)value);
    if(std::strlen(text) != size - 1) throw std::invalid_argument("tar field overflow");
    std::memcpy(field, text, size - 1);
    field[size - 1] = 0;
}

// Splits a long name into ustar's prefix (at a "/") and name fields.
void tar_name(uint8_t* block, const std::string& name) {
    if(name.size() <= 100) {
        std::memcpy(block, name.data(), name.size());
        return;
    }
    for(size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        if(slash <= 155 && name.size() - slash - 1 <= 100 && name.size() - slash - 1 > 0) {
            std::memcpy(block + 345, name.data(), slash);
            std::memcpy(block, name.data() + slash + 1, name.size() - slash - 1);
            return;
        }
    }
    throw std::invalid_argument("tar name too long: " + name);
}

void tar_entry(Bytes& out, const std::string& name, char type, const Bytes* data) {
    uint8_t block[kTarBlock] = {};
    tar_name(block, name);
    tar_octal(block + 100, 8, type == '5' ? 0755 : 0644);
    tar_octal(block + 108, 8, 0);
    tar_octal(block + 116, 8, 0);
    tar_octal(block + 124, 12, data != nullptr ? data->size() : 0);
    tar_octal(block + 136, 12, 0);
    block[156] = (uint8_t)type;
    std::memcpy(block + 257, "ustar", 6);
    std::memcpy(block + 263, "00", 2);
    std::memset(block + 148, ' ', 8);
    unsigned sum = 0;
    for(uint8_t byte : block) sum += byte;
    char checksum[8];
    std::snprintf(checksum, sizeof(checksum), "%06o", sum);
    std::memcpy(block + 148, checksum, 7); // six digits, NUL, and the space stays
    out.insert(out.end(), block, block + kTarBlock);
    if(data != nullptr) {
        out.insert(out.end(), data->begin(), data->end());
        out.insert(out.end(), (kTarBlock - data->size() % kTarBlock) % kTarBlock, 0);
    }
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

uint32_t rotl(uint32_t x, unsigned c) {
    return (x << c) | (x >> (32 - c));
}

} // namespace

std::array<uint8_t, 16> md5(const Bytes& bytes) {
    static const uint32_t k[64] = {0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6,
        0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681,
        0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa, 0xd4ef3085,
        0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
        0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82,
        0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const unsigned shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9, 14, 20, 5, 9,
        14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 6, 10, 15, 21,
        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    Bytes message = bytes;
    const uint64_t bit_length = (uint64_t)bytes.size() * 8;
    message.push_back(0x80);
    while(message.size() % 64 != 56) message.push_back(0);
    for(int i = 0; i < 8; i++) message.push_back((uint8_t)(bit_length >> (8 * i)));

    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for(size_t chunk = 0; chunk < message.size(); chunk += 64) {
        uint32_t m[16];
        for(int i = 0; i < 16; i++) {
            const uint8_t* p = &message[chunk + 4 * i];
            m[i] = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for(unsigned i = 0; i < 64; i++) {
            uint32_t f;
            unsigned g;
            if(i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if(i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if(i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const uint32_t next = d;
            d = c;
            c = b;
            b = b + rotl(a + f + k[i] + m[g], shift[i]);
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::array<uint8_t, 16> digest;
    for(int i = 0; i < 16; i++) digest[i] = (uint8_t)(h[i / 4] >> (8 * (i % 4)));
    return digest;
}

uint32_t crc32_of(const Bytes& bytes) {
    return (uint32_t)::crc32(0, bytes.data(), (uInt)bytes.size());
}

std::vector<std::string> tree_directories(const ResourceTree& tree) {
    std::vector<std::string> ordered;
    std::set<std::string> seen;
    auto add = [&](const std::string& dir, auto& self) -> void {
        if(dir.empty() || seen.count(dir)) return;
        self(parent_of(dir), self);
        seen.insert(dir);
        ordered.push_back(dir);
    };
    for(const std::string& dir : tree.directories) add(dir, add);
    for(const auto& [path, data] : tree.files) add(parent_of(path), add);
    return ordered;
}

std::string build_resource_manifest(const ResourceTree& tree) {
    std::string text = "V:0\nT:" + std::to_string(tree.timestamp) + "\n";
    auto files_in = [&](const std::string& dir) {
        for(const auto& [path, data] : tree.files) {
            if(parent_of(path) != dir) continue;
            char hex[33];
            const auto digest = md5(data);
            for(int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
            text += "F:" + std::string(hex) + ":" + std::to_string(data.size()) + ":" + path + "\n";
        }
    };
    files_in("");
    for(const std::string& dir : tree_directories(tree)) {
        text += "D:" + dir + "\n";
        files_in(dir);
    }
    return text;
}

Bytes build_tar(const ResourceTree& tree) {
    Bytes out;
    auto files_in = [&](const std::string& dir) {
        for(const auto& [path, data] : tree.files) {
            if(parent_of(path) == dir) tar_entry(out, path, '0', &data);
        }
    };
    if(tree.with_manifest) {
        const std::string text = build_resource_manifest(tree);
        const Bytes manifest(text.begin(), text.end());
        tar_entry(out, "Manifest", '0', &manifest);
    }
    files_in("");
    for(const std::string& dir : tree_directories(tree)) {
        tar_entry(out, dir + "/", '5', nullptr);
        files_in(dir);
    }
    out.insert(out.end(), 2 * kTarBlock, 0);
    return out;
}

Bytes heatshrink_pack(const Bytes& plain, const HeatshrinkOptions& options) {
    heatshrink_encoder* encoder = heatshrink_encoder_alloc(options.window_sz2, options.lookahead_sz2);
    if(encoder == nullptr) throw std::invalid_argument("heatshrink window or lookahead out of range");
    Bytes out(HEATSHRINK_STREAM_HEADER_SIZE);
    const HeatshrinkStreamHeader header = {HEATSHRINK_STREAM_MAGIC, 1, options.window_sz2, options.lookahead_sz2};
    heatshrink_stream_header_write(&header, out.data());

    uint8_t chunk[4096];
    size_t offset = 0;
    for(;;) {
        if(offset < plain.size()) {
            size_t taken = 0;
            heatshrink_encoder_sink(encoder, plain.data() + offset, plain.size() - offset, &taken);
            offset += taken;
        } else if(heatshrink_encoder_finish(encoder) == HSER_FINISH_DONE) {
            break;
        }
        HSE_poll_res result;
        do {
            size_t produced = 0;
            result = heatshrink_encoder_poll(encoder, chunk, sizeof(chunk), &produced);
            out.insert(out.end(), chunk, chunk + produced);
        } while(result == HSER_POLL_MORE);
    }
    heatshrink_encoder_free(encoder);
    return out;
}

std::string build_update_manifest(const UpdatePackage& package) {
    const uint32_t stage_crc = package.stage_crc32.value_or(crc32_of(package.stage));
    std::string json = "{\n  \"version\": " + std::to_string(package.version) +
                       ",\n  \"target\": " + std::to_string(package.target) +
                       ",\n  \"update_name\": " + json_string(package.update_name) +
                       ",\n  \"updater_stage\": " + json_string(package.stage_name) +
                       ",\n  \"updater_stage_crc32\": " + std::to_string(stage_crc);
    auto member = [&](const char* key, const std::string& name) {
        json += ",\n  \"" + std::string(key) + "\": " + json_string(name);
    };
    if(package.firmware) member("updater_dfu", package.firmware_name);
    if(package.radio_image) member("updater_sil_radio_fw", package.radio_image_name);
    if(package.application_image) member("updater_sil_fw", package.application_image_name);
    if(package.resources) member("updater_resources", package.resources_name);
    return json + "\n}\n";
}

PackageFiles build_package(const UpdatePackage& package) {
    PackageFiles files;
    const std::string manifest = build_update_manifest(package);
    files[package.manifest_name] = Bytes(manifest.begin(), manifest.end());
    files[package.stage_name] = package.stage;
    if(package.firmware) files[package.firmware_name] = build_dfuse(*package.firmware);
    if(package.radio_image) files[package.radio_image_name] = *package.radio_image;
    if(package.application_image) files[package.application_image_name] = *package.application_image;
    if(package.resources) {
        Bytes tar = build_tar(*package.resources);
        files[package.resources_name] =
            package.compress_resources ? heatshrink_pack(tar, *package.compress_resources) : std::move(tar);
    }
    return files;
}

void write_package(const PackageFiles& files, const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    for(const auto& [name, data] : files) {
        std::ofstream out(directory / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
        if(!out) throw std::runtime_error("cannot write " + (directory / name).string());
    }
}

} // namespace corvid::package
