// Prints how long the library takes to render and flush whole frames of the two displays:
// 72 x 16 RGB888 (front) and 160 x 80 L8 (back), each with labels and a bar.
#include "lv_test_font.h"
#include "lv_test_util.h"

#include <chrono>
#include <stdio.h>
#include <vector>

namespace {

int g_flushes;

void count_flush(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    g_flushes++;
    lv_display_flush_ready(disp);
}

lv_display_t* make_display(int w, int h, lv_color_format_t cf, std::vector<uint8_t>& buf) {
    buf.assign((size_t)lv_draw_buf_width_to_stride((uint32_t)w, cf) * (size_t)h, 0);
    lv_display_t* d = lv_display_create(w, h);
    lv_display_set_flush_cb(d, count_flush);
    lv_display_set_color_format(d, cf);
    lv_display_set_buffers(d, buf.data(), nullptr, (uint32_t)buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_obj_t* scr = lv_display_get_screen_active(d);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    lv_obj_set_style_text_font(scr, &lv_font_test, 0);
    return d;
}

lv_obj_t* add_bar(lv_obj_t* parent, int32_t w, int32_t h, int32_t value) {
    lv_obj_t* bar = lv_bar_create(parent);
    lv_obj_set_size(bar, w, h);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x333333), 0);
    lv_obj_set_style_radius(bar, 3, 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x104224), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(bar, lv_color_hex(0x16A34A), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
    lv_obj_set_style_radius(bar, 3, LV_PART_INDICATOR);
    lv_bar_set_value(bar, value, LV_ANIM_OFF);
    return bar;
}

void measure(const char* name, lv_display_t* d, int frames) {
    g_flushes = 0;
    auto t0 = std::chrono::steady_clock::now();
    for(int i = 0; i < frames; i++) {
        lv_obj_invalidate(lv_display_get_screen_active(d));
        lv_refr_now(d);
    }
    auto t1 = std::chrono::steady_clock::now();
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / frames;
    printf("%-34s %8.1f us per frame (%d frames, %d flushes)\n", name, us, frames, g_flushes);
}

} // namespace

int main() {
    lv_init();
    std::vector<uint8_t> front_buf;
    std::vector<uint8_t> back_buf;
    lv_display_t* front = make_display(72, 16, LV_COLOR_FORMAT_RGB888, front_buf);
    lv_display_t* back = make_display(160, 80, LV_COLOR_FORMAT_L8, back_buf);

    lv_obj_t* fscr = lv_display_get_screen_active(front);
    add_bar(fscr, 70, 8, 42);
    lv_obj_t* pct = lv_label_create(fscr);
    lv_obj_set_style_text_color(pct, lv_color_white(), 0);
    lv_label_set_text(pct, "42%");
    lv_obj_align(pct, LV_ALIGN_TOP_MID, 0, 0);

    lv_obj_t* bscr = lv_display_get_screen_active(back);
    lv_obj_t* col = lv_obj_create(bscr);
    lv_obj_remove_style_all(col);
    lv_obj_set_size(col, 148, 80);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    const char* lines[] = {"Writing firmware to internal flash", "Update progress: 42%", "Error: none so far [3/42]"};
    for(const char* t : lines) {
        lv_obj_t* l = lv_label_create(col);
        lv_obj_set_width(l, lv_pct(100));
        lv_obj_set_style_text_color(l, lv_color_hex(0xAAAAAA), 0);
        lv_label_set_text(l, t);
    }
    add_bar(col, 140, 10, 42);

    lv_refr_now(nullptr); // layouts and first frames
    measure("front 72x16 RGB888 full frame", front, 2000);
    measure("back 160x80 L8 full frame", back, 500);
    lv_deinit();
    return 0;
}
