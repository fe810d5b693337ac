#include "sample_parts.h"

#include <package_writer.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvid_pack {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Deterministic bytes; `run` > 1 repeats each value, so the data compresses like real assets.
Bytes noise(size_t size, uint32_t seed, size_t run = 1) {
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    uint8_t value = 0;
    for(size_t i = 0; i < size; i++) {
        if(i % run == 0) {
            x = x * 1664525u + 1013904223u;
            value = static_cast<uint8_t>(x >> 24);
        }
        bytes[i] = value;
    }
    return bytes;
}

Bytes text(const std::string& value) {
    return Bytes(value.begin(), value.end());
}

void put(const fs::path& file, const Bytes& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if(!out) throw std::runtime_error("cannot write " + file.string());
}

void put_le32(Bytes& bytes, size_t offset, uint32_t value) {
    for(int i = 0; i < 4; i++) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A Cortex-M image: stack top and reset vector first, then code-like bytes.
Bytes firmware_image() {
    Bytes image = noise(192 * 1024, 11, 2);
    put_le32(image, 0, 0x20040000u);
    for(size_t vector = 1; vector < 16; vector++) put_le32(image, vector * 4, 0x08000401u + 0x10u * (uint32_t)vector);
    return image;
}

std::string md5_hex(const Bytes& bytes) {
    const auto digest = corvid::package::md5(bytes);
    char hex[33];
    for(int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

} // namespace

SampleParts write_sample_parts(const fs::path& directory) {
    SampleParts parts;
    parts.stage = directory / "updater.bin";
    parts.firmware = directory / "firmware.bin";
    parts.radio_image = directory / "network.rps";
    parts.application_image = directory / "application.rps";
    parts.resources = directory / "resources";
    parts.old_card = directory / "old-card";
    std::error_code error;
    fs::remove_all(parts.resources, error);
    fs::remove_all(parts.old_card, error);

    put(parts.stage, noise(48 * 1024, 1, 3));
    put(parts.firmware, firmware_image());
    put(parts.radio_image, noise(256 * 1024, 2));
    put(parts.application_image, noise(128 * 1024, 3));

    put(parts.resources / "README.txt", text("Resources of the Corvid sample update.\n"));
    for(int i = 0; i < 4; i++) {
        put(parts.resources / "fonts" / ("font" + std::to_string(i) + ".fnt"), noise(6000 + 1500 * i, 20 + i, 4));
    }
    for(int i = 0; i < 12; i++) {
        put(parts.resources / "images" / ("frame" + std::to_string(i) + ".bin"), noise(72 * 16 * 3, 40 + i, 12));
    }
    for(const char* app : {"clock", "weather", "timer"}) {
        put(parts.resources / "apps" / app / "app.json", text(std::string("{\"name\": \"") + app + "\"}\n"));
        put(parts.resources / "apps" / app / "icon.bin", noise(2048, app[0], 8));
    }
    put(parts.resources / "sounds" / "chime.raw", noise(64 * 1024, 77, 16));

    // What an earlier update left: its resources, listed by its resource manifest, and a
    // file of the user's that no manifest lists.
    const Bytes old_logo = noise(4096, 90, 8);
    const Bytes old_font = noise(3000, 91, 4);
    const Bytes old_note = text("installed by the previous update\n");
    put(parts.old_card / "legacy" / "logo.bin", old_logo);
    put(parts.old_card / "legacy" / "fonts" / "old.fnt", old_font);
    put(parts.old_card / "legacy" / "notes.txt", old_note);
    put(parts.old_card / "userdata" / "settings.txt", text("brightness=40\n"));
    const std::string manifest = "V:0\nT:1700000000\nD:legacy\nF:" + md5_hex(old_logo) + ":" +
                                 std::to_string(old_logo.size()) + ":legacy/logo.bin\nF:" + md5_hex(old_note) + ":" +
                                 std::to_string(old_note.size()) +
                                 ":legacy/notes.txt\nD:legacy/fonts\nF:" + md5_hex(old_font) + ":" +
                                 std::to_string(old_font.size()) + ":legacy/fonts/old.fnt\n";
    put(parts.old_card / "Manifest", text(manifest));
    return parts;
}

} // namespace corvid_pack
