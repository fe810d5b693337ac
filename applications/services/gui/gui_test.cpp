// The GUI service: layer roots, key routing between layers, widgets and callbacks, the default
// scrolling, whole-frame flushes and the library's log bridge.
#include "gui_i.h"

#include <gtest/gtest.h>
#include <gui_fixture.h>
#include <tarn_test.h>

#include <string>
#include <vector>

namespace {

using namespace corvid::testing;

// Host-side record of which handler saw an event (filled from inside the system).
std::vector<std::string>& trace() {
    static std::vector<std::string> entries;
    return entries;
}

void note(const char* what) {
    sim::HostAllocScope host;
    trace().push_back(what);
}

// A handler that notes its name and consumes the event when told to.
struct Probe {
    const char* name;
    bool consume;
};

// Widgets carry their probe in their user data.
bool widget_probe(Widget* widget, const InputEvent*) {
    const Probe* probe = static_cast<const Probe*>(lv_obj_get_user_data(&widget->base));
    note(probe->name);
    return probe->consume;
}

bool callback_probe(const InputEvent*, void* context) {
    const Probe* probe = static_cast<const Probe*>(context);
    note(probe->name);
    return probe->consume;
}

Widget* probe_widget(Widget* parent, const Probe* probe) {
    Widget* widget = widget_alloc(parent);
    lv_obj_set_user_data(&widget->base, const_cast<Probe*>(probe));
    widget_set_input_feed_callback(widget, widget_probe);
    return widget;
}

Widget* root(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    return gui_layer_get_root_widget(gui_get_layer(gui, layer), display);
}

void post_key(Gui* gui, InputKey key, InputType type = InputTypeShort) {
    InputEvent event = {key, type, 0, 0};
    tarn_check(tarn_message_queue_put(gui->input_queue, &event, TarnWaitForever) == TarnStatusOk);
}

TEST(GuiService, LayerRootsFollowTheTable) {
    struct Seen {
        bool front_main_is_screen = false;
        bool back_main_is_child_of_screen = false;
        int back_main_w = 0, back_main_h = 0, back_main_x = -1, back_main_y = -1;
        bool system_top_bottom_are_library_layers = true;
        bool none_scrollable = true;
        bool none_is_widget = true;
        bool front_is_default = false;
    } seen;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        gui_lock(gui);
        lv_display_t* front = gui->displays[GuiDisplayIdFront].lv_display;
        lv_display_t* back = gui->displays[GuiDisplayIdBack].lv_display;
        seen.front_is_default = lv_display_get_default() == front;
        seen.front_main_is_screen =
            &root(gui, GuiLayerIdMain, GuiDisplayIdFront)->base == lv_display_get_screen_active(front);
        lv_obj_t* back_main = &root(gui, GuiLayerIdMain, GuiDisplayIdBack)->base;
        seen.back_main_is_child_of_screen = lv_obj_get_parent(back_main) == lv_display_get_screen_active(back);
        lv_obj_update_layout(back_main);
        seen.back_main_w = lv_obj_get_width(back_main);
        seen.back_main_h = lv_obj_get_height(back_main);
        seen.back_main_x = back_main->coords.x1;
        seen.back_main_y = back_main->coords.y1;
        lv_display_t* displays[] = {front, back};
        for(uint32_t d = 0; d < GuiDisplayIdMax; d++) {
            seen.system_top_bottom_are_library_layers =
                seen.system_top_bottom_are_library_layers &&
                &root(gui, GuiLayerIdSystem, GuiDisplayId(d))->base == lv_display_get_layer_sys(displays[d]) &&
                &root(gui, GuiLayerIdTop, GuiDisplayId(d))->base == lv_display_get_layer_top(displays[d]) &&
                &root(gui, GuiLayerIdBottom, GuiDisplayId(d))->base == lv_display_get_layer_bottom(displays[d]);
            for(uint32_t l = 0; l < GuiLayerIdMax; l++) {
                lv_obj_t* obj = &root(gui, GuiLayerId(l), GuiDisplayId(d))->base;
                seen.none_scrollable = seen.none_scrollable && !lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
                seen.none_is_widget = seen.none_is_widget && !lv_obj_has_class(obj, &widget_lvgl_class);
            }
        }
        gui_unlock(gui);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(seen.front_is_default);
    EXPECT_TRUE(seen.front_main_is_screen);
    EXPECT_TRUE(seen.back_main_is_child_of_screen);
    EXPECT_EQ(seen.back_main_w, 148);
    EXPECT_EQ(seen.back_main_h, 80);
    EXPECT_EQ(seen.back_main_x, 0);
    EXPECT_EQ(seen.back_main_y, 0);
    EXPECT_TRUE(seen.system_top_bottom_are_library_layers);
    EXPECT_TRUE(seen.none_scrollable);
    EXPECT_TRUE(seen.none_is_widget);
}

TEST(GuiService, KeysGoThroughTheLayersUntilOneConsumesThem) {
    static const Probe top_front{"top.front", true};
    static const Probe top_back{"top.back", false};
    static const Probe top_callback{"top.callback", true};
    static const Probe main_widget{"main.widget", true};
    static const Probe main_callback{"main.callback", true};
    static const Probe bottom_first{"bottom.first", false};
    static const Probe bottom_second{"bottom.second", false};
    std::vector<std::vector<std::string>> rounds;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        gui_lock(gui);
        Widget* top_front_widget = probe_widget(root(gui, GuiLayerIdTop, GuiDisplayIdFront), &top_front);
        probe_widget(root(gui, GuiLayerIdTop, GuiDisplayIdBack), &top_back);
        gui_layer_add_input_callback(
            gui_get_layer(gui, GuiLayerIdTop), callback_probe, const_cast<Probe*>(&top_callback));
        Widget* main_widget_obj = probe_widget(root(gui, GuiLayerIdMain, GuiDisplayIdBack), &main_widget);
        gui_layer_add_input_callback(
            gui_get_layer(gui, GuiLayerIdMain), callback_probe, const_cast<Probe*>(&main_callback));
        GuiLayer* bottom = gui_get_layer(gui, GuiLayerIdBottom);
        gui_layer_add_input_callback(bottom, callback_probe, const_cast<Probe*>(&bottom_first));
        gui_layer_add_input_callback(bottom, callback_probe, const_cast<Probe*>(&bottom_second));
        gui_unlock(gui);

        const auto round = [&](auto change) {
            gui_lock(gui);
            change();
            gui_unlock(gui);
            {
                sim::HostAllocScope host;
                trace().clear();
            }
            post_key(gui, InputKeyOk);
            settle();
            sim::HostAllocScope host;
            rounds.push_back(trace());
        };
        // 1: the front widget of Top consumes; the back widget of Top still sees it.
        round([] {});
        // 2: hidden widgets see nothing; Top's callback consumes.
        round([&] { widget_set_visible(top_front_widget, false); });
        // 3: without Top's callback the Main widget consumes.
        round([&] { gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdTop), callback_probe); });
        // 4: nobody above consumes: both Bottom callbacks are called, in order, and it is dropped.
        round([&] {
            widget_free(main_widget_obj);
            gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdMain), callback_probe);
        });
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(rounds.size(), 4u);
    EXPECT_EQ(rounds[0], (std::vector<std::string>{"top.front", "top.back"}));
    EXPECT_EQ(rounds[1], (std::vector<std::string>{"top.back", "top.callback"}));
    EXPECT_EQ(rounds[2], (std::vector<std::string>{"top.back", "main.widget"}));
    EXPECT_EQ(rounds[3], (std::vector<std::string>{"top.back", "bottom.first", "bottom.second"}));
}

TEST(GuiService, AWidgetThatConsumesHidesTheEventFromItsChildren) {
    static const Probe parent_consumes{"parent", true};
    static const Probe parent_declines{"parent", false};
    static const Probe child{"child", true};
    static const Probe hidden_child{"hidden", true};
    std::vector<std::vector<std::string>> rounds;
    std::vector<bool> results;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
        gui_lock(gui);
        Widget* parent = probe_widget(root(gui, GuiLayerIdMain, GuiDisplayIdFront), &parent_consumes);
        probe_widget(parent, &child);
        Widget* hidden = probe_widget(parent, &hidden_child);
        probe_widget(hidden, &child);
        widget_set_visible(hidden, false);
        const InputEvent event = {InputKeyOk, InputTypeShort, 0, 0};
        for(const Probe* probe : {&parent_consumes, &parent_declines}) {
            lv_obj_set_user_data(&parent->base, const_cast<Probe*>(probe));
            {
                sim::HostAllocScope host;
                trace().clear();
            }
            const bool consumed = gui_layer_feed_input(layer, &event);
            sim::HostAllocScope host;
            results.push_back(consumed);
            rounds.push_back(trace());
        }
        gui_unlock(gui);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(rounds[0], (std::vector<std::string>{"parent"}));
    EXPECT_EQ(rounds[1], (std::vector<std::string>{"parent", "child"}));
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
}

TEST(GuiService, DefaultKeysScrollByAnEighthOfTheDisplay) {
    struct Case {
        GuiDisplayId display;
        int step;
    };
    struct Seen {
        std::vector<int> scroll_y;
        std::vector<bool> consumed;
        bool off_consumed = true;
    };
    std::vector<Seen> seen(2);
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
        gui_lock(gui);
        for(uint32_t d = 0; d < GuiDisplayIdMax; d++) {
            Widget* box = widget_alloc(root(gui, GuiLayerIdMain, GuiDisplayId(d)));
            widget_set_size(box, 40, 12);
            // Content 25 pixels taller than the box.
            Widget* content = widget_alloc(box);
            widget_set_size(content, 40, 37);
            lv_obj_update_layout(&box->base);
            const InputEvent down = {InputKeyDown, InputTypeShort, 0, 0};
            const InputEvent up = {InputKeyUp, InputTypeShort, 0, 0};
            Seen local;
            local.off_consumed = widget_input_feed_default(box, &down);
            widget_set_scrollbar_mode(box, WidgetScrollBarModeAuto);
            // The library's bounded scroll with dy = -step for Up moves the children up, so Up shows
            // the content further down (and Down goes back), as the library scrolls.
            const InputEvent sequence[] = {up, up, up, up, down};
            for(const InputEvent& event : sequence) {
                const bool consumed = widget_input(box, &event);
                sim::HostAllocScope host;
                local.consumed.push_back(consumed);
                local.scroll_y.push_back(lv_obj_get_scroll_y(&box->base));
            }
            for(InputType type : {InputTypePress, InputTypeRelease, InputTypeLong, InputTypeRepeat}) {
                const InputEvent other = {InputKeyDown, type, 0, 0};
                const bool consumed = widget_input(box, &other);
                sim::HostAllocScope host;
                local.consumed.push_back(consumed);
            }
            sim::HostAllocScope host;
            seen[d] = local;
            (void)layer;
        }
        gui_unlock(gui);
    });
    ASSERT_TRUE(result.finished) << result.console;
    // Front: 16 / 8 = 2 pixels a step; back: 80 / 8 = 10, bounded at 25.
    EXPECT_FALSE(seen[0].off_consumed);
    EXPECT_EQ(seen[0].scroll_y, (std::vector<int>{2, 4, 6, 8, 6}));
    EXPECT_FALSE(seen[1].off_consumed);
    EXPECT_EQ(seen[1].scroll_y, (std::vector<int>{10, 20, 25, 25, 15}));
    for(const Seen& s : seen) {
        EXPECT_EQ(s.consumed, (std::vector<bool>{true, true, true, true, true, false, false, false, false}));
    }
}

TEST(GuiService, EveryFlushHandsTheWholeFrameToTheDisplay) {
    size_t back_before = 0;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> buffer;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        gui_lock(gui);
        Widget* left = widget_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
        widget_set_size(left, 10, 10);
        widget_set_background_color(left, color_hex_to_rgb(0xFFFFFF), 1.0f);
        Widget* right = widget_alloc(root(gui, GuiLayerIdMain, GuiDisplayIdBack));
        widget_set_size(right, 10, 10);
        widget_set_pos(right, 100, 60);
        widget_set_background_color(right, color_hex_to_rgb(0x808080), 1.0f);
        gui_unlock(gui);
        settle();
        gui_lock(gui);
        {
            sim::HostAllocScope host;
            back_before = display_capture().back.size();
        }
        // Two far-apart areas: two flushes of one refresh.
        lv_obj_invalidate(&left->base);
        lv_obj_invalidate(&right->base);
        gui_unlock(gui);
        settle();
        gui_lock(gui);
        const uint8_t* frame = gui_display_get_frame_buffer(gui, GuiDisplayIdBack);
        sim::HostAllocScope host;
        buffer.assign(frame, frame + kBackWidth * kBackHeight);
        frames.assign(display_capture().back.begin() + static_cast<long>(back_before), display_capture().back.end());
        gui_unlock(gui);
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(frames[1], buffer);
    const Picture picture = back_picture(frames[1]);
    EXPECT_EQ(picture.at(5, 5), 0xFFFFFFu);
    EXPECT_EQ(picture.at(105, 65), 0x808080u);
}

TEST(GuiService, LibraryMessagesReachTheLogWithoutTheirNewline) {
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        gui_lock(gui);
        LV_LOG_WARN("display %d is busy", 1);
        LV_LOG_ERROR("bad %s", "thing");
        gui_unlock(gui);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_NE(result.console.find("[W][Gui] \033[0m[Warn]"), std::string::npos) << result.console;
    EXPECT_NE(result.console.find("display 1 is busy\r\n"), std::string::npos) << result.console;
    EXPECT_NE(result.console.find("[E][Gui]"), std::string::npos) << result.console;
    EXPECT_NE(result.console.find("bad thing\r\n"), std::string::npos) << result.console;
}

TEST(GuiService, MisuseStopsTheSystem) {
    struct Case {
        const char* name;
        void (*body)(Gui*);
    };
    const Case cases[] = {
        {"layer 4", [](Gui* gui) { gui_get_layer(gui, GuiLayerIdMax); }},
        {"display 2", [](Gui* gui) { gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdMax); }},
        {"null lock", [](Gui*) { gui_lock(nullptr); }},
        {"remove unknown callback",
            [](Gui* gui) { gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdMain), callback_probe); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = corvid::testing::run([&] { c.body(start_gui()); });
        ASSERT_TRUE(result.crash.has_value()) << result.console;
        EXPECT_EQ(result.crash->message, "tarn_check failed");
    }
}

} // namespace
