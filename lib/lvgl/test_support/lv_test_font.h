// The host build's test font: an A1 (1 bit per pixel) fmt_txt font whose glyphs are boxes of
// known shapes, so tests can predict every pixel. Line height 8, base line 2.
#pragma once

#include <lvgl.h>

#include <stdint.h>

extern "C" const lv_font_t lv_font_test;

struct LvTestGlyph {
    int w;     // bitmap width
    int h;     // bitmap height
    int ofs_x; // bitmap left edge from the pen position
    int ofs_y; // bitmap bottom above the base line
    int adv;   // advance in pixels
};

// Covered: U+0020..U+007E and U+25B9. Space is empty; '.' is one pixel; g j p q y descend one
// pixel; other glyphs are 3 or 4 wide and 5 high (outline plus a centre dot).
constexpr int kLvTestLineHeight = 8;
constexpr int kLvTestBaseLine = 2;

constexpr LvTestGlyph lv_test_glyph(uint32_t c) {
    if(c == ' ') return {0, 0, 0, 0, 4};
    if(c == '.') return {1, 1, 0, 0, 2};
    if(c == 0x25B9) return {3, 5, 0, 0, 4};
    if(c == 'g' || c == 'j' || c == 'p' || c == 'q' || c == 'y') return {3, 6, 0, -1, 4};
    int w = 3 + (int)(c % 2);
    return {w, 5, 0, 0, w + 1};
}

constexpr bool lv_test_glyph_pixel(uint32_t c, int x, int y) {
    LvTestGlyph g = lv_test_glyph(c);
    if(x < 0 || y < 0 || x >= g.w || y >= g.h) return false;
    return x == 0 || y == 0 || x == g.w - 1 || y == g.h - 1 || (x == g.w / 2 && y == g.h / 2);
}
