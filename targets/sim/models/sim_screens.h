/**
 * @file sim_screens.h
 * The simulated device's two screens as a person would see them: the front matrix's
 * light (its 16-bit grey-scale levels, which already carry the firmware's gamma and
 * brightness, encoded for a viewer with a 2.2 display gamma) and the back panel's
 * 16 grey levels. Pictures can be written as PNG files or rendered for a terminal
 * with 24-bit colour half blocks (two pixel rows per text line). Host only.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvid_sim {

struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb; /**< 3 bytes a pixel, rows from the top */

    Picture() = default;
    Picture(unsigned w, unsigned h) : width(w), height(h), rgb((size_t)w * h * 3, 0) {}
    uint8_t* at(unsigned x, unsigned y) { return &rgb[((size_t)y * width + x) * 3]; }
    const uint8_t* at(unsigned x, unsigned y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

/** 72 x 16: what the front matrix emits now (black where it is dark). */
Picture front_display_picture();
/** 160 x 80: what the back panel shows now, level x 17 as grey. */
Picture back_display_picture();

/** Writes a PNG, each pixel `scale` x `scale`, as 4-bit grey, 8-bit grey or RGB (the narrowest form that
 * holds every pixel exactly); false when the file cannot be written. */
bool write_png(const Picture& picture, const std::filesystem::path& path, unsigned scale = 1);

/** ANSI text: "\x1b[38;2;R;G;Bm\x1b[48;2;R;G;Bm" + upper half block per pair of rows, reset at each line end. */
std::string render_ansi(const Picture& picture);

} // namespace corvid_sim
