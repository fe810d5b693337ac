#include "sim_screens.h"

#include "sim_devices.h"

#include <png.h>

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace corvid_sim {

namespace {

// The viewer's gamma for every 16-bit level, computed once: pictures are taken
// every few simulated milliseconds, and a pow() per channel per pixel showed.
const std::array<uint8_t, 65536>& light_to_pixel_table() {
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        for(size_t level = 0; level < t.size(); level++) {
            double light = (double)level / 65535.0;
            t[level] = (uint8_t)std::lround(255.0 * std::pow(light, 1.0 / 2.2));
        }
        return t;
    }();
    return table;
}

// The narrowest PNG form that holds every pixel exactly: 4-bit grey when every
// pixel is a grey level that is a multiple of 17 (the back panel's 16 levels;
// a decoder widens 4-bit v to v x 17), 8-bit grey when every pixel is grey,
// else RGB. Fewer bytes to filter and deflate, the same decoded pixels.
enum class PngForm { Grey4, Grey8, Rgb };

PngForm png_form(const Picture& picture) {
    bool levels_of_17 = true;
    for(size_t i = 0; i < picture.rgb.size(); i += 3) {
        const uint8_t r = picture.rgb[i];
        if(r != picture.rgb[i + 1] || r != picture.rgb[i + 2]) return PngForm::Rgb;
        levels_of_17 = levels_of_17 && r % 17 == 0;
    }
    return levels_of_17 ? PngForm::Grey4 : PngForm::Grey8;
}

} // namespace

Picture front_display_picture() {
    const LedMatrix& matrix = led_matrix();
    const std::array<uint8_t, 65536>& light_to_pixel = light_to_pixel_table();
    Picture picture(LedMatrix::kWidth, LedMatrix::kHeight);
    for(unsigned y = 0; y < picture.height; y++) {
        for(unsigned x = 0; x < picture.width; x++) {
            LedMatrix::Level level = matrix.pixel(x, y);
            uint8_t* p = picture.at(x, y);
            p[0] = light_to_pixel[level.r];
            p[1] = light_to_pixel[level.g];
            p[2] = light_to_pixel[level.b];
        }
    }
    return picture;
}

Picture back_display_picture() {
    const Ssd1320& panel = back_display_controller();
    Picture picture(Ssd1320::kPanelWidth, Ssd1320::kPanelHeight);
    for(unsigned y = 0; y < picture.height; y++) {
        for(unsigned x = 0; x < picture.width; x++) {
            uint8_t grey = (uint8_t)(panel.pixel(x, y) * 17);
            uint8_t* p = picture.at(x, y);
            p[0] = p[1] = p[2] = grey;
        }
    }
    return picture;
}

bool write_png(const Picture& picture, const std::filesystem::path& path, unsigned scale) {
    if(picture.width == 0 || picture.height == 0 || scale == 0) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if(!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if(png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if(info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    unsigned width = picture.width * scale;
    unsigned height = picture.height * scale;
    png_init_io(png, file.get());
    const PngForm form = png_form(picture);
    png_set_IHDR(png, info, width, height, form == PngForm::Grey4 ? 4 : 8,
                 form == PngForm::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Scaled pictures repeat every row `scale` times: the "up" filter turns the
    // repeats into zeros, which the fastest deflate level packs well. Choosing a
    // filter per row and deflating harder cost most of a run with screens saved.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_write_info(png, info);
    std::vector<uint8_t> row((size_t)width * 3);
    for(unsigned y = 0; y < picture.height; y++) {
        uint8_t* out = row.data();
        if(form == PngForm::Rgb) {
            for(unsigned x = 0; x < picture.width; x++) {
                const uint8_t* p = picture.at(x, y);
                for(unsigned i = 0; i < scale; i++, out += 3) std::memcpy(out, p, 3);
            }
        } else if(form == PngForm::Grey8) {
            for(unsigned x = 0; x < picture.width; x++) {
                std::memset(out, picture.at(x, y)[0], scale);
                out += scale;
            }
        } else {
            // Two pixels a byte, the left one in the high half.
            std::memset(out, 0, ((size_t)width + 1) / 2);
            for(unsigned x = 0; x < width; x++) {
                const uint8_t level = picture.at(x / scale, y)[0] / 17;
                out[x / 2] = (uint8_t)(out[x / 2] | (x % 2 == 0 ? level << 4 : level));
            }
        }
        for(unsigned i = 0; i < scale; i++) png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fflush(file.get()) == 0;
}

std::string render_ansi(const Picture& picture) {
    std::string out;
    char code[64];
    for(unsigned y = 0; y < picture.height; y += 2) {
        for(unsigned x = 0; x < picture.width; x++) {
            const uint8_t* top = picture.at(x, y);
            static const uint8_t black[3] = {0, 0, 0};
            const uint8_t* bottom = y + 1 < picture.height ? picture.at(x, y + 1) : black;
            std::snprintf(code, sizeof(code), "\x1b[38;2;%u;%u;%um\x1b[48;2;%u;%u;%um", top[0], top[1], top[2],
                          bottom[0], bottom[1], bottom[2]);
            out += code;
            out += "\u2580";
        }
        out += "\x1b[0m\n";
    }
    return out;
}

} // namespace corvid_sim
