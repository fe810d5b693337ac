// Helpers for the library's host tests and benchmark.
#pragma once

#include <lvgl.h>

#include <string>
#include <vector>

// Counters of the host OS layer.
int lv_test_os_threads_created();
int lv_test_os_last_thread_prio();
const char* lv_test_os_last_thread_name();

// Writes a buffer (RGB888, XRGB8888, ARGB8888 or L8) as a PNG; false on failure.
bool lv_test_write_png(
    const std::string& path, const uint8_t* data, int w, int h, uint32_t stride, lv_color_format_t cf);

// A display with a full-frame direct-mode buffer whose flushes are recorded.
struct LvTestDisplay {
    struct Flush {
        lv_area_t area;
        const uint8_t* px_map;
        bool last;
        std::vector<uint8_t> frame; // copy of the whole buffer at flush time
    };
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> buf;
    std::vector<Flush> flushes;
    lv_color_format_t cf = LV_COLOR_FORMAT_RGB888;
    int w = 0;
    int h = 0;

    void create(int width, int height, lv_color_format_t color_format);
    uint32_t stride() const { return lv_draw_buf_width_to_stride((uint32_t)w, cf); }
    // Pixel as 0xRRGGBB (RGB888) or the luminance (L8).
    uint32_t px(int x, int y) const;
    // Refresh now and return the number of flushes it made.
    size_t refresh();
    bool save_png(const std::string& path) const;
};
