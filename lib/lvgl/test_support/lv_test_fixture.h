// GoogleTest fixture for the library: a fresh library per test; the displays a test made are
// written as PNG files into the test output folder when the test fails.
#pragma once

#include "lv_test_font.h"
#include "lv_test_util.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

class LvglTest : public ::testing::Test {
protected:
    void SetUp() override { lv_init(); }

    void TearDown() override {
        if(HasFailure()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = std::string(info->test_suite_name()) + "." + info->name();
            for(auto& c : name) {
                if(c == '/') c = '_'; // parameterised test names
            }
            std::string base = output_dir() + "/" + name;
            int i = 0;
            for(const auto& d : displays_) {
                std::string path = base + "." + std::to_string(i++) + ".png";
                if(d.save_png(path)) ADD_FAILURE() << "rendered picture: " << path;
            }
        }
        lv_deinit();
    }

    // A recording display (the first one becomes the default display).
    LvTestDisplay& make_display(int w, int h, lv_color_format_t cf) {
        displays_.emplace_back();
        displays_.back().create(w, h, cf);
        return displays_.back();
    }

    // A screen with an opaque black background, like the system's themes give.
    static void black_screen(lv_display_t* disp) {
        lv_obj_t* scr = lv_display_get_screen_active(disp);
        lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        lv_obj_set_style_text_font(scr, &lv_font_test, 0);
        lv_obj_remove_flag(scr, LV_OBJ_FLAG_SCROLLABLE);
    }

    static std::string output_dir() {
#ifdef LVGL_TEST_OUTPUT_DIR
        return LVGL_TEST_OUTPUT_DIR;
#else
        return "lvgl_test_output";
#endif
    }

private:
    std::list<LvTestDisplay> displays_;
};
