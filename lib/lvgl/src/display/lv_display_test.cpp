// The refresh path: invalidation, direct-mode rendering, flushes and flush_ready.
#include "lv_test_fixture.h"

#include <cstring>

namespace {

using DisplayTest = LvglTest;

TEST_F(DisplayTest, FirstRefreshRendersAndFlushesTheWholeScreen) {
    auto& d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    black_screen(d.disp);
    lv_obj_t* box = lv_obj_create(lv_screen_active());
    lv_obj_remove_style_all(box);
    lv_obj_set_pos(box, 2, 3);
    lv_obj_set_size(box, 4, 5);
    lv_obj_set_style_bg_color(box, lv_color_hex(0x123456), 0);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);

    ASSERT_EQ(d.refresh(), 1u);
    const auto& f = d.flushes[0];
    EXPECT_EQ(f.area.x1, 0);
    EXPECT_EQ(f.area.y1, 0);
    EXPECT_EQ(f.area.x2, 71);
    EXPECT_EQ(f.area.y2, 15);
    EXPECT_EQ(f.px_map, d.buf.data()); // direct mode hands over the whole frame buffer
    EXPECT_TRUE(f.last);
    EXPECT_EQ(d.px(2, 3), 0x123456u);
    EXPECT_EQ(d.px(5, 7), 0x123456u);
    EXPECT_EQ(d.px(6, 7), 0u);
    EXPECT_EQ(d.px(1, 3), 0u);
    // RGB888 is stored blue, green, red.
    const uint8_t* p = d.buf.data() + 3 * d.stride() + 2 * 3;
    EXPECT_EQ(p[0], 0x56);
    EXPECT_EQ(p[1], 0x34);
    EXPECT_EQ(p[2], 0x12);
}

TEST_F(DisplayTest, NothingInvalidatedMeansNoFlush) {
    auto& d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    black_screen(d.disp);
    d.refresh();
    EXPECT_EQ(d.refresh(), 0u);
}

TEST_F(DisplayTest, SeparateAreasFlushTheWholeFrameOncePerArea) {
    auto& d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    black_screen(d.disp);
    lv_obj_t* a = lv_obj_create(lv_screen_active());
    lv_obj_t* b = lv_obj_create(lv_screen_active());
    for(lv_obj_t* o : {a, b}) {
        lv_obj_remove_style_all(o);
        lv_obj_set_size(o, 3, 3);
        lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    }
    lv_obj_set_pos(a, 0, 0);
    lv_obj_set_pos(b, 60, 10);
    d.refresh();
    d.flushes.clear();

    lv_obj_set_style_bg_color(a, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_bg_color(b, lv_color_hex(0x00FF00), 0);
    ASSERT_EQ(d.refresh(), 2u);
    EXPECT_EQ(d.flushes[0].area.x1, 0);
    EXPECT_EQ(d.flushes[0].area.x2, 2);
    EXPECT_EQ(d.flushes[1].area.x1, 60);
    EXPECT_FALSE(d.flushes[0].last);
    EXPECT_TRUE(d.flushes[1].last);
    // Each flush gets the display's own buffer; after the last one it holds the whole picture.
    EXPECT_EQ(d.flushes[1].px_map, d.buf.data());
    EXPECT_EQ(d.px(1, 1), 0xFF0000u);
    EXPECT_EQ(d.px(61, 11), 0x00FF00u);
}

TEST_F(DisplayTest, OverlappingAreasAreJoinedWhenThatIsSmaller) {
    auto& d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    black_screen(d.disp);
    d.refresh();
    d.flushes.clear();
    lv_area_t a1 = {0, 0, 9, 9};
    lv_area_t a2 = {2, 2, 11, 11};  // union 144 px < 100 + 100: joined
    lv_area_t a3 = {40, 0, 49, 9};  // union with a1 would be 500 px > 200: separate
    lv_area_t a4 = {45, 5, 54, 14}; // union with a3 225 px > 200: separate as well
    lv_inv_area(d.disp, &a1);
    lv_inv_area(d.disp, &a2);
    lv_inv_area(d.disp, &a3);
    lv_inv_area(d.disp, &a4);
    ASSERT_EQ(d.refresh(), 3u);
    EXPECT_EQ(d.flushes[0].area.x1, 0);
    EXPECT_EQ(d.flushes[0].area.x2, 11);
    EXPECT_EQ(d.flushes[0].area.y2, 11);
    EXPECT_EQ(d.flushes[1].area.x1, 40);
    EXPECT_EQ(d.flushes[2].area.x1, 45);
}

TEST_F(DisplayTest, TooManyAreasBecomeTheWholeScreen) {
    auto& d = make_display(160, 80, LV_COLOR_FORMAT_L8);
    black_screen(d.disp);
    d.refresh();
    d.flushes.clear();
    for(int i = 0; i < LV_INV_BUF_SIZE + 1; i++) {
        lv_area_t a = {i * 4, 0, i * 4 + 1, 1};
        lv_inv_area(d.disp, &a);
    }
    ASSERT_EQ(d.refresh(), 1u);
    EXPECT_EQ(lv_area_get_width(&d.flushes[0].area), 160);
    EXPECT_EQ(lv_area_get_height(&d.flushes[0].area), 80);
}

TEST_F(DisplayTest, RefreshTimerRunsEvery16msFromTheTimerHandler) {
    uint32_t now = 0;
    static uint32_t* tick;
    tick = &now;
    lv_tick_set_cb([] { return *tick; });
    auto& d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    black_screen(d.disp);
    EXPECT_EQ(lv_display_get_refr_timer(d.disp)->period, (uint32_t)LV_DEF_REFR_PERIOD);
    now = 10;
    lv_timer_handler();
    EXPECT_EQ(d.flushes.size(), 0u);
    now = 16;
    lv_timer_handler();
    EXPECT_EQ(d.flushes.size(), 1u);
    lv_obj_invalidate(lv_screen_active());
    now = 20;
    lv_timer_periodic_handler();
    EXPECT_EQ(d.flushes.size(), 1u);
    now = 32;
    lv_timer_periodic_handler();
    EXPECT_EQ(d.flushes.size(), 2u);
}

TEST_F(DisplayTest, FlushReadyFromAnotherPlaceEndsTheWait) {
    // A flush callback that finishes later: the library calls the wait callback until then.
    auto& d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    black_screen(d.disp);
    static int waits;
    waits = 0;
    lv_display_set_flush_cb(d.disp, [](lv_display_t*, const lv_area_t*, uint8_t*) {});
    lv_display_set_flush_wait_cb(d.disp, [](lv_display_t* disp) {
        if(++waits == 3) lv_display_flush_ready(disp);
    });
    lv_refr_now(d.disp);
    EXPECT_EQ(waits, 3);
}

TEST_F(DisplayTest, L8StoresTheColoursBrightness) {
    auto& d = make_display(160, 80, LV_COLOR_FORMAT_L8);
    black_screen(d.disp);
    struct Case {
        uint32_t rgb;
        uint8_t l8;
    };
    // (77 R + 151 G + 28 B) >> 8
    const Case cases[] = {{0xFFFFFF, 255}, {0xAAAAAA, 170}, {0x444444, 68}, {0xFF0000, 76}, {0x00FF00, 150},
        {0x0000FF, 27}, {0x104224, 47}};
    int x = 0;
    for(const auto& c : cases) {
        lv_obj_t* o = lv_obj_create(lv_screen_active());
        lv_obj_remove_style_all(o);
        lv_obj_set_pos(o, x, 0);
        lv_obj_set_size(o, 2, 2);
        lv_obj_set_style_bg_color(o, lv_color_hex(c.rgb), 0);
        lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
        x += 2;
    }
    d.refresh();
    x = 0;
    for(const auto& c : cases) {
        EXPECT_EQ(d.px(x, 0), c.l8) << std::hex << c.rgb;
        x += 2;
    }
}

TEST_F(DisplayTest, ThemeAppliedToTheFreshActiveScreen) {
    auto& d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    static lv_style_t screen_style;
    lv_style_init(&screen_style);
    lv_style_set_bg_opa(&screen_style, LV_OPA_COVER);
    lv_style_set_bg_color(&screen_style, lv_color_hex(0x0000FF));
    static lv_theme_t th;
    memset(&th, 0, sizeof(th));
    th.apply_cb = [](lv_theme_t*, lv_obj_t* obj) {
        if(lv_obj_get_parent(obj) == nullptr) lv_obj_add_style(obj, &screen_style, 0);
    };
    lv_display_set_theme(d.disp, &th);
    d.refresh();
    EXPECT_EQ(d.px(0, 0), 0x0000FFu);
    // The layers above the screen stay transparent.
    EXPECT_EQ(lv_obj_get_style_bg_opa(lv_layer_top(), 0), LV_OPA_TRANSP);
    lv_style_reset(&screen_style);
}

TEST_F(DisplayTest, TwoDisplaysKeepTheirOwnScreens) {
    auto& front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    auto& back = make_display(160, 80, LV_COLOR_FORMAT_L8);
    EXPECT_EQ(lv_display_get_default(), front.disp);
    lv_obj_t* back_scr = lv_display_get_screen_active(back.disp);
    EXPECT_EQ(lv_obj_get_display(back_scr), back.disp);
    lv_obj_t* o = lv_obj_create(back_scr);
    EXPECT_EQ(lv_obj_get_display(o), back.disp);
    EXPECT_EQ(lv_obj_get_width(back_scr), 160);
}

TEST_F(DisplayTest, DeletedObjectIsRedrawnAway) {
    auto& d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    black_screen(d.disp);
    lv_obj_t* o = lv_obj_create(lv_screen_active());
    lv_obj_remove_style_all(o);
    lv_obj_set_size(o, 5, 5);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(o, lv_color_white(), 0);
    d.refresh();
    EXPECT_EQ(d.px(2, 2), 0xFFFFFFu);
    lv_obj_delete(o);
    EXPECT_EQ(d.refresh(), 1u);
    EXPECT_EQ(d.px(2, 2), 0u);
}

TEST_F(DisplayTest, InitCreatesTheDrawThreadAtHighPriority) {
    EXPECT_STREQ(lv_test_os_last_thread_name(), "swdraw");
    EXPECT_EQ(lv_test_os_last_thread_prio(), LV_THREAD_PRIO_HIGH);
}

} // namespace

namespace {

lv_obj_t* solid(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_remove_style_all(o);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    return o;
}

TEST_F(DisplayTest, LayersDrawInOrderAndChildrenAreClippedToTheirParent) {
    auto& d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    black_screen(d.disp);
    solid(lv_layer_top(), 0, 0, 4, 4, 0x0000FF);
    solid(lv_screen_active(), 0, 0, 8, 8, 0x00FF00);
    solid(lv_layer_sys(), 2, 2, 4, 4, 0xFF0000);
    lv_obj_t* parent = solid(lv_screen_active(), 20, 0, 10, 10, 0x111111);
    lv_obj_t* child = solid(parent, 5, 5, 20, 20, 0x222222); // sticks out of its parent
    d.refresh();
    EXPECT_EQ(d.px(0, 0), 0x0000FFu); // top layer over the screen
    EXPECT_EQ(d.px(3, 3), 0xFF0000u); // system layer over the top layer
    EXPECT_EQ(d.px(7, 7), 0x00FF00u);
    EXPECT_EQ(d.px(29, 9), 0x222222u);
    EXPECT_EQ(d.px(30, 9), 0u); // clipped at the parent's edge
    EXPECT_EQ(d.px(29, 10), 0u);
    lv_obj_add_flag(parent, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    lv_obj_invalidate(child);
    d.refresh();
    EXPECT_EQ(d.px(30, 9), 0x222222u);
    // Hiding removes the object and its children from the picture.
    lv_obj_add_flag(parent, LV_OBJ_FLAG_HIDDEN);
    d.refresh();
    EXPECT_EQ(d.px(25, 5), 0u);
    EXPECT_FALSE(lv_obj_is_visible(child));
}

TEST_F(DisplayTest, OpacityMultipliesDownTheTree) {
    auto& d = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    black_screen(d.disp);
    lv_obj_t* parent = solid(lv_screen_active(), 0, 0, 10, 10, 0x000000);
    lv_obj_set_style_bg_opa(parent, LV_OPA_TRANSP, 0);
    lv_obj_set_style_opa(parent, 128, 0);
    solid(parent, 0, 0, 4, 4, 0xFFFFFF);
    d.refresh();
    // opa 255 * 128 >> 8 = 127; bg_opa 255 * 127 >> 8 = 126; blend 255 * 126 >> 8 = 125.
    EXPECT_EQ(d.px(1, 1), 0x7D7D7Du);
}

TEST_F(DisplayTest, PartialModeRendersInBands) {
    // A buffer of 4 rows: the 16-row screen arrives in 4 flushes of 72 x 4.
    std::vector<uint8_t> band(72 * 3 * 4);
    static std::vector<lv_area_t> areas;
    areas.clear();
    lv_display_t* disp = lv_display_create(72, 16);
    lv_display_set_flush_cb(disp, [](lv_display_t* dsp, const lv_area_t* a, uint8_t*) {
        areas.push_back(*a);
        lv_display_flush_ready(dsp);
    });
    lv_display_set_buffers(disp, band.data(), nullptr, (uint32_t)band.size(), LV_DISPLAY_RENDER_MODE_PARTIAL);
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(scr, lv_color_hex(0x010203), 0);
    lv_refr_now(disp);
    ASSERT_EQ(areas.size(), 4u);
    EXPECT_EQ(areas[3].y1, 12);
    EXPECT_EQ(areas[3].y2, 15);
    EXPECT_EQ(band[0], 0x03);
    EXPECT_EQ(band[2], 0x01);
}

} // namespace
