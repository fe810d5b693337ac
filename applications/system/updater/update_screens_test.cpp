// What a user sees of an update: the updater service's own screens and progress callback, drawing
// the two back-display lines and the front progress bar with its percentage for the reports that
// matter, compared pixel by pixel with pictures drawn here from the fonts and the bar's geometry.
#include "update_app.h"

#include <gtest/gtest.h>
#include <gui_fixture.h>
#include <tarn_test.h>

#include <fonts/lv_fonts.h>

#include <string>
#include <vector>

namespace {

using namespace corvid::testing;

// What the screens must look like, written down independently of the updater's code.
constexpr uint32_t kColorGreen = 0x008C14;
constexpr uint32_t kColorRed = 0x8C000A;
constexpr uint32_t kColorWhite = 0xFFFFFF;

int bar_width(uint8_t percent) {
    return percent * 70 / 100;
}

struct Report {
    const char* name;
    const char* status; // null: no text given
    uint8_t percent;
    bool failed;
    std::vector<std::string> stage_lines; // as wrapped on the back display
    std::string progress_line;
};

const std::vector<Report>& reports() {
    static const std::vector<Report> table = {
        {"zero", "Reading manifest", 0, false, {"Reading manifest"}, "Update progress: 0%"},
        {"two", "Reading manifest", 2, false, {"Reading manifest"}, "Update progress: 2%"},
        {"five", "Checking firmware", 5, false, {"Checking firmware"}, "Update progress: 5%"},
        {"half", "Writing firmware to internal flash", 50, false, {"Writing firmware to ", "internal flash"},
            "Update progress: 50%"},
        {"full", "Restarting...", 100, false, {"Restarting..."}, "Update progress: 100%"},
        {"failed", "Failed to verify flash (V/73)", 73, true, {"Error: Failed to verify ", "flash (V/73)"},
            "Failed at 73%"},
        {"failed_without_text", nullptr, 0, true, {"Error: Unknown error"}, "Failed at 0%"},
        {"no_stage_text", nullptr, 30, false, {"Unknown stage"}, "Update progress: 30%"},
    };
    return table;
}

Picture expected_front(uint8_t percent, bool failed) {
    Picture picture(kFrontWidth, kFrontHeight);
    const uint32_t color = failed ? kColorRed : kColorGreen;
    const int w = bar_width(percent);
    if(w == 1 || w == 2) {
        picture.fill_rect(1, 7, w, 8, color);
    } else if(w > 2) {
        picture.fill_rect(2, 7, w - 2, 8, color);
        picture.fill_rect(1, 8, w, 6, color);
    }
    // The library adds the text offsets to the area's corner: drawn at (16, 0), seen at (32, 0).
    draw_text(picture, &lv_font_tiny5_8, 32, 0, std::to_string(percent) + "%", kColorWhite);
    return picture;
}

Picture expected_back(const std::vector<std::string>& stage_lines, const std::string& progress_line) {
    Picture picture(kBackWidth, kBackHeight);
    const lv_font_t* font = &lv_font_ark_regular_10;
    int top = 0;
    for(const std::string& line : stage_lines) {
        draw_text(picture, font, 0, top, line, kColorWhite);
        top += font->line_height;
    }
    draw_text(picture, font, 0, top, progress_line, kColorWhite);
    return picture;
}

struct Seen {
    Picture front;
    Picture back;
};

TEST(UpdaterScreens, ShowEveryReportAsTheUserShouldSeeIt) {
    Seen start;
    std::vector<Seen> seen;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        Updater updater{};
        updater.gui = gui;
        updater_screens_alloc(&updater);
        settle();
        {
            sim::HostAllocScope host;
            start = {last_front(), last_back()};
        }
        for(const Report& report : reports()) {
            updater_task_on_progress(report.status, report.percent, report.failed, &updater);
            settle();
            sim::HostAllocScope host;
            seen.push_back({last_front(), last_back()});
        }
        updater_screens_free(&updater);
    });
    ASSERT_TRUE(result.finished) << result.console;

    EXPECT_EQ(compare(start.front, Picture(kFrontWidth, kFrontHeight), "start.front"), "");
    EXPECT_EQ(
        compare(start.back, expected_back({"Updater is starting..."}, "Waiting for update..."), "start.back"), "");
    ASSERT_EQ(seen.size(), reports().size());
    for(size_t i = 0; i < seen.size(); i++) {
        const Report& report = reports()[i];
        SCOPED_TRACE(report.name);
        EXPECT_EQ(
            compare(seen[i].front, expected_front(report.percent, report.failed), std::string(report.name) + ".front"),
            "")
            << seen[i].front.ascii(kColorWhite);
        EXPECT_EQ(compare(seen[i].back, expected_back(report.stage_lines, report.progress_line),
                      std::string(report.name) + ".back"),
            "");
    }
}

} // namespace
