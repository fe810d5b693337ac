// The software renderer, drawing straight into RGB888 and L8 draw buffers through a layer.
#include "lv_test_fixture.h"

#include <functional>

namespace {

// A draw buffer with a layer on it; written as a PNG when the test fails.
class DrawTest : public LvglTest {
protected:
    // Creates a w x h buffer and a layer whose buffer area and clip area both span (0,0) to
    // (w-1,h-1), so layer and buffer coordinates coincide. The tests expect pixels that no draw
    // touched to read as 0.
    void make(int w, int h, lv_color_format_t cf) {
        buf_ = lv_draw_buf_create((uint32_t)w, (uint32_t)h, cf, 0);
        lv_layer_init(&layer_);
        layer_.draw_buf = buf_;
        layer_.color_format = cf;
        lv_area_set(&layer_.buf_area, 0, 0, w - 1, h - 1);
        layer_._clip_area = layer_.buf_area;
    }

    void TearDown() override {
        // Only a failing test that still holds a buffer writes its picture. The loop tests set
        // buf_ to nullptr after destroying each buffer, so no picture is taken of a freed one.
        if(HasFailure() && buf_) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            // The picture is named <suite>.<test>.png under output_dir(), for example
            // DrawTest.ClipAreaLimitsDrawing.png.
            std::string path = output_dir() + "/" + info->test_suite_name() + "." + info->name() + ".png";
            lv_test_write_png(path, buf_->data, (int)buf_->header.w, (int)buf_->header.h, buf_->header.stride,
                (lv_color_format_t)buf_->header.cf);
            ADD_FAILURE() << "rendered picture: " << path;
        }
        lv_draw_buf_destroy(buf_);
        LvglTest::TearDown();
    }

    // Reads one pixel as a number. L8 gives the byte itself (0..255). RGB888 packs the three
    // stored bytes as 0xRRGGBB, taking the third byte as red and the first as blue.
    uint32_t px(int x, int y) const {
        const uint8_t* p = (const uint8_t*)lv_draw_buf_goto_xy(buf_, (uint32_t)x, (uint32_t)y);
        if(buf_->header.cf == LV_COLOR_FORMAT_L8) return p[0];
        return ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
    }

    // Queues a plain filled rectangle on the layer; nothing reaches the buffer until render() runs
    // the layer's tasks.
    void rect(const lv_area_t& a, uint32_t color, lv_opa_t opa = LV_OPA_COVER, int32_t radius = 0) {
        lv_draw_rect_dsc_t d;
        lv_draw_rect_dsc_init(&d);
        d.bg_color = lv_color_hex(color);
        d.bg_opa = opa;
        d.radius = radius;
        lv_draw_rect(&layer_, &d, &a);
    }

    void render() { lv_draw_layer_render(&layer_); }

    lv_draw_buf_t* buf_ = nullptr;
    lv_layer_t layer_;
};

TEST_F(DrawTest, SolidFillCoversExactlyItsArea) {
    make(10, 6, LV_COLOR_FORMAT_RGB888);
    // Coordinates are inclusive: {2,1,5,3} is 4 by 3 pixels, x 2..5 and y 1..3.
    rect({2, 1, 5, 3}, 0xABCDEF);
    render();
    for(int y = 0; y < 6; y++) {
        for(int x = 0; x < 10; x++) {
            bool in = x >= 2 && x <= 5 && y >= 1 && y <= 3;
            EXPECT_EQ(px(x, y), in ? 0xABCDEFu : 0u) << x << "," << y;
        }
    }
    // Rendering is expected to consume the layer's whole task list.
    EXPECT_EQ(layer_.draw_task_head, nullptr);
}

TEST_F(DrawTest, ClipAreaLimitsDrawing) {
    make(10, 6, LV_COLOR_FORMAT_RGB888);
    // The clip ends at x 3, so of the rectangle's x 2..8 only pixels 2 and 3 may be painted.
    layer_._clip_area = {0, 0, 3, 5};
    rect({2, 0, 8, 0}, 0xFFFFFF);
    render();
    EXPECT_EQ(px(3, 0), 0xFFFFFFu);
    EXPECT_EQ(px(4, 0), 0u);
}

struct BlendCase {
    lv_color_format_t cf;
    uint32_t dst;
    uint32_t src;
    lv_opa_t opa;
    uint32_t expected;
};

TEST_F(DrawTest, TranslucentFillMixesLikeLvgl) {
    // Below LV_OPA_MAX: (src * opa + dst * (255 - opa)) >> 8 per channel; from LV_OPA_MAX: src.
    const BlendCase cases[] = {
        {LV_COLOR_FORMAT_RGB888, 0x000000, 0xFFFFFF, 127, 0x7E7E7E},
        {LV_COLOR_FORMAT_RGB888, 0xFF0000, 0x0000FF, 51, 0xCB0032},
        {LV_COLOR_FORMAT_RGB888, 0x000000, 0xFFFFFF, 253, 0xFFFFFF},
        {LV_COLOR_FORMAT_RGB888, 0x123456, 0xFFFFFF, 2, 0x123456}, // LV_OPA_MIN and below: nothing
        {LV_COLOR_FORMAT_L8, 0x000000, 0xFFFFFF, 127, 126},
        {LV_COLOR_FORMAT_L8, 0xFFFFFF, 0x000000, 51, 203},
    };
    // Each case gets a fresh 2 x 1 buffer: an opaque fill with dst, then src at opa over it. For
    // the second case, red is (0*51 + 255*204) >> 8 = 203 = 0xCB, green is 0, and blue is (255*51)
    // >> 8 = 50 = 0x32.
    for(const auto& c : cases) {
        make(2, 1, c.cf);
        rect({0, 0, 1, 0}, c.dst);
        rect({0, 0, 1, 0}, c.src, c.opa);
        render();
        EXPECT_EQ(px(1, 0), c.expected) << "opa " << (int)c.opa;
        // Freed and nulled here so the next make() and TearDown never see a stale buffer.
        lv_draw_buf_destroy(buf_);
        buf_ = nullptr;
    }
}

TEST_F(DrawTest, HorizontalGradientInterpolatesAcrossTheArea) {
    // With 256 pixels going from black to white, the midpoint 128 is expected at 0x80, and the
    // blue channel must never decrease from left to right.
    make(256, 1, LV_COLOR_FORMAT_RGB888);
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    d.bg_color = lv_color_hex(0x000000);
    d.bg_grad.dir = LV_GRAD_DIR_HOR;
    d.bg_grad.stops[0].color = lv_color_hex(0x000000);
    d.bg_grad.stops[1].color = lv_color_hex(0xFFFFFF);
    lv_area_t a = {0, 0, 255, 0};
    lv_draw_rect(&layer_, &d, &a);
    render();
    EXPECT_EQ(px(0, 0), 0x000000u);
    EXPECT_EQ(px(128, 0), 0x808080u);
    EXPECT_EQ(px(255, 0), 0xFFFFFFu);
    for(int x = 1; x < 256; x++) EXPECT_GE(px(x, 0) & 0xFF, px(x - 1, 0) & 0xFF);
}

TEST_F(DrawTest, FrontProgressGradientEndsInItsStopColours) {
    make(70, 1, LV_COLOR_FORMAT_RGB888);
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    // bg_color matches stop 0. Both ends must land exactly on the stop colours, with no rounding
    // error at x 0 or x 69.
    d.bg_color = lv_color_hex(0x104224);
    d.bg_grad.dir = LV_GRAD_DIR_HOR;
    d.bg_grad.stops[0].color = lv_color_hex(0x104224);
    d.bg_grad.stops[1].color = lv_color_hex(0x16A34A);
    lv_area_t a = {0, 0, 69, 0};
    lv_draw_rect(&layer_, &d, &a);
    render();
    EXPECT_EQ(px(0, 0), 0x104224u);
    EXPECT_EQ(px(69, 0), 0x16A34Au);
}

TEST_F(DrawTest, RoundedCornersAreCutAndAntiAliased) {
    make(20, 10, LV_COLOR_FORMAT_L8);
    // Radius 4 on a 20 x 10 L8 buffer; the corner checks below cover the 4 x 4 square in each
    // corner.
    rect({0, 0, 19, 9}, 0xFFFFFF, LV_OPA_COVER, 4);
    render();
    EXPECT_EQ(px(0, 0), 0u); // outside the corner's arc
    EXPECT_EQ(px(19, 9), 0u);
    EXPECT_EQ(px(0, 5), 255u); // straight edge
    EXPECT_EQ(px(10, 0), 255u);
    EXPECT_EQ(px(4, 4), 255u); // inside
    // The arc is shaded: some corner pixels are partly covered.
    int partial = 0;
    for(int y = 0; y < 4; y++) {
        for(int x = 0; x < 4; x++) {
            if(px(x, y) > 0 && px(x, y) < 255) partial++;
        }
    }
    EXPECT_GT(partial, 0);
    // All four corners alike.
    for(int y = 0; y < 4; y++) {
        // Mirroring x to 19 - x and y to 9 - y compares the top-left corner with the top-right and
        // bottom-left ones.
        for(int x = 0; x < 4; x++) {
            EXPECT_EQ(px(x, y), px(19 - x, y));
            EXPECT_EQ(px(x, y), px(x, 9 - y));
        }
    }
}

TEST_F(DrawTest, RadiusIsLimitedToHalfTheShortSide) {
    make(10, 4, LV_COLOR_FORMAT_L8);
    // LV_RADIUS_CIRCLE on a 4-pixel-high area is expected to clamp to a radius of 2. The middle
    // column stays fully lit on the top and bottom rows, while the corner pixel stays under half
    // coverage.
    rect({0, 0, 9, 3}, 0xFFFFFF, LV_OPA_COVER, LV_RADIUS_CIRCLE);
    render();
    EXPECT_EQ(px(5, 0), 255u);
    EXPECT_EQ(px(5, 3), 255u);
    EXPECT_LT(px(0, 0), 128u);
}

// One probe per case: the side that is drawn, a pixel in the 5 x 5 area, and whether that pixel
// should carry the border colour.
struct BorderCase {
    lv_border_side_t side;
    int x;
    int y;
    bool set;
};

// On a 5 x 5 area with a 1-pixel border, (4,2) lies on the right edge, (2,2) in the centre, (2,4)
// on the bottom, (0,2) on the left and (2,0) on the top.
TEST_F(DrawTest, BorderDrawsOnlyTheChosenSides) {
    const BorderCase cases[] = {
        {LV_BORDER_SIDE_FULL, 0, 0, true},
        {LV_BORDER_SIDE_FULL, 4, 2, true},
        {LV_BORDER_SIDE_FULL, 2, 2, false},
        {LV_BORDER_SIDE_BOTTOM, 2, 4, true},
        {LV_BORDER_SIDE_BOTTOM, 0, 2, false},
        {LV_BORDER_SIDE_BOTTOM, 2, 0, false},
        {LV_BORDER_SIDE_LEFT, 0, 0, true},
        {LV_BORDER_SIDE_LEFT, 4, 4, false},
    };
    for(const auto& c : cases) {
        make(5, 5, LV_COLOR_FORMAT_RGB888);
        lv_draw_rect_dsc_t d;
        lv_draw_rect_dsc_init(&d);
        // A transparent background leaves only the border to paint.
        d.bg_opa = LV_OPA_TRANSP;
        d.border_width = 1;
        d.border_color = lv_color_hex(0x00FF00);
        d.border_side = c.side;
        lv_area_t a = {0, 0, 4, 4};
        lv_draw_rect(&layer_, &d, &a);
        render();
        EXPECT_EQ(px(c.x, c.y), c.set ? 0x00FF00u : 0u) << "side " << c.side << " at " << c.x << "," << c.y;
        lv_draw_buf_destroy(buf_);
        buf_ = nullptr;
    }
}

TEST_F(DrawTest, ZeroSizedRectangleDrawsNothing) {
    make(5, 5, LV_COLOR_FORMAT_RGB888);
    // x2 is below x1, so the area is empty and lv_draw_rect must queue no task at all.
    rect({2, 2, 1, 4}, 0xFFFFFF);
    EXPECT_EQ(layer_.draw_task_head, nullptr);
    render();
    for(int y = 0; y < 5; y++) {
        for(int x = 0; x < 5; x++) EXPECT_EQ(px(x, y), 0u);
    }
}

// Expected coverage of text drawn with the pen starting at (x0, y0), one line.
void expect_text(
    const std::function<uint32_t(int, int)>& get, const char* text, int x0, int y0, uint32_t on, int w, int h) {
    // Holds one flag per buffer pixel, set where any glyph's bitmap is on. Glyphs are expected
    // fully on or off, so each pixel must read either `on` or 0, with no shades.
    std::vector<uint8_t> want((size_t)w * h, 0);
    int pen = x0;
    for(const char* c = text; *c; c++) {
        LvTestGlyph g = lv_test_glyph((uint8_t)*c);
        // The base line lies line_height - base_line below the line's top, and a glyph's bitmap
        // bottom sits ofs_y above the base line. Its top row is therefore that distance minus the
        // bitmap height.
        int top = y0 + (kLvTestLineHeight - kLvTestBaseLine) - g.h - g.ofs_y;
        for(int y = 0; y < g.h; y++) {
            for(int x = 0; x < g.w; x++) {
                int px = pen + g.ofs_x + x;
                int py = top + y;
                // Glyph pixels that fall outside the w x h buffer are dropped, matching clipping
                // at the buffer edge.
                if(px >= 0 && py >= 0 && px < w && py < h && lv_test_glyph_pixel((uint8_t)*c, x, y)) {
                    want[(size_t)py * w + px] = 1;
                }
            }
        }
        // The pen moves by the glyph's advance only; letter space is not modelled here.
        pen += g.adv;
    }
    for(int y = 0; y < h; y++) {
        for(int x = 0; x < w; x++) {
            EXPECT_EQ(get(x, y), want[(size_t)y * w + x] ? on : 0u) << "text \"" << text << "\" at " << x << "," << y;
        }
    }
}

class GlyphTest : public DrawTest {
protected:
    std::function<uint32_t(int, int)> reader() {
        // Captures this so that expect_text reads pixels through px.
        return [this](int x, int y) { return px(x, y); };
    }
};

TEST_F(GlyphTest, GlyphsSitOnTheBaseLine) {
    make(40, 12, LV_COLOR_FORMAT_RGB888);
    lv_draw_label_dsc_t d;
    lv_draw_label_dsc_init(&d);
    d.font = &lv_font_test;
    d.color = lv_color_white();
    // Mixes a capital, a descender and a dot, so each glyph's vertical placement is checked
    // against the base line.
    d.text = "Ag.y";
    lv_area_t a = {3, 2, 39, 11};
    lv_draw_label(&layer_, &d, &a);
    render();
    expect_text(reader(), "Ag.y", 3, 2, 0xFFFFFF, 40, 12);
}

TEST_F(GlyphTest, OffsetsAreAddedToTheAreasCorner) {
    // Offsets equal to the area's corner put the text at twice the corner, as LVGL does.
    make(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_draw_label_dsc_t d;
    // The descriptor is zeroed instead of initialised, so every field not set below is 0, and
    // text_length bounds the text.
    memset(&d, 0, sizeof(d));
    d.font = &lv_font_test;
    d.color = lv_color_white();
    d.opa = LV_OPA_COVER;
    d.text = "42%";
    d.text_length = 3;
    d.ofs_x = 16;
    d.ofs_y = 0;
    lv_area_t a = {16, 0, 71, 15};
    lv_draw_label(&layer_, &d, &a);
    render();
    expect_text(reader(), "42%", 32, 0, 0xFFFFFF, 72, 16);
}

TEST_F(GlyphTest, TextIntoL8UsesItsBrightness) {
    make(20, 8, LV_COLOR_FORMAT_L8);
    lv_draw_label_dsc_t d;
    lv_draw_label_dsc_init(&d);
    d.font = &lv_font_test;
    // A grey of 0xAA per channel shows in L8 as brightness 170.
    d.color = lv_color_hex(0xAAAAAA);
    d.text = "Hi";
    lv_area_t a = {0, 0, 19, 7};
    lv_draw_label(&layer_, &d, &a);
    render();
    expect_text(reader(), "Hi", 0, 0, 170, 20, 8);
}

TEST_F(GlyphTest, CentredTextAndLetterSpace) {
    make(30, 8, LV_COLOR_FORMAT_RGB888);
    lv_draw_label_dsc_t d;
    lv_draw_label_dsc_init(&d);
    d.font = &lv_font_test;
    d.color = lv_color_white();
    d.text = "AB";
    d.letter_space = 2;
    d.align = LV_TEXT_ALIGN_CENTER;
    lv_area_t a = {0, 0, 29, 7};
    lv_draw_label(&layer_, &d, &a);
    render();
    // Width 5 + 2 + 4 = 11, centred in 30: starts at 9; B at 9 + 5 + 2.
    EXPECT_EQ(px(9, 1), 0xFFFFFFu);
    EXPECT_EQ(px(8, 1), 0u);
    EXPECT_EQ(px(16, 1), 0xFFFFFFu);
    EXPECT_EQ(px(15, 1), 0u);
}

TEST_F(GlyphTest, MissingGlyphDrawsAPlaceholderFrame) {
    make(10, 8, LV_COLOR_FORMAT_RGB888);
    lv_draw_label_dsc_t d;
    lv_draw_label_dsc_init(&d);
    d.font = &lv_font_test;
    d.color = lv_color_white();
    d.text = "\xC3\xA9"; // U+00E9
    lv_area_t a = {0, 0, 9, 7};
    // The test font has no glyph for this code point, so a placeholder is drawn in its place.
    lv_draw_label(&layer_, &d, &a);
    render();
    EXPECT_EQ(px(0, 0), 0xFFFFFFu); // a 4 x 8 frame
    EXPECT_EQ(px(3, 7), 0xFFFFFFu);
    // A pixel inside the frame must stay dark.
    EXPECT_EQ(px(1, 3), 0u);
}

TEST_F(DrawTest, ImageRecolourAndOpacity) {
    make(4, 2, LV_COLOR_FORMAT_RGB888);
    static const uint8_t px_data[] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00}; // red, green (BGR)
    lv_image_dsc_t img;
    memset(&img, 0, sizeof(img));
    img.header.magic = LV_IMAGE_HEADER_MAGIC;
    img.header.cf = LV_COLOR_FORMAT_RGB888;
    img.header.w = 2;
    img.header.h = 1;
    img.header.stride = 6;
    img.data = px_data;
    img.data_size = sizeof(px_data);

    lv_draw_image_dsc_t d;
    lv_draw_image_dsc_init(&d);
    d.src = &img;
    lv_area_t a = {0, 0, 1, 0};
    // The three draws share d, which is changed after each call; each draw is expected to keep the
    // settings it had when it was queued.
    lv_draw_image(&layer_, &d, &a);
    d.recolor = lv_color_hex(0x0000FF);
    // A full recolour replaces both source pixels with blue.
    d.recolor_opa = LV_OPA_COVER;
    lv_area_t b = {2, 0, 3, 0};
    lv_draw_image(&layer_, &d, &b);
    d.recolor_opa = LV_OPA_TRANSP;
    // Opacity 127 over black gives red (255*127) >> 8 = 126 = 0x7E.
    d.opa = 127;
    lv_area_t c = {0, 1, 1, 1};
    lv_draw_image(&layer_, &d, &c);
    render();
    EXPECT_EQ(px(0, 0), 0xFF0000u);
    EXPECT_EQ(px(1, 0), 0x00FF00u);
    EXPECT_EQ(px(2, 0), 0x0000FFu);
    EXPECT_EQ(px(3, 0), 0x0000FFu);
    EXPECT_EQ(px(0, 1), 0x7E0000u);
}

TEST_F(DrawTest, AlphaOnlyImageTakesTheRecolourColour) {
    make(8, 1, LV_COLOR_FORMAT_L8);
    static const uint8_t a1[] = {0xA0}; // 1010 0000
    lv_image_dsc_t img;
    memset(&img, 0, sizeof(img));
    img.header.magic = LV_IMAGE_HEADER_MAGIC;
    // An A1 source uses one bit per pixel, so 4 pixels fit in one byte. Set bits take the recolour
    // colour even though recolor_opa is left at its default.
    img.header.cf = LV_COLOR_FORMAT_A1;
    img.header.w = 4;
    img.header.h = 1;
    img.header.stride = 1;
    img.data = a1;
    img.data_size = 1;
    lv_draw_image_dsc_t d;
    lv_draw_image_dsc_init(&d);
    d.src = &img;
    d.recolor = lv_color_hex(0xAAAAAA);
    lv_area_t a = {0, 0, 3, 0};
    lv_draw_image(&layer_, &d, &a);
    render();
    // Each pixel reads 170 (0xAA) where its bit is 1 and 0 where its bit is 0.
    EXPECT_EQ(px(0, 0), 170u);
    EXPECT_EQ(px(1, 0), 0u);
    EXPECT_EQ(px(2, 0), 170u);
    EXPECT_EQ(px(3, 0), 0u);
}

TEST_F(DrawTest, DrawBufferStrideAndClear) {
    // 72 pixels at 3 bytes each give 216. L8 uses one byte per pixel. Nine A1 pixels need 9 bits,
    // rounded up to 2 bytes.
    EXPECT_EQ(lv_draw_buf_width_to_stride(72, LV_COLOR_FORMAT_RGB888), 216u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(160, LV_COLOR_FORMAT_L8), 160u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(9, LV_COLOR_FORMAT_A1), 2u);
    make(4, 4, LV_COLOR_FORMAT_RGB888);
    rect({0, 0, 3, 3}, 0xFFFFFF);
    render();
    lv_area_t a = {2, 2, 10, 10}; // clipped to the buffer
    // Clears only the overlap x 2..3, y 2..3; (3,1) lies above it and keeps its white.
    lv_draw_buf_clear(buf_, &a);
    EXPECT_EQ(px(1, 1), 0xFFFFFFu);
    EXPECT_EQ(px(2, 2), 0u);
    EXPECT_EQ(px(3, 3), 0u);
    EXPECT_EQ(px(3, 1), 0xFFFFFFu);
}

} // namespace
