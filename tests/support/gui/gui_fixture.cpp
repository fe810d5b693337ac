#include "gui_fixture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <storage/storage_i.h>
#include <tarn/tarn.h>
#include <tarn_test.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

// The storage service stamps changes with the real-time clock, whose model has not landed;
// until it does the clock reads 0. Weak, so the model replaces it.
extern "C" __attribute__((weak)) uint32_t tarn_hal_rtc_get_timestamp(void) {
    return 0;
}

namespace corvid::testing {

namespace {

TarnThread* start_service(const char* name, const char* appid, TarnThreadCallback entry) {
    TarnThread* thread = tarn_thread_alloc_service(name, 8192, entry, nullptr);
    tarn_thread_set_appid(thread, appid);
    tarn_thread_start(thread);
    return thread;
}

// Next code point of a UTF-8 text (the fonts hold ASCII and a few 3-byte symbols).
uint32_t next_code(const std::string& text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(text[k])); };
    uint32_t c = byte(i);
    if(c < 0x80) {
        i += 1;
        return c;
    }
    if((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
        c = ((c & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        i += 2;
        return c;
    }
    if((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
        c = ((c & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        i += 3;
        return c;
    }
    i += 1;
    return 0xFFFD;
}

std::filesystem::path output_dir() {
    std::filesystem::path dir = std::filesystem::path(GUI_TEST_OUTPUT_DIR);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string test_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "gui";
    for(char& c : name)
        if(c == '/') c = '_';
    return name;
}

} // namespace

Gui* start_gui() {
    start_service("StorageSrv", "storage", storage_srv);
    start_display_standins();
    start_service("Gui", "gui", gui_srv);
    return static_cast<Gui*>(tarn_record_open(RECORD_GUI));
}

void settle() {
    tarn_delay_ms(100);
}

Picture front_picture(const std::vector<uint8_t>& frame) {
    Picture picture(kFrontWidth, kFrontHeight);
    for(int y = 0; y < kFrontHeight; y++) {
        for(int x = 0; x < kFrontWidth; x++) {
            const uint8_t* p = &frame[static_cast<size_t>((y * kFrontWidth + x) * 3)];
            picture.set(x, y, (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]);
        }
    }
    return picture;
}

Picture back_picture(const std::vector<uint8_t>& frame) {
    Picture picture(kBackWidth, kBackHeight);
    for(int y = 0; y < kBackHeight; y++) {
        for(int x = 0; x < kBackWidth; x++) {
            const uint32_t g = frame[static_cast<size_t>(y * kBackWidth + x)];
            picture.set(x, y, (g << 16) | (g << 8) | g);
        }
    }
    return picture;
}

Picture last_front() {
    const auto& frames = display_capture().front;
    return frames.empty() ? Picture(kFrontWidth, kFrontHeight) : front_picture(frames.back());
}

Picture last_back() {
    const auto& frames = display_capture().back;
    return frames.empty() ? Picture(kBackWidth, kBackHeight) : back_picture(frames.back());
}

bool Picture::save_png(const std::string& path, int scale) const {
    FILE* file = std::fopen(path.c_str(), "wb");
    if(file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if(setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width * scale), static_cast<png_uint_32>(height * scale), 8,
        PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(width * scale * 3));
    for(int y = 0; y < height * scale; y++) {
        for(int x = 0; x < width * scale; x++) {
            const uint32_t rgb = at(x / scale, y / scale);
            row[static_cast<size_t>(x * 3)] = static_cast<png_byte>(rgb >> 16);
            row[static_cast<size_t>(x * 3 + 1)] = static_cast<png_byte>(rgb >> 8);
            row[static_cast<size_t>(x * 3 + 2)] = static_cast<png_byte>(rgb);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

std::string Picture::ascii(uint32_t ink) const {
    std::string out;
    for(int y = 0; y < height; y++) {
        for(int x = 0; x < width; x++) {
            const uint32_t p = at(x, y);
            out += p == 0 ? '.' : (p == ink ? '#' : '?');
        }
        out += '\n';
    }
    return out;
}

void draw_text(Picture& picture, const lv_font_t* font, int left, int top, const std::string& text, uint32_t rgb) {
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    int pen = left;
    for(size_t i = 0; i < text.size();) {
        const uint32_t code = next_code(text, i);
        lv_font_glyph_dsc_t g{};
        if(!lv_font_get_glyph_dsc(font, &g, code, 0)) continue;
        const lv_font_fmt_txt_glyph_dsc_t& glyph = fdsc->glyph_dsc[g.gid.index];
        const uint8_t* bits = &fdsc->glyph_bitmap[glyph.bitmap_index];
        // The glyph's box: left edge at pen + ofs_x, bottom edge ofs_y above the base line.
        const int x0 = pen + glyph.ofs_x;
        const int y0 = top + (font->line_height - font->base_line) - glyph.box_h - glyph.ofs_y;
        for(int y = 0; y < glyph.box_h; y++) {
            for(int x = 0; x < glyph.box_w; x++) {
                const int bit = y * glyph.box_w + x;
                if(bits[bit / 8] & (0x80 >> (bit % 8))) picture.set(x0 + x, y0 + y, rgb);
            }
        }
        pen += g.adv_w;
    }
}

int text_width(const lv_font_t* font, const std::string& text) {
    int width = 0;
    for(size_t i = 0; i < text.size();) {
        const uint32_t code = next_code(text, i);
        lv_font_glyph_dsc_t g{};
        if(lv_font_get_glyph_dsc(font, &g, code, 0)) width += g.adv_w;
    }
    return width;
}

std::string output_png_path(const std::string& name) {
    return (output_dir() / (test_name() + "." + name + ".png")).string();
}

std::string compare(const Picture& actual, const Picture& expected, const std::string& name) {
    if(actual == expected) return "";
    std::ostringstream out;
    Picture diff(actual.width, actual.height);
    int shown = 0;
    int count = 0;
    for(int y = 0; y < actual.height; y++) {
        for(int x = 0; x < actual.width; x++) {
            if(actual.at(x, y) == expected.at(x, y)) continue;
            diff.set(x, y, 0xFF00FF);
            count++;
            if(shown++ < 8) {
                char line[96];
                std::snprintf(line, sizeof(line), "  (%d, %d): 0x%06X, expected 0x%06X\n", x, y, actual.at(x, y),
                    expected.at(x, y));
                out << line;
            }
        }
    }
    const std::filesystem::path base = output_dir() / (test_name() + "." + name);
    actual.save_png(base.string() + ".actual.png");
    expected.save_png(base.string() + ".expected.png");
    diff.save_png(base.string() + ".diff.png");
    return std::to_string(count) + " pixel(s) differ in " + name + " (PNG files at " + base.string() + ".*):\n" +
           out.str();
}

} // namespace corvid::testing
