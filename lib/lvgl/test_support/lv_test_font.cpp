// Builds the test font's bitmaps and descriptors at compile time.
#include "lv_test_font.h"

#include <array>

namespace {

constexpr uint32_t kFirst = 0x20;
constexpr uint32_t kLast = 0x7E;
constexpr uint32_t kRangeCount = kLast - kFirst + 1;
constexpr uint32_t kGlyphCount = kRangeCount + 1 + 1; // id 0 reserved, then the range, then U+25B9

constexpr uint32_t code_of(uint32_t id) {
    return id <= kRangeCount ? kFirst + id - 1 : 0x25B9;
}

constexpr uint32_t bitmap_bytes() {
    uint32_t n = 0;
    for(uint32_t id = 1; id < kGlyphCount; id++) {
        LvTestGlyph g = lv_test_glyph(code_of(id));
        n += (uint32_t)(g.w * g.h + 7) / 8;
    }
    return n;
}

struct FontData {
    std::array<uint8_t, bitmap_bytes()> bitmap{};
    std::array<lv_font_fmt_txt_glyph_dsc_t, kGlyphCount> dsc{};
};

constexpr FontData build() {
    FontData f{};
    uint32_t pos = 0;
    for(uint32_t id = 1; id < kGlyphCount; id++) {
        uint32_t c = code_of(id);
        LvTestGlyph g = lv_test_glyph(c);
        f.dsc[id].bitmap_index = pos;
        f.dsc[id].adv_w = (uint32_t)g.adv * 16;
        f.dsc[id].box_w = (uint8_t)g.w;
        f.dsc[id].box_h = (uint8_t)g.h;
        f.dsc[id].ofs_x = (int8_t)g.ofs_x;
        f.dsc[id].ofs_y = (int8_t)g.ofs_y;
        // One continuous MSB-first bit stream per glyph, rows not padded.
        uint32_t bit = 0;
        for(int y = 0; y < g.h; y++) {
            for(int x = 0; x < g.w; x++, bit++) {
                if(lv_test_glyph_pixel(c, x, y)) f.bitmap[pos + bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
            }
        }
        pos += (bit + 7) / 8;
    }
    return f;
}

constexpr FontData kData = build();
const uint16_t kSparse[] = {0};

const lv_font_fmt_txt_cmap_t kCmaps[] = {
    {kFirst, (uint16_t)kRangeCount, 1, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},
    {0x25B9, 1, (uint16_t)(kRangeCount + 1), kSparse, nullptr, 1, LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},
};

const lv_font_fmt_txt_dsc_t kFontDsc = {
    kData.bitmap.data(),
    kData.dsc.data(),
    kCmaps,
    nullptr,
    0,
    2,
    1,
    0,
    LV_FONT_FMT_TXT_PLAIN,
};

} // namespace

extern "C" const lv_font_t lv_font_test = {
    lv_font_get_glyph_dsc_fmt_txt,
    lv_font_get_bitmap_fmt_txt,
    nullptr,
    kLvTestLineHeight,
    kLvTestBaseLine,
    LV_FONT_SUBPX_NONE,
    0,
    -1,
    1,
    &kFontDsc,
    nullptr,
    nullptr,
};
