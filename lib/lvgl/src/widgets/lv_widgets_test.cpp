// Label, canvas, image and bar, drawn through a display.
#include "lv_test_fixture.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

class WidgetTest : public LvglTest {
protected:
    LvTestDisplay& front() {
        auto& d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        black_screen(d.disp);
        return d;
    }
};

/* ---- Label ---- */
TEST_F(WidgetTest, ContentSizedLabelTakesItsTextsSize) {
    front();
    lv_obj_t* l = lv_label_create(lv_screen_active());
    lv_label_set_text(l, "AB CD");
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_width(l), 22);
    EXPECT_EQ(lv_obj_get_height(l), 8);
    lv_label_set_text_fmt(l, "%d%%", 42);
    EXPECT_STREQ(lv_label_get_text(l), "42%");
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_width(l), 4 + 4 + 5);
}

struct LongModeCase {
    lv_label_long_mode_t mode;
    int32_t w;
    int32_t h;
    const char* shown; // NULL: the text itself
    int32_t height;    // of a content-high label
};

TEST_F(WidgetTest, LongModes) {
    front();
    const LongModeCase cases[] = {
        {LV_LABEL_LONG_WRAP, 20, LV_SIZE_CONTENT, nullptr, 16}, // "AB CD" wraps to two lines
        {LV_LABEL_LONG_DOT, 20, 8, "AB ...", 8},                // the kept space stays before the dots
        {LV_LABEL_LONG_CLIP, 20, 8, nullptr, 8},
        {LV_LABEL_LONG_SCROLL, 20, LV_SIZE_CONTENT, nullptr, 8}, // one line, clipped
    };
    for(const auto& c : cases) {
        lv_obj_t* l = lv_label_create(lv_screen_active());
        lv_label_set_long_mode(l, c.mode);
        lv_obj_set_size(l, c.w, c.h);
        lv_label_set_text(l, "AB CDEF");
        lv_obj_update_layout(l);
        EXPECT_EQ(lv_obj_get_height(l), c.height) << "mode " << c.mode;
        lv_label_t* label = (lv_label_t*)l;
        if(c.shown) {
            ASSERT_NE(label->dot_text, nullptr);
            EXPECT_STREQ(label->dot_text, c.shown);
        } else {
            EXPECT_EQ(label->dot_text, nullptr) << "mode " << c.mode;
        }
        lv_obj_delete(l);
    }
}

TEST_F(WidgetTest, StaticTextIsShownWithoutCopying) {
    auto& d = front();
    lv_obj_t* l = lv_label_create(lv_screen_active());
    static char text[] = "A";
    lv_label_set_text_static(l, text);
    EXPECT_EQ(lv_label_get_text(l), text);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    d.refresh();
    EXPECT_EQ(d.px(0, 1), 0xFFFFFFu);
    // The same buffer with new content: set it again to re-show.
    text[0] = '.';
    lv_label_set_text_static(l, text);
    d.refresh();
    EXPECT_EQ(d.px(0, 1), 0u);
    EXPECT_EQ(d.px(0, 5), 0xFFFFFFu); // '.' sits on the base line
    // A copied text outlives the caller's buffer.
    std::string tmp = "AB";
    lv_label_set_text(l, tmp.c_str());
    tmp = "zz";
    EXPECT_STREQ(lv_label_get_text(l), "AB");
}

TEST_F(WidgetTest, LabelPixelsInTheDisplay) {
    auto& d = front();
    lv_obj_t* l = lv_label_create(lv_screen_active());
    lv_obj_set_pos(l, 3, 4);
    lv_obj_set_style_text_color(l, lv_color_hex(0x666666), 0);
    lv_label_set_text(l, "Hg");
    d.refresh();
    int pen = 3;
    for(char c : std::string("Hg")) {
        LvTestGlyph g = lv_test_glyph((uint8_t)c);
        int top = 4 + (kLvTestLineHeight - kLvTestBaseLine) - g.h - g.ofs_y;
        for(int y = 0; y < g.h; y++) {
            for(int x = 0; x < g.w; x++) {
                EXPECT_EQ(d.px(pen + x, top + y), lv_test_glyph_pixel((uint8_t)c, x, y) ? 0x666666u : 0u)
                    << c << " " << x << "," << y;
            }
        }
        pen += g.adv;
    }
}

/* ---- Canvas, used like the updater's progress bar ---- */
class CanvasTest : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        disp_ = &front();
        canvas_ = lv_canvas_create(lv_screen_active());
        buf_ = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0);
        lv_canvas_set_draw_buf(canvas_, buf_);
        lv_canvas_fill_bg(canvas_, lv_color_black(), LV_OPA_COVER);
    }

    void TearDown() override {
        lv_obj_delete(canvas_);
        lv_draw_buf_destroy(buf_);
        WidgetTest::TearDown();
    }

    void rect(lv_layer_t* layer, int32_t x, int32_t y, int32_t w, int32_t h, bool fill, uint32_t color) {
        lv_draw_rect_dsc_t d;
        memset(&d, 0, sizeof(d)); // radius 0, no outline
        d.border_color = lv_color_hex(color);
        d.border_width = 1;
        d.border_opa = LV_OPA_COVER;
        d.border_side = LV_BORDER_SIDE_FULL;
        if(fill) {
            d.bg_color = lv_color_hex(color);
            d.bg_opa = LV_OPA_COVER;
        }
        lv_area_t a = {x, y, x + w - 1, y + h - 1};
        lv_draw_rect(layer, &d, &a);
    }

    uint32_t cpx(int x, int y) {
        lv_color32_t c = lv_canvas_get_px(canvas_, x, y);
        return ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
    }

    LvTestDisplay* disp_ = nullptr;
    lv_obj_t* canvas_ = nullptr;
    lv_draw_buf_t* buf_ = nullptr;
};

TEST_F(CanvasTest, FilledRectanglesMakeTheChamferedBar) {
    lv_layer_t layer;
    lv_canvas_init_layer(canvas_, &layer);
    // 5 %: w = 3 -> 1 x 8 at (2, 7) and 3 x 6 at (1, 8).
    rect(&layer, 2, 7, 1, 8, true, 0x008C14);
    rect(&layer, 1, 8, 3, 6, true, 0x008C14);
    EXPECT_NE(layer.draw_task_head, nullptr);
    lv_canvas_finish_layer(canvas_, &layer);
    EXPECT_EQ(layer.draw_task_head, nullptr);
    EXPECT_EQ(cpx(2, 7), 0x008C14u);
    EXPECT_EQ(cpx(1, 7), 0u); // chamfered corner
    EXPECT_EQ(cpx(3, 7), 0u);
    EXPECT_EQ(cpx(1, 8), 0x008C14u);
    EXPECT_EQ(cpx(3, 13), 0x008C14u);
    EXPECT_EQ(cpx(1, 14), 0u);
    EXPECT_EQ(cpx(2, 14), 0x008C14u);
}

TEST_F(CanvasTest, TwoPixelWideFilledRectangleIsSolid) {
    lv_layer_t layer;
    lv_canvas_init_layer(canvas_, &layer);
    rect(&layer, 1, 7, 2, 8, true, 0x8C000A);
    lv_canvas_finish_layer(canvas_, &layer);
    for(int y = 7; y < 15; y++) {
        for(int x = 1; x < 3; x++) EXPECT_EQ(cpx(x, y), 0x8C000Au) << x << "," << y;
    }
    EXPECT_EQ(cpx(3, 7), 0u);
}

TEST_F(CanvasTest, UnfilledRectangleDrawsOnlyTheBorder) {
    lv_layer_t layer;
    lv_canvas_init_layer(canvas_, &layer);
    rect(&layer, 0, 0, 4, 4, false, 0xFFFFFF);
    rect(&layer, 10, 0, 0, 8, true, 0xFFFFFF); // zero width: nothing
    lv_canvas_finish_layer(canvas_, &layer);
    EXPECT_EQ(cpx(0, 0), 0xFFFFFFu);
    EXPECT_EQ(cpx(3, 3), 0xFFFFFFu);
    EXPECT_EQ(cpx(1, 1), 0u);
    for(int y = 0; y < 8; y++) EXPECT_EQ(cpx(10, y), 0u);
}

TEST_F(CanvasTest, TextOffsetDoublesTheStart) {
    lv_layer_t layer;
    lv_canvas_init_layer(canvas_, &layer);
    lv_draw_label_dsc_t d;
    memset(&d, 0, sizeof(d));
    d.text = "5%";
    d.text_length = 2;
    d.font = &lv_font_test;
    d.color = lv_color_white();
    d.opa = LV_OPA_COVER;
    d.ofs_x = 16;
    lv_area_t a = {16, 0, 71, 15};
    lv_draw_label(&layer, &d, &a);
    lv_canvas_finish_layer(canvas_, &layer);
    EXPECT_EQ(cpx(32, 1), 0xFFFFFFu); // '5' starts at column 32, its top row is row 1
    EXPECT_EQ(cpx(31, 1), 0u);
    EXPECT_EQ(cpx(16, 1), 0u);
}

TEST_F(CanvasTest, FinishedCanvasShowsOnTheDisplayAndEmptyLayerChangesNothing) {
    disp_->refresh();
    lv_layer_t layer;
    lv_canvas_init_layer(canvas_, &layer);
    rect(&layer, 5, 5, 2, 2, true, 0x00FF00);
    lv_canvas_finish_layer(canvas_, &layer);
    ASSERT_EQ(disp_->refresh(), 1u);
    EXPECT_EQ(disp_->px(5, 5), 0x00FF00u);
    EXPECT_EQ(disp_->px(4, 5), 0u);

    lv_layer_t empty;
    lv_canvas_init_layer(canvas_, &empty);
    lv_canvas_finish_layer(canvas_, &empty); // nothing queued: no invalidation either
    EXPECT_EQ(disp_->refresh(), 0u);
    lv_obj_invalidate(canvas_);
    EXPECT_EQ(disp_->refresh(), 1u);
}

TEST_F(CanvasTest, ClearAndPixelAccess) {
    lv_canvas_fill_bg(canvas_, lv_color_hex(0x102030), LV_OPA_COVER);
    EXPECT_EQ(cpx(71, 15), 0x102030u);
    lv_obj_update_layout(canvas_);
    lv_area_t coords;
    lv_obj_get_coords(canvas_, &coords);
    lv_draw_buf_clear(lv_canvas_get_draw_buf(canvas_), &coords); // at (0, 0): the whole buffer
    EXPECT_EQ(cpx(0, 0), 0u);
    EXPECT_EQ(cpx(71, 15), 0u);
    lv_canvas_set_px(canvas_, 3, 4, lv_color_hex(0xFF00FF), LV_OPA_COVER);
    EXPECT_EQ(cpx(3, 4), 0xFF00FFu);
    EXPECT_EQ(lv_obj_get_width(canvas_), 72); // the canvas is content-sized to its buffer
    EXPECT_EQ(lv_obj_get_height(canvas_), 16);
}

TEST_F(WidgetTest, CanvasOnCallerPixelsInL8) {
    auto& d = make_display(160, 80, LV_COLOR_FORMAT_L8);
    black_screen(d.disp);
    static uint8_t pixels[8 * 4];
    memset(pixels, 0, sizeof(pixels));
    lv_obj_t* c = lv_canvas_create(lv_display_get_screen_active(d.disp));
    lv_canvas_set_buffer(c, pixels, 8, 4, LV_COLOR_FORMAT_L8);
    lv_canvas_fill_bg(c, lv_color_hex(0x444444), LV_OPA_COVER);
    EXPECT_EQ(pixels[0], 68);
    lv_obj_set_pos(c, 10, 10);
    d.refresh();
    EXPECT_EQ(d.px(10, 10), 68u);
    EXPECT_EQ(d.px(17, 13), 68u);
    EXPECT_EQ(d.px(18, 13), 0u);
}

/* ---- Image and bar ---- */
TEST_F(WidgetTest, ImageWithRecolourAndOpacityStyles) {
    auto& d = front();
    static const uint8_t px[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static lv_image_dsc_t img;
    memset(&img, 0, sizeof(img));
    img.header.magic = LV_IMAGE_HEADER_MAGIC;
    img.header.cf = LV_COLOR_FORMAT_RGB888;
    img.header.w = 2;
    img.header.h = 2;
    img.header.stride = 6;
    img.data = px;
    img.data_size = sizeof(px);
    lv_obj_t* i = lv_image_create(lv_screen_active());
    lv_image_set_src(i, &img);
    lv_obj_set_style_image_recolor(i, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_image_recolor_opa(i, LV_OPA_COVER, 0);
    d.refresh();
    EXPECT_EQ(lv_obj_get_width(i), 2);
    EXPECT_EQ(d.px(1, 1), 0xFF0000u);
    lv_obj_set_style_image_opa(i, LV_OPA_TRANSP, 0);
    d.refresh();
    EXPECT_EQ(d.px(1, 1), 0u);
}

TEST_F(WidgetTest, ImageFromAFile) {
    auto& d = front();
    // An LVGL binary image: the 12-byte header, then the pixels.
    static std::string file;
    lv_image_header_t h;
    memset(&h, 0, sizeof(h));
    h.magic = LV_IMAGE_HEADER_MAGIC;
    h.cf = LV_COLOR_FORMAT_L8;
    h.w = 2;
    h.h = 1;
    h.stride = 2;
    file.assign((const char*)&h, sizeof(h));
    file += std::string("\x80\xFF", 2);
    static size_t pos;
    static lv_fs_drv_t drv;
    lv_fs_drv_init(&drv);
    drv.letter = 'C';
    drv.open_cb = [](lv_fs_drv_t*, const char* path, lv_fs_mode_t) -> void* {
        pos = 0;
        return std::string(path) == "/img.bin" ? (void*)&file : nullptr;
    };
    drv.close_cb = [](lv_fs_drv_t*, void*) { return LV_FS_RES_OK; };
    drv.read_cb = [](lv_fs_drv_t*, void*, void* buf, uint32_t btr, uint32_t* br) {
        uint32_t n = (uint32_t)std::min<size_t>(btr, file.size() - pos);
        memcpy(buf, file.data() + pos, n);
        pos += n;
        *br = n;
        return LV_FS_RES_OK;
    };
    lv_fs_drv_register(&drv);
    lv_obj_t* i = lv_image_create(lv_screen_active());
    lv_image_set_src(i, "C:/img.bin");
    d.refresh();
    EXPECT_EQ(lv_image_src_get_type("C:/img.bin"), LV_IMAGE_SRC_FILE);
    EXPECT_EQ(d.px(0, 0), 0x808080u);
    EXPECT_EQ(d.px(1, 0), 0xFFFFFFu);
    lv_obj_t* missing = lv_image_create(lv_screen_active());
    lv_image_set_src(missing, "C:/none.bin"); // logged and shown empty
    lv_obj_update_layout(missing);
    EXPECT_EQ(lv_obj_get_width(missing), 0);
}

struct BarCase {
    int32_t value;
    int32_t x2; // last indicator column, -1: none
};

TEST_F(WidgetTest, BarIndicatorFollowsTheValue) {
    auto& d = front();
    lv_obj_t* bar = lv_bar_create(lv_screen_active());
    lv_obj_set_size(bar, 50, 4);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
    const BarCase cases[] = {{0, -1}, {1, -1}, {2, 0}, {50, 24}, {100, 49}, {150, 49}};
    for(const auto& c : cases) {
        lv_bar_set_value(bar, c.value, LV_ANIM_OFF);
        d.refresh();
        for(int x = 0; x < 50; x++) {
            EXPECT_EQ(d.px(x, 2), x <= c.x2 ? 0xFFFFFFu : 0u) << "value " << c.value << " x " << x;
        }
    }
    EXPECT_EQ(lv_bar_get_value(bar), 100);
}

/* ---- Threads ---- */
TEST_F(WidgetTest, ChangesUnderTheLockWhileTheTimerHandlerRenders) {
    auto& d = front();
    static uint32_t now;
    now = 0;
    lv_tick_set_cb([] { return now; });
    lv_obj_t* l = lv_label_create(lv_screen_active());
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for(int i = 0; i < 200; i++) {
            lv_lock();
            lv_label_set_text_fmt(l, "%d%%", i % 100);
            lv_unlock();
        }
        done = true;
    });
    while(!done) {
        now += 16;
        lv_timer_handler();
    }
    worker.join();
    now += 16;
    lv_timer_handler();
    EXPECT_STREQ(lv_label_get_text(l), "99%");
    EXPECT_FALSE(d.flushes.empty());
    EXPECT_EQ(d.px(0, 1), 0xFFFFFFu); // '9' drawn
}

} // namespace
