// Menu, submenu and variable item list on both displays: keys move the focus (no wrap-around),
// the focused entry is drawn as the theme says and scrolled into view, Ok reaches the item's
// callback, and the variable items change their values within their ranges.
#include "../gui_i.h"
#include "menu.h"
#include "submenu.h"
#include "var_item_list.h"

#include <gtest/gtest.h>
#include <gui_fixture.h>
#include <tarn_test.h>

#include <string>
#include <vector>

namespace {

using namespace corvid::testing;

constexpr uint32_t kItems = 6;
constexpr const char* kNames[kItems] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"};

std::vector<uint32_t>& chosen() {
    static std::vector<uint32_t> indexes;
    return indexes;
}

void note_choice(uint32_t index, void*) {
    sim::HostAllocScope host;
    chosen().push_back(index);
}

void post_key(Gui* gui, InputKey key, InputType type = InputTypeShort) {
    InputEvent event = {key, type, 0, 0};
    tarn_check(tarn_message_queue_put(gui->input_queue, &event, TarnWaitForever) == TarnStatusOk);
    settle();
}

enum class Kind { Menu, Submenu };

struct ListSeen {
    std::vector<uint32_t> selected;   // after each key
    std::vector<bool> focused_states; // item states after the keys
    bool decorations_follow_focus = false;
    bool focused_visible = false;
    Picture picture;
};

// Builds a list of kItems entries on the Main layer of `display`, then presses Up (at the top),
// Down x 3, Down x 5 (past the end), Up, Ok.
ListSeen run_list(Kind kind, GuiDisplayId display) {
    ListSeen seen;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        gui_lock(gui);
        Widget* parent = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
        Menu* menu = nullptr;
        Submenu* submenu = nullptr;
        lv_group_t* group = nullptr;
        if(kind == Kind::Menu) {
            menu = menu_alloc(parent);
            for(uint32_t i = 0; i < kItems; i++)
                menu_add_item(menu, kNames[i], "sub", nullptr, 10 + i, note_choice, nullptr);
            group = menu->group;
        } else {
            submenu = submenu_alloc(parent);
            for(uint32_t i = 0; i < kItems; i++) submenu_add_item(submenu, kNames[i], 10 + i, note_choice, nullptr);
            group = submenu->group;
        }
        gui_unlock(gui);
        const auto selected = [&] {
            gui_lock(gui);
            const uint32_t index =
                menu != nullptr ? menu_get_selected_item_index(menu) : submenu_get_selected_item_index(submenu);
            gui_unlock(gui);
            sim::HostAllocScope host;
            seen.selected.push_back(index);
        };
        {
            sim::HostAllocScope host;
            chosen().clear();
        }
        post_key(gui, InputKeyUp);
        selected();
        for(int i = 0; i < 3; i++) post_key(gui, InputKeyDown);
        selected();
        for(int i = 0; i < 5; i++) post_key(gui, InputKeyDown, InputTypeRepeat);
        selected();
        post_key(gui, InputKeyUp);
        selected();
        post_key(gui, InputKeyOk);
        // Long presses move nothing.
        post_key(gui, InputKeyDown, InputTypeLong);
        selected();

        gui_lock(gui);
        lv_obj_t* focused = lv_group_get_focused(group);
        bool decorations = true;
        for(uint32_t i = 0; i < lv_group_get_obj_count(group); i++) {
            lv_obj_t* item = lv_group_get_obj_by_index(group, i);
            const bool is_focused = item == focused;
            if(kind == Kind::Menu) {
                MenuItem* m = reinterpret_cast<MenuItem*>(item);
                decorations = decorations && lv_obj_has_state(m->arrow, LV_STATE_FOCUSED) == is_focused &&
                              lv_obj_has_state(m->sub_label, LV_STATE_FOCUSED) == is_focused;
            } else {
                SubmenuItem* s = reinterpret_cast<SubmenuItem*>(item);
                decorations = decorations && lv_obj_has_state(s->cursor, LV_STATE_FOCUSED) == is_focused;
            }
            sim::HostAllocScope host;
            seen.focused_states.push_back(lv_obj_has_state(item, LV_STATE_FOCUSED));
        }
        lv_area_t screen = {0, 0, lv_display_get_horizontal_resolution(lv_obj_get_display(focused)) - 1,
            lv_display_get_vertical_resolution(lv_obj_get_display(focused)) - 1};
        lv_obj_update_layout(focused);
        const bool visible = focused->coords.y1 >= screen.y1 && focused->coords.y2 <= screen.y2;
        gui_unlock(gui);
        sim::HostAllocScope host;
        seen.decorations_follow_focus = decorations;
        seen.focused_visible = visible;
        seen.picture = display == GuiDisplayIdFront ? last_front() : last_back();
    });
    EXPECT_TRUE(result.finished) << result.console;
    return seen;
}

class ListWidgets : public ::testing::TestWithParam<std::tuple<Kind, GuiDisplayId>> {};

TEST_P(ListWidgets, KeysMoveTheFocusAndOkChoosesTheItem) {
    const auto [kind, display] = GetParam();
    const ListSeen seen = run_list(kind, display);
    // Up at the top stays; Down x 3 reaches the fourth; past the end stays on the last.
    EXPECT_EQ(seen.selected, (std::vector<uint32_t>{10, 13, 15, 14, 14}));
    EXPECT_EQ(chosen(), (std::vector<uint32_t>{14}));
    EXPECT_EQ(seen.focused_states, (std::vector<bool>{false, false, false, false, true, false}));
    EXPECT_TRUE(seen.decorations_follow_focus);
    EXPECT_TRUE(seen.focused_visible);

    // The focused entry's text is drawn in white, the others in the theme's grey; on the back
    // display the focused entry is inverted (white background, black text).
    const Picture& p = seen.picture;
    std::set<uint32_t> colours(p.pixels.begin(), p.pixels.end());
    if(display == GuiDisplayIdFront) {
        EXPECT_TRUE(colours.count(0xFFFFFF)) << p.ascii(0xFFFFFF);
        EXPECT_TRUE(colours.count(0x666666) || kind == Kind::Menu) << p.ascii(0xFFFFFF);
        // The focused "Echo" snapped to the middle of the 16 rows: white ink in rows 4 to 11.
        int top = p.height;
        int bottom = -1;
        for(int y = 0; y < p.height; y++)
            for(int x = 0; x < p.width; x++)
                if(p.at(x, y) == 0xFFFFFF) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        EXPECT_GE(top, 2) << p.ascii(0xFFFFFF);
        EXPECT_LE(bottom, 13) << p.ascii(0xFFFFFF);
    } else {
        // A white band (the inverted entry) with black text inside it.
        int white_rows = 0;
        for(int y = 0; y < p.height; y++) {
            int white = 0;
            for(int x = 0; x < p.width; x++) white += p.at(x, y) == 0xFFFFFF;
            white_rows += white > 60;
        }
        EXPECT_GE(white_rows, 8) << p.ascii(0xFFFFFF);
        EXPECT_TRUE(colours.count(0xAAAAAA)) << p.ascii(0xFFFFFF);
    }
    if(HasFailure()) p.save_png(output_png_path("seen"));
}

INSTANTIATE_TEST_SUITE_P(BothDisplays, ListWidgets,
    ::testing::Combine(
        ::testing::Values(Kind::Menu, Kind::Submenu), ::testing::Values(GuiDisplayIdFront, GuiDisplayIdBack)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Kind::Menu ? "Menu" : "Submenu") +
               (std::get<1>(info.param) == GuiDisplayIdFront ? "Front" : "Back");
    });

struct Change {
    int32_t value;
    std::string text;
};

std::vector<Change>& changes() {
    static std::vector<Change> entries;
    return entries;
}

void note_change(VarItem* item, void*) {
    const int32_t value = var_item_get_value(item);
    const std::string text = lv_label_get_text(item->editor->text);
    sim::HostAllocScope host;
    changes().push_back({value, text});
}

class VarItemLists : public ::testing::TestWithParam<GuiDisplayId> {};

TEST_P(VarItemLists, KeysFocusAndChangeValuesWithinTheirRanges) {
    const GuiDisplayId display = GetParam();
    std::vector<std::string> texts;
    std::vector<bool> edited;
    bool arrows_disabled_at_min = false;
    std::string arrow_left;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        gui_lock(gui);
        VarItemList* list = var_item_list_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display));
        VarItem* volume = var_item_list_add_spinbox(list, "Volume", "%", 0, 20, 5, note_change, nullptr);
        const char* const modes[] = {"Low", "High"};
        var_item_list_add_selector(list, "Mode", nullptr, modes, 2, note_change, nullptr);
        const VarItemKeyValue rates[] = {{"Slow", 9600}, {"Fast", 115200}};
        VarItem* rate = var_item_list_add_selector_key_value(list, "Rate", nullptr, rates, 2, note_change, nullptr);
        var_item_list_add_timebox(list, "Timer", 60, 180, 15, note_change, nullptr);
        var_item_list_add_switch(list, "Wi-Fi", note_change, nullptr);
        arrows_disabled_at_min = lv_obj_has_state(volume->editor->arrow_left, LV_STATE_DISABLED) &&
                                 !lv_obj_has_state(volume->editor->arrow_right, LV_STATE_DISABLED);
        {
            const std::string left = lv_label_get_text(volume->editor->arrow_left);
            sim::HostAllocScope host;
            arrow_left = left;
            changes().clear();
        }
        gui_unlock(gui);

        post_key(gui, InputKeyLeft);  // at the minimum: nothing
        post_key(gui, InputKeyRight); // 5%
        post_key(gui, InputKeyOk);    // edit
        const auto note_edited = [&] {
            gui_lock(gui);
            const bool is_edited =
                list->edited == volume->editor && lv_obj_has_state(&volume->editor->base, LV_STATE_EDITED);
            gui_unlock(gui);
            sim::HostAllocScope host;
            edited.push_back(is_edited);
        };
        note_edited();
        for(int i = 0; i < 5; i++) post_key(gui, InputKeyUp, InputTypeRepeat); // 10 .. 20, then stays
        post_key(gui, InputKeyBack);                                           // end editing
        note_edited();
        post_key(gui, InputKeyDown);  // Mode
        post_key(gui, InputKeyRight); // High
        post_key(gui, InputKeyDown);  // Rate
        post_key(gui, InputKeyRight); // Fast
        post_key(gui, InputKeyDown);  // Timer
        post_key(gui, InputKeyRight); // 75 minutes
        post_key(gui, InputKeyDown);  // Wi-Fi
        post_key(gui, InputKeyOk);    // on
        gui_lock(gui);
        var_item_set_flags(rate, VarItemFlagReadOnly);
        gui_unlock(gui);
        post_key(gui, InputKeyUp);
        post_key(gui, InputKeyUp);
        post_key(gui, InputKeyLeft); // read-only: nothing
        gui_lock(gui);
        const bool set = var_item_set_value_key_value(rate, 9600) && !var_item_set_value_key_value(rate, 1);
        const int32_t rate_value = var_item_get_value(rate);
        gui_unlock(gui);
        sim::HostAllocScope host;
        texts.push_back(set ? "set" : "not set");
        texts.push_back(std::to_string(rate_value));
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(arrows_disabled_at_min);
    // The tiny font has the small triangles; the back display's font uses "<".
    EXPECT_EQ(arrow_left, display == GuiDisplayIdFront ? "\xE2\x97\x83" : "<");
    EXPECT_EQ(edited, (std::vector<bool>{true, false}));
    std::vector<std::string> seen;
    for(const Change& c : changes()) seen.push_back(std::to_string(c.value) + " " + c.text);
    EXPECT_EQ(seen,
        (std::vector<std::string>{"5 5%", "10 10%", "15 15%", "20 20%", "1 High", "115200 Fast", "75 1h15m", "1 ON"}));
    EXPECT_EQ(texts, (std::vector<std::string>{"set", "9600"}));
}

INSTANTIATE_TEST_SUITE_P(BothDisplays, VarItemLists, ::testing::Values(GuiDisplayIdFront, GuiDisplayIdBack),
    [](const auto& info) { return info.param == GuiDisplayIdFront ? "Front" : "Back"; });

} // namespace
