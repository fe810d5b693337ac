// The five fonts: metrics and character sets as the themes and widgets expect them, and every
// glyph inside its line.
#include "lv_fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FontCase {
    const char* name;
    const lv_font_t* font;
    int line_height;
    int base_line;
    std::vector<uint32_t> present;
    std::vector<uint32_t> absent;
};

std::vector<uint32_t> range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> codes;
    for(uint32_t c = first; c <= last; c++) codes.push_back(c);
    return codes;
}

std::vector<uint32_t> plus(std::vector<uint32_t> codes, std::initializer_list<uint32_t> more) {
    codes.insert(codes.end(), more);
    return codes;
}

TEST(Fonts, MetricsAndCharacterSets) {
    const FontCase cases[] = {
        {"tiny_6", &lv_font_tiny_6, 5, 1, range(0x20, 0x7F), {0x1F, 0x80, 0x25B9}},
        {"tiny5_8", &lv_font_tiny5_8, 7, 1, plus(range(0x20, 0x7E), {0x221E, 0x25B6, 0x25B9, 0x25C3}),
         {0x7F, 0x25B7, 0x2022}},
        {"ark_regular_10", &lv_font_ark_regular_10, 10, 2, plus(range(0x20, 0x7E), {0x25B6, 0x25B9, 0x25C3}),
         {0x7F, 0x221E}},
        {"ark_regular_20", &lv_font_ark_regular_20, 20, 4, plus(range(0x20, 0x7E), {0x25B6, 0x25B9, 0x25C3}),
         {0x7F, 0x221E}},
        {"ark_numerals_regular_10", &lv_font_ark_numerals_regular_10, 7, 0, plus(range(0x30, 0x3A), {0x68, 0x6D}),
         {0x20, 0x2F, 0x3B, 0x61, 0x48}},
    };
    for(const FontCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.font->line_height, c.line_height);
        EXPECT_EQ(c.font->base_line, c.base_line);
        EXPECT_EQ(c.font->fallback, nullptr);
        const auto* dsc = static_cast<const lv_font_fmt_txt_dsc_t*>(c.font->dsc);
        EXPECT_EQ(dsc->bpp, 1);
        EXPECT_EQ(dsc->kern_dsc, nullptr);
        for(uint32_t code : c.present) {
            lv_font_glyph_dsc_t g{};
            ASSERT_TRUE(lv_font_get_glyph_dsc(c.font, &g, code, 0)) << std::hex << code;
            EXPECT_FALSE(g.is_placeholder) << std::hex << code;
            EXPECT_GT(g.adv_w, 0) << std::hex << code;
            if(g.box_h == 0) continue;
            // Inside the line: from base_line below the base line up to the line's top.
            EXPECT_GE(g.ofs_y, -c.base_line) << std::hex << code;
            EXPECT_LE(g.ofs_y + g.box_h, c.line_height - c.base_line) << std::hex << code;
            EXPECT_GE(g.ofs_x, 0) << std::hex << code;
            EXPECT_LE(g.ofs_x + g.box_w, g.adv_w + 1) << std::hex << code;
        }
        for(uint32_t code : c.absent) {
            lv_font_glyph_dsc_t g{};
            EXPECT_FALSE(lv_font_get_glyph_dsc(c.font, &g, code, 0) && !g.is_placeholder) << std::hex << code;
        }
    }
}

} // namespace
