// Host test helpers: PNG output and a recording display.
#include "lv_test_util.h"

#include <png.h>

#include <filesystem>
#include <stdio.h>

bool lv_test_write_png(
    const std::string& path, const uint8_t* data, int w, int h, uint32_t stride, lv_color_format_t cf) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* fp = fopen(path.c_str(), "wb");
    if(!fp) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if(setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    bool gray = cf == LV_COLOR_FORMAT_L8;
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row((size_t)w * 3);
    uint32_t px_size = lv_color_format_get_size(cf);
    for(int y = 0; y < h; y++) {
        const uint8_t* src = data + (size_t)y * stride;
        if(gray) {
            png_write_row(png, src);
            continue;
        }
        for(int x = 0; x < w; x++) {
            // Library pixels are blue, green, red in memory; PNG wants red first.
            row[x * 3 + 0] = src[x * px_size + 2];
            row[x * 3 + 1] = src[x * px_size + 1];
            row[x * 3 + 2] = src[x * px_size + 0];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(fp);
    return true;
}

namespace {

void record_flush(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    auto* t = static_cast<LvTestDisplay*>(lv_display_get_user_data(disp));
    LvTestDisplay::Flush f;
    f.area = *area;
    f.px_map = px_map;
    f.last = lv_display_flush_is_last(disp);
    f.frame = t->buf;
    t->flushes.push_back(std::move(f));
    lv_display_flush_ready(disp);
}

} // namespace

void LvTestDisplay::create(int width, int height, lv_color_format_t color_format) {
    w = width;
    h = height;
    cf = color_format;
    buf.assign((size_t)lv_draw_buf_width_to_stride((uint32_t)w, cf) * (size_t)h, 0);
    disp = lv_display_create(w, h);
    lv_display_set_user_data(disp, this);
    lv_display_set_flush_cb(disp, record_flush);
    lv_display_set_color_format(disp, cf);
    lv_display_set_buffers(disp, buf.data(), nullptr, (uint32_t)buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
}

uint32_t LvTestDisplay::px(int x, int y) const {
    const uint8_t* p = buf.data() + (size_t)y * stride() + (size_t)x * lv_color_format_get_size(cf);
    if(cf == LV_COLOR_FORMAT_L8) return p[0];
    return ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

size_t LvTestDisplay::refresh() {
    size_t before = flushes.size();
    lv_refr_now(disp);
    return flushes.size() - before;
}

bool LvTestDisplay::save_png(const std::string& path) const {
    return lv_test_write_png(path, buf.data(), w, h, stride(), cf);
}
