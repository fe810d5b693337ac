// Flex placement, content sizes and scrolling bounds.
#include "lv_test_fixture.h"

#include <vector>

namespace {

class FlexTest : public LvglTest {
protected:
    void SetUp() override {
        LvglTest::SetUp();
        disp_ = &make_display(160, 80, LV_COLOR_FORMAT_L8);
        black_screen(disp_->disp);
    }

    // A container without padding at the screen's top-left corner.
    lv_obj_t* container(int32_t w, int32_t h, lv_flex_flow_t flow) {
        lv_obj_t* c = lv_obj_create(lv_screen_active());
        lv_obj_remove_style_all(c);
        lv_obj_set_size(c, w, h);
        lv_obj_set_flex_flow(c, flow);
        return c;
    }

    lv_obj_t* item(lv_obj_t* parent, int32_t w, int32_t h) {
        lv_obj_t* o = lv_obj_create(parent);
        lv_obj_remove_style_all(o);
        lv_obj_set_size(o, w, h);
        return o;
    }

    LvTestDisplay* disp_ = nullptr;
};

struct PlaceCase {
    lv_flex_align_t main;
    lv_flex_align_t cross;
    lv_flex_align_t track;
    int32_t gap;
    std::vector<int32_t> x;
    std::vector<int32_t> y;
};

TEST_F(FlexTest, RowPlacement) {
    // Items 10x5, 20x8, 30x6 in a 100x20 row.
    const PlaceCase cases[] = {
        {LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0, {0, 10, 30}, {0, 0, 0}},
        {LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0, {40, 50, 70}, {0, 0, 0}},
        {LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0, {20, 30, 50}, {0, 0, 0}},
        {LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0, {0, 30, 70}, {0, 0, 0}},
        {LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0, {6, 29, 62}, {0, 0, 0}},
        {LV_FLEX_ALIGN_SPACE_EVENLY, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 0, {10, 30, 60}, {0, 0, 0}},
        {LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, 5, {0, 15, 40}, {0, 0, 0}},
        {LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, 0, {0, 10, 30}, {1, 0, 1}},
        {LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, 0, {0, 10, 30}, {3, 0, 2}},
        {LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, 0, {0, 10, 30}, {6, 6, 6}},
        {LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, 0, {0, 10, 30}, {12, 12, 12}},
    };
    for(const auto& c : cases) {
        lv_obj_t* cont = container(100, 20, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(cont, c.main, c.cross, c.track);
        lv_obj_set_style_pad_column(cont, c.gap, 0);
        lv_obj_t* items[] = {item(cont, 10, 5), item(cont, 20, 8), item(cont, 30, 6)};
        lv_obj_update_layout(cont);
        for(int i = 0; i < 3; i++) {
            EXPECT_EQ(items[i]->coords.x1, c.x[i]) << "main " << c.main << " item " << i;
            EXPECT_EQ(items[i]->coords.y1, c.y[i]) << "cross " << c.cross << " track " << c.track << " item " << i;
        }
        lv_obj_delete(cont);
    }
}

TEST_F(FlexTest, ColumnPlacementWithPaddingAndGap) {
    lv_obj_t* cont = container(20, 100, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_pos(cont, 7, 3);
    lv_obj_set_style_pad_all(cont, 2, 0);
    lv_obj_set_style_pad_row(cont, 4, 0);
    lv_obj_set_flex_align(cont, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_t* a = item(cont, 6, 10);
    lv_obj_t* b = item(cont, 16, 5);
    lv_obj_update_layout(cont);
    // Content starts at (9, 5); the track is 16 wide; a is centred in it.
    EXPECT_EQ(a->coords.x1, 9 + 5);
    EXPECT_EQ(a->coords.y1, 5);
    EXPECT_EQ(b->coords.x1, 9);
    EXPECT_EQ(b->coords.y1, 5 + 10 + 4);
}

TEST_F(FlexTest, GrowSharesTheFreeSpace) {
    lv_obj_t* cont = container(100, 10, LV_FLEX_FLOW_ROW);
    lv_obj_t* fixed = item(cont, 10, 10);
    lv_obj_t* g1 = item(cont, 5, 10);
    lv_obj_t* g2 = item(cont, 5, 10);
    lv_obj_set_flex_grow(g1, 1);
    lv_obj_set_flex_grow(g2, 2);
    lv_obj_update_layout(cont);
    EXPECT_EQ(fixed->coords.x1, 0);
    EXPECT_EQ(g1->coords.x1, 10);
    EXPECT_EQ(lv_obj_get_width(g1), 30);
    EXPECT_EQ(g2->coords.x1, 40);
    EXPECT_EQ(lv_obj_get_width(g2), 60);
    // A maximum width caps an item; the rest goes to the others.
    lv_obj_set_style_max_width(g2, 20, 0);
    lv_obj_update_layout(cont);
    EXPECT_EQ(lv_obj_get_width(g2), 20);
    EXPECT_EQ(lv_obj_get_width(g1), 70);
}

TEST_F(FlexTest, WrapStartsNewTracks) {
    lv_obj_t* cont = container(50, 40, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_row(cont, 2, 0);
    lv_obj_t* a = item(cont, 20, 5);
    lv_obj_t* b = item(cont, 20, 7);
    lv_obj_t* c = item(cont, 20, 5);
    lv_obj_t* d = item(cont, 20, 5);
    lv_obj_add_flag(d, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK);
    lv_obj_update_layout(cont);
    EXPECT_EQ(a->coords.y1, 0);
    EXPECT_EQ(b->coords.x1, 20);
    EXPECT_EQ(c->coords.x1, 0);
    EXPECT_EQ(c->coords.y1, 7 + 2);
    EXPECT_EQ(d->coords.x1, 0);
    EXPECT_EQ(d->coords.y1, 7 + 2 + 5 + 2);
}

TEST_F(FlexTest, ReverseAndHiddenAndMargins) {
    lv_obj_t* cont = container(100, 10, LV_FLEX_FLOW_ROW_REVERSE);
    lv_obj_t* a = item(cont, 10, 10);
    lv_obj_t* hidden = item(cont, 50, 10);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    lv_obj_t* b = item(cont, 20, 10);
    lv_obj_update_layout(cont);
    EXPECT_EQ(b->coords.x1, 0); // the last child comes first
    EXPECT_EQ(a->coords.x1, 20);
    lv_obj_set_style_margin_left(a, 3, 0);
    lv_obj_set_style_margin_right(b, 2, 0);
    lv_obj_update_layout(cont);
    EXPECT_EQ(a->coords.x1, 20 + 2 + 3);
}

TEST_F(FlexTest, ContentSizedContainerWrapsItsItems) {
    lv_obj_t* cont = container(LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_all(cont, 1, 0);
    lv_obj_set_style_pad_column(cont, 3, 0);
    item(cont, 10, 4);
    item(cont, 12, 6);
    lv_obj_update_layout(cont);
    EXPECT_EQ(lv_obj_get_width(cont), 1 + 10 + 3 + 12 + 1);
    EXPECT_EQ(lv_obj_get_height(cont), 1 + 6 + 1);
}

TEST_F(FlexTest, PercentSizesFollowTheParentsContent) {
    lv_obj_t* cont = container(148, 80, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_left(cont, 8, 0);
    lv_obj_t* a = item(cont, lv_pct(100), 10);
    lv_obj_t* b = item(cont, lv_pct(50), lv_pct(25));
    lv_obj_update_layout(cont);
    EXPECT_EQ(lv_obj_get_width(a), 140);
    EXPECT_EQ(lv_obj_get_width(b), 70);
    EXPECT_EQ(lv_obj_get_height(b), 20);
    lv_obj_set_width(cont, 108);
    lv_obj_update_layout(cont);
    EXPECT_EQ(lv_obj_get_width(a), 100);
}

TEST_F(FlexTest, LabelsInAColumnWrapAtTheColumnsWidth) {
    // The updater's back screen: a column with two full-width labels.
    lv_obj_t* cont = container(148, 80, LV_FLEX_FLOW_COLUMN);
    lv_obj_t* l1 = lv_label_create(cont);
    lv_obj_t* l2 = lv_label_create(cont);
    lv_obj_set_width(l1, lv_pct(100));
    lv_obj_set_width(l2, lv_pct(100));
    lv_label_set_text(l1, "Error: Cannot open the update manifest file [1/1]");
    lv_label_set_text(l2, "Failed at 1%");
    lv_obj_update_layout(cont);
    lv_point_t size;
    lv_text_get_size(&size, lv_label_get_text(l1), &lv_font_test, 0, 0, 148, LV_TEXT_FLAG_NONE);
    EXPECT_GT(size.y, 8); // wraps
    EXPECT_EQ(lv_obj_get_height(l1), size.y);
    EXPECT_EQ(l2->coords.y1, l1->coords.y2 + 1);
    EXPECT_EQ(lv_obj_get_height(l2), 8);
    // A shorter text shrinks the label and moves the next one up.
    lv_label_set_text(l1, "Restarting...");
    lv_obj_update_layout(cont);
    EXPECT_EQ(lv_obj_get_height(l1), 8);
    EXPECT_EQ(l2->coords.y1, 8);
}

TEST_F(FlexTest, AlignAndTranslate) {
    lv_obj_t* p = lv_obj_create(lv_screen_active());
    lv_obj_remove_style_all(p);
    lv_obj_set_size(p, 100, 50);
    struct Case {
        lv_align_t align;
        int32_t x;
        int32_t y;
    } cases[] = {
        {LV_ALIGN_TOP_LEFT, 0, 0},
        {LV_ALIGN_TOP_MID, 45, 0},
        {LV_ALIGN_TOP_RIGHT, 90, 0},
        {LV_ALIGN_LEFT_MID, 0, 20},
        {LV_ALIGN_CENTER, 45, 20},
        {LV_ALIGN_RIGHT_MID, 90, 20},
        {LV_ALIGN_BOTTOM_LEFT, 0, 40},
        {LV_ALIGN_BOTTOM_MID, 45, 40},
        {LV_ALIGN_BOTTOM_RIGHT, 90, 40},
    };
    for(const auto& c : cases) {
        lv_obj_t* o = lv_obj_create(p);
        lv_obj_remove_style_all(o);
        lv_obj_set_size(o, 10, 10);
        lv_obj_align(o, c.align, 0, 0);
        lv_obj_update_layout(o);
        EXPECT_EQ(o->coords.x1, c.x) << c.align;
        EXPECT_EQ(o->coords.y1, c.y) << c.align;
        lv_obj_set_style_translate_x(o, 2, 0);
        lv_obj_set_style_translate_y(o, -1, 0);
        lv_obj_update_layout(o);
        EXPECT_EQ(o->coords.x1, c.x + 2) << c.align;
        EXPECT_EQ(o->coords.y1, c.y - 1) << c.align;
        lv_obj_delete(o);
    }
}

/* ---- Scrolling ---- */
TEST_F(FlexTest, BoundedScrollStopsAtTheContentsEnds) {
    lv_obj_t* view = container(50, 20, LV_FLEX_FLOW_COLUMN);
    lv_obj_t* content = item(view, 50, 60);
    lv_obj_update_layout(view);
    EXPECT_EQ(lv_obj_get_scroll_bottom(view), 40);
    struct Step {
        int32_t dy;
        int32_t scroll_y;
    } steps[] = {{-10, 10}, {-10, 20}, {-15, 35}, {-10, 40}, {-10, 40}, {+25, 15}, {+100, 0}, {+10, 0}};
    for(const auto& s : steps) {
        lv_obj_scroll_by_bounded(view, 0, s.dy, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(view), s.scroll_y) << "after dy " << s.dy;
        EXPECT_EQ(content->coords.y1, -s.scroll_y);
    }
    EXPECT_EQ(lv_obj_get_scroll_top(view), 0);
    // Content that fits does not scroll at all.
    lv_obj_set_height(content, 10);
    lv_obj_scroll_by_bounded(view, 0, -10, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(view), 0);
}

TEST_F(FlexTest, ScrollEventsAndLayoutKeepTheScroll) {
    lv_obj_t* view = container(50, 20, LV_FLEX_FLOW_COLUMN);
    lv_obj_t* a = item(view, 50, 30);
    lv_obj_t* b = item(view, 50, 30);
    static int begins;
    begins = 0;
    lv_obj_add_event_cb(
        view,
        [](lv_event_t* e) {
            begins++;
            EXPECT_EQ(lv_event_get_scroll_anim(e), nullptr); // scrolls are never animated here
        },
        LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_obj_update_layout(view);
    lv_obj_scroll_by_bounded(view, 0, -25, LV_ANIM_ON);
    EXPECT_EQ(begins, 1);
    lv_obj_set_height(a, 32); // a new layout keeps the content scrolled
    lv_obj_update_layout(view);
    EXPECT_EQ(a->coords.y1, -25);
    EXPECT_EQ(b->coords.y1, -25 + 32);
}

TEST_F(FlexTest, ScrollToViewHonoursCentreSnapping) {
    lv_obj_t* view = container(50, 20, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_scroll_snap_y(view, LV_SCROLL_SNAP_CENTER);
    std::vector<lv_obj_t*> items;
    for(int i = 0; i < 10; i++) items.push_back(item(view, 50, 10));
    lv_obj_update_layout(view);
    lv_obj_scroll_to_view(items[5], LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(view), 45);
    EXPECT_EQ(items[5]->coords.y1, 5);
    // Without snapping only as far as needed.
    lv_obj_set_scroll_snap_y(view, LV_SCROLL_SNAP_NONE);
    lv_obj_scroll_to_view(items[9], LV_ANIM_OFF);
    EXPECT_EQ(items[9]->coords.y2, 19);
}

TEST_F(FlexTest, FocusScrollsAnItemIntoView) {
    lv_obj_t* view = container(50, 20, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_scroll_snap_y(view, LV_SCROLL_SNAP_CENTER);
    lv_group_t* g = lv_group_create();
    lv_group_set_wrap(g, false);
    std::vector<lv_obj_t*> items;
    for(int i = 0; i < 6; i++) {
        lv_obj_t* o = item(view, 50, 10);
        lv_obj_add_flag(o, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
        lv_group_add_obj(g, o);
        items.push_back(o);
    }
    for(int i = 0; i < 3; i++) lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), items[3]);
    EXPECT_EQ(items[3]->coords.y1, 5); // centred: 5..14 in a 20 px view
    lv_group_delete(g);
}

TEST_F(FlexTest, ScrollbarIsDrawnOnlyWhenTheContentOverflows) {
    lv_obj_t* view = container(50, 20, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_bg_opa(view, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_color(view, lv_color_white(), LV_PART_SCROLLBAR);
    lv_obj_set_style_width(view, 3, LV_PART_SCROLLBAR);
    lv_obj_t* content = item(view, 40, 10);
    disp_->refresh();
    EXPECT_EQ(disp_->px(49, 0), 0u);
    lv_obj_set_height(content, 40);
    disp_->refresh();
    EXPECT_EQ(disp_->px(49, 0), 255u); // at the top of the track: 10 px long (half the view)
    EXPECT_EQ(disp_->px(47, 9), 255u);
    EXPECT_EQ(disp_->px(46, 0), 0u);
    EXPECT_EQ(disp_->px(49, 19), 0u);
    lv_obj_scroll_by_bounded(view, 0, -20, LV_ANIM_OFF);
    disp_->refresh();
    EXPECT_EQ(disp_->px(49, 19), 255u);
    lv_obj_set_scrollbar_mode(view, LV_SCROLLBAR_MODE_OFF);
    disp_->refresh();
    EXPECT_EQ(disp_->px(49, 19), 0u);
}

} // namespace
