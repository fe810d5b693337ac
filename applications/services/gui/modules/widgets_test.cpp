// Canvas, label and flex layout: what the canvas draws and when, how labels size and wrap in a
// column, and the misuse that stops the system.
#include "../gui_i.h"
#include "canvas.h"
#include "flex_layout.h"
#include "label.h"

#include <gtest/gtest.h>
#include <gui_fixture.h>
#include <tarn_test.h>

#include <string>
#include <vector>

namespace {

using namespace corvid::testing;

// The canvas's own pixels as a picture (RGB888, stride = width * 3).
Picture canvas_picture(Canvas* canvas) {
    const lv_draw_buf_t* buf = canvas->draw_buf;
    Picture picture(buf->header.w, buf->header.h);
    for(int y = 0; y < picture.height; y++) {
        for(int x = 0; x < picture.width; x++) {
            const uint8_t* p = buf->data + y * buf->header.stride + x * 3;
            picture.set(x, y, (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]);
        }
    }
    return picture;
}

// Runs `draw` on a fresh 12 x 10 canvas (fill blue, line red) and returns its pixels.
template <typename Draw>
Picture canvas_drawing(Draw draw) {
    Picture seen;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        gui_lock(gui);
        Canvas* canvas =
            canvas_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront), 12, 10);
        canvas_draw_begin(canvas);
        canvas_set_fill_color(canvas, color_hex_to_rgb(0x0000FF));
        canvas_set_line_color(canvas, color_hex_to_rgb(0xFF0000));
        draw(canvas);
        canvas_draw_end(canvas);
        Picture picture = canvas_picture(canvas);
        gui_unlock(gui);
        sim::HostAllocScope host;
        seen = picture;
    });
    EXPECT_TRUE(result.finished) << result.console;
    return seen;
}

TEST(Canvas, RectanglesDrawTheirBorderAndFill) {
    struct Case {
        const char* name;
        void (*draw)(Canvas*);
        void (*expect)(Picture&);
    };
    const Case cases[] = {
        {"empty width", [](Canvas* c) { canvas_draw_rect(c, 1, 1, 0, 5, true); }, [](Picture&) {}},
        {"empty height", [](Canvas* c) { canvas_draw_rect(c, 1, 1, 5, 0, false); }, [](Picture&) {}},
        {"border only", [](Canvas* c) { canvas_draw_rect(c, 1, 2, 5, 4, false); },
            [](Picture& p) {
                p.fill_rect(1, 2, 5, 4, 0xFF0000);
                p.fill_rect(2, 3, 3, 2, 0);
            }},
        {"filled", [](Canvas* c) { canvas_draw_rect(c, 1, 2, 5, 4, true); },
            [](Picture& p) {
                p.fill_rect(1, 2, 5, 4, 0xFF0000);
                p.fill_rect(2, 3, 3, 2, 0x0000FF);
            }},
        {"2 x 8 block",
            [](Canvas* c) {
                canvas_set_line_color(c, color_hex_to_rgb(0x0000FF));
                canvas_draw_rect(c, 3, 1, 2, 8, true);
            },
            [](Picture& p) { p.fill_rect(3, 1, 2, 8, 0x0000FF); }},
        {"thick border",
            [](Canvas* c) {
                canvas_set_line_width(c, 2);
                canvas_draw_rect(c, 0, 0, 6, 6, false);
            },
            [](Picture& p) {
                p.fill_rect(0, 0, 6, 6, 0xFF0000);
                p.fill_rect(2, 2, 2, 2, 0);
            }},
        {"pixel and line",
            [](Canvas* c) {
                canvas_draw_pixel(c, 11, 9, color_hex_to_rgb(0x00FF00));
                canvas_draw_line(c, 0, 0, 3, 3);
            },
            [](Picture& p) {
                p.set(11, 9, 0x00FF00);
                for(int i = 0; i < 4; i++) p.set(i, i, 0xFF0000);
            }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture expected(12, 10);
        c.expect(expected);
        EXPECT_EQ(compare(canvas_drawing(c.draw), expected, c.name), "");
    }
}

TEST(Canvas, NestedDrawingRendersOnceAtTheOutermostEnd) {
    std::vector<uint32_t> centre;
    std::vector<size_t> flushes;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        gui_lock(gui);
        Canvas* canvas =
            canvas_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront), 8, 8);
        gui_unlock(gui);
        settle();
        const auto note = [&] {
            const uint32_t pixel = canvas_picture(canvas).at(4, 4);
            sim::HostAllocScope host;
            centre.push_back(pixel);
            flushes.push_back(display_capture().front.size());
        };
        gui_lock(gui);
        canvas_draw_begin(canvas);
        canvas_draw_begin(canvas);
        canvas_draw_rect(canvas, 0, 0, 8, 8, true);
        canvas_draw_end(canvas);
        note(); // still queued
        canvas_draw_end(canvas);
        note(); // rendered
        gui_unlock(gui);
        settle();
        note(); // shown
        // Nothing drawn: the end still invalidates, so the display gets a frame.
        gui_lock(gui);
        canvas_draw_begin(canvas);
        canvas_draw_end(canvas);
        gui_unlock(gui);
        settle();
        note();
        // Clearing works outside the brackets and shows at the next refresh.
        gui_lock(gui);
        canvas_clear(canvas);
        gui_unlock(gui);
        settle();
        note();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(centre, (std::vector<uint32_t>{0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0}));
    ASSERT_EQ(flushes.size(), 5u);
    EXPECT_EQ(flushes[1], flushes[0]);
    EXPECT_GT(flushes[2], flushes[1]);
    EXPECT_GT(flushes[3], flushes[2]);
    EXPECT_GT(flushes[4], flushes[3]);
    EXPECT_EQ(last_front().at(4, 4), 0u);
}

TEST(Canvas, ClearBlacksOutACanvasAwayFromTheCorner) {
    Picture seen;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        gui_lock(gui);
        Canvas* canvas =
            canvas_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront), 10, 6);
        widget_set_pos(canvas_get_base(canvas), 40, 8);
        lv_obj_update_layout(&canvas->base.base);
        canvas_draw_begin(canvas);
        canvas_draw_rect(canvas, 0, 0, 10, 6, true);
        canvas_draw_end(canvas);
        canvas_clear(canvas);
        Picture picture = canvas_picture(canvas);
        gui_unlock(gui);
        sim::HostAllocScope host;
        seen = picture;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(compare(seen, Picture(10, 6), "cleared"), "");
}

struct LabelSeen {
    int label_width = 0;
    int inner_width = 0;
    int inner_height = 0;
    int row_child_height = 0;
    int row_child_width = 0;
    std::string text;
    int content_label_width = 0;
};

TEST(Label, StretchedInAColumnItWrapsAtItsWidth) {
    LabelSeen seen;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        gui_lock(gui);
        Widget* back = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
        FlexLayout* column = flex_layout_alloc(back, FlexLayoutTypeColumn);
        widget_set_size(column, 60, 80);
        Label* label = label_alloc(flex_layout_get_base(column));
        char* text = strdup("twelve chars and more");
        label_set_text(label, text);
        free(text);                                               // the label keeps its own copy
        label_set_text(label, tarn_string_get_cstr(label->text)); // the same text again
        Label* loose = label_alloc(back);
        label_set_text_fmt(loose, "%d%%", 42);
        FlexLayout* row = flex_layout_alloc(back, FlexLayoutTypeRow);
        widget_set_size(row, 100, 30);
        Widget* item = widget_alloc(flex_layout_get_base(row));
        widget_set_width(item, 17);
        lv_obj_update_layout(&back->base);
        LabelSeen local;
        local.label_width = lv_obj_get_width(&label->base.base);
        local.inner_width = lv_obj_get_width(label->label);
        local.inner_height = lv_obj_get_height(label->label);
        local.row_child_height = lv_obj_get_height(&item->base);
        local.row_child_width = lv_obj_get_width(&item->base);
        local.content_label_width = lv_obj_get_width(&loose->base.base);
        const std::string shown = lv_label_get_text(label->label);
        gui_unlock(gui);
        sim::HostAllocScope host;
        local.text = shown;
        seen = local;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(seen.label_width, 60);
    EXPECT_EQ(seen.inner_width, 60);
    // Ten 6-pixel characters to a line: "twelve ", "chars and ", "more" in the 10-pixel font.
    EXPECT_EQ(seen.inner_height, 30);
    EXPECT_EQ(seen.text, "twelve chars and more");
    EXPECT_EQ(seen.content_label_width, 3 * 6);
    EXPECT_EQ(seen.row_child_height, 30);
    EXPECT_EQ(seen.row_child_width, 17);
}

TEST(Widgets, MisuseStopsTheSystem) {
    struct Case {
        const char* name;
        void (*body)(Widget* parent);
    };
    const Case cases[] = {
        {"canvas of width 0", [](Widget* p) { canvas_alloc(p, 0, 16); }},
        {"canvas without parent", [](Widget*) { canvas_alloc(nullptr, 8, 8); }},
        {"drawing outside begin and end", [](Widget* p) { canvas_draw_rect(canvas_alloc(p, 8, 8), 0, 0, 1, 1, true); }},
        {"end without begin", [](Widget* p) { canvas_draw_end(canvas_alloc(p, 8, 8)); }},
        {"null text",
            [](Widget* p) {
                Canvas* c = canvas_alloc(p, 8, 8);
                canvas_draw_begin(c);
                canvas_draw_text(c, 0, 0, nullptr);
            }},
        {"null label text", [](Widget* p) { label_set_text(label_alloc(p), nullptr); }},
        {"flex type 2", [](Widget* p) { flex_layout_alloc(p, FlexLayoutTypeMax); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = corvid::testing::run([&] {
            Gui* gui = start_gui();
            gui_lock(gui);
            c.body(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
            gui_unlock(gui);
        });
        ASSERT_TRUE(result.crash.has_value()) << result.console;
        EXPECT_EQ(result.crash->message, "tarn_check failed");
    }
}

} // namespace
