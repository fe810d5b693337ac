// The updater service on a booted system with the GUI and the display stand-ins: its
// screens for each kind of report, pixel by pixel against pictures drawn from the fonts
// and the bar's geometry; a whole update from start-up to the restart request; a failed
// update that keeps its error screen; and a teardown that returns every byte.
#include "update_app.h"

#include <card_image.h>
#include <gtest/gtest.h>
#include <gui_fixture.h>
#include <package_writer.h>
#include <sim_flash.h>
#include <sim_sd_card.h>
#include <tarn/tarn.h>
#include <tarn_test.h>

#include <fonts/lv_fonts.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace corvid::testing;
using corvid::package::Bytes;

Picture expected_front(uint8_t percent, bool failed) {
    Picture picture(kFrontWidth, kFrontHeight);
    const uint32_t color = failed ? UPDATER_COLOR_FAILURE : UPDATER_COLOR_PROGRESS;
    const int w = percent * 70 / 100;
    if(w == 1 || w == 2) {
        picture.fill_rect(1, 7, w, 8, color);
    } else if(w > 2) {
        picture.fill_rect(2, 7, w - 2, 8, color);
        picture.fill_rect(1, 8, w, 6, color);
    }
    // The canvas draws text at (16, 0) from the widget's own text offset: it lands at x 32.
    draw_text(picture, &lv_font_tiny5_8, 32, 0, std::to_string(percent) + "%", UPDATER_COLOR_TEXT);
    return picture;
}

Picture expected_back(const std::vector<std::string>& lines) {
    Picture picture(kBackWidth, kBackHeight);
    const lv_font_t* font = &lv_font_ark_regular_10;
    int top = 0;
    for(const std::string& line : lines) {
        draw_text(picture, font, 0, top, line, 0xFFFFFF);
        top += font->line_height;
    }
    return picture;
}

class UpdaterAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("updater_app_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        card_ = dir_ / "card.img";
        corvid::testing::make_card_image(card_);
        sim::sd_card_slot().insert(card_);
        sim::internal_flash().erase_all();
    }
    void TearDown() override {
        sim::sd_card_slot().eject();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    fs::path card_;
};

void write_card_file(Storage* storage, const std::string& path, const Bytes& data) {
    for(size_t slash = path.find('/', 5); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        storage_simply_mkdir(storage, path.substr(0, slash).c_str());
    }
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data.data(), data.size()) == data.size();
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    tarn_check(ok);
}

// The package's files below /ext/update/pkg and the pointer file naming its manifest.
void put_package(Storage* storage, const corvid::package::PackageFiles& files) {
    for(const auto& [name, data] : files) write_card_file(storage, "/ext/update/pkg/" + name, data);
    const std::string pointer = "/ext/update/pkg/update.json";
    write_card_file(storage, "/ext/.sys_update.txt", Bytes(pointer.begin(), pointer.end()));
}

corvid::package::PackageFiles firmware_package(uint8_t target = 20) {
    corvid::package::UpdatePackage package;
    package.target = target;
    corvid::package::DfuseFile dfuse;
    corvid::package::DfuseTarget dfu_target;
    corvid::package::DfuseElement element;
    element.address = 0x08000000;
    element.data.assign(20000, 0xA5);
    dfu_target.elements.push_back(element);
    dfuse.targets.push_back(dfu_target);
    package.firmware = dfuse;
    return corvid::package::build_package(package);
}

// Starts "UpdaterSvc" as the service table does.
TarnThread* start_updater_service() {
    TarnThread* thread = tarn_thread_alloc_service("UpdaterSvc", 2048, updater_srv, nullptr);
    tarn_thread_set_appid(thread, "updater");
    tarn_thread_start(thread);
    return thread;
}

struct Report {
    const char* name;
    const char* status; // null: no text given
    uint8_t percent;
    bool failed;
    std::vector<std::string> back_lines; // as wrapped on the back display
};

TEST_F(UpdaterAppTest, EveryKindOfReportOnBothScreens) {
    const std::vector<Report> reports = {
        {"0 %: no bar", "Loading update manifest", 0, false, {"Loading update manifest", "Update progress: 0%"}},
        {"2 %: one 1-pixel column", "Checking DFU file", 2, false, {"Checking DFU file", "Update progress: 2%"}},
        {"5 %: chamfered", "Writing flash", 5, false, {"Writing flash", "Update progress: 5%"}},
        {"100 %: full width", "Restarting...", 100, false, {"Restarting...", "Update progress: 100%"}},
        {"no stage text", nullptr, 30, false, {"Unknown stage", "Update progress: 30%"}},
        {"failure", "Flash write error\n#[3-40]", 61, true, {"Error: Flash write error", "#[3-40]", "Failed at 61%"}},
        {"failure without text", nullptr, 0, true, {"Error: Unknown error", "Failed at 0%"}},
    };
    Picture start_front, start_back;
    std::vector<std::pair<Picture, Picture>> seen;
    auto result = corvid::testing::run([&] {
        Gui* gui = start_gui();
        Updater* updater = updater_alloc(nullptr);
        // No package on the card: the task ends at once; then the reports are ours.
        while(update_task_is_running(updater->update_task)) tarn_delay_ms(10);
        update_task_set_progress_cb(updater->update_task, nullptr, nullptr);
        gui_lock(gui);
        label_set_text(updater->stage_label, "Updater is starting...");
        label_set_text(updater->progress_label, "Waiting for update...");
        canvas_draw_begin(updater->canvas);
        canvas_clear(updater->canvas);
        canvas_draw_end(updater->canvas);
        gui_unlock(gui);
        settle();
        {
            sim::HostAllocScope host;
            start_front = last_front();
            start_back = last_back();
        }
        for(const Report& report : reports) {
            updater_task_on_progress(report.status, report.percent, report.failed, updater);
            settle();
            sim::HostAllocScope host;
            seen.emplace_back(last_front(), last_back());
        }
        updater_free(updater);
        tarn_record_close(RECORD_GUI);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(compare(start_front, Picture(kFrontWidth, kFrontHeight), "start.front"), "");
    EXPECT_EQ(
        compare(start_back, expected_back({"Updater is starting...", "Waiting for update..."}), "start.back"), "");
    ASSERT_EQ(seen.size(), reports.size());
    for(size_t i = 0; i < reports.size(); i++) {
        SCOPED_TRACE(reports[i].name);
        EXPECT_EQ(compare(seen[i].first, expected_front(reports[i].percent, reports[i].failed), "front"), "")
            << seen[i].first.ascii(UPDATER_COLOR_TEXT);
        EXPECT_EQ(compare(seen[i].second, expected_back(reports[i].back_lines), "back"), "");
    }
}

TEST_F(UpdaterAppTest, AnUpdateRunsFromStartUpToTheRestart) {
    const corvid::package::PackageFiles package = firmware_package();
    corvid::testing::Options options;
    options.time_limit_ms = 120000;
    auto result = corvid::testing::run(
        [&] {
            Gui* gui = start_gui();
            Storage* storage = static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
            put_package(storage, package);
            tarn_record_close(RECORD_STORAGE);
            (void)gui;
            start_updater_service();
            for(;;) tarn_delay_ms(1000);
        },
        options);
    EXPECT_EQ(result.outcome, sim::Outcome::RestartRequested) << result.console;
    EXPECT_EQ(sim::internal_flash().read(0x08000000, 20000), Bytes(20000, 0xA5));
    EXPECT_EQ(compare(last_back(), expected_back({"Restarting...", "Update progress: 100%"}), "restart.back"), "");
    EXPECT_EQ(compare(last_front(), expected_front(100, false), "restart.front"), "");
    // The screens changed on the way there.
    EXPECT_GE(display_capture().back.size(), 2u);
}

TEST_F(UpdaterAppTest, AFailedUpdateKeepsItsErrorScreen) {
    const corvid::package::PackageFiles package = firmware_package(21);
    corvid::testing::Options options;
    options.time_limit_ms = 20000;
    bool service_alive = false;
    auto result = corvid::testing::run(
        [&] {
            start_gui();
            Storage* storage = static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
            put_package(storage, package);
            tarn_record_close(RECORD_STORAGE);
            TarnThread* service = start_updater_service();
            tarn_delay_ms(10000);
            service_alive = tarn_thread_get_state(service) != TarnThreadStateStopped;
        },
        options);
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(service_alive);
    EXPECT_EQ(sim::internal_flash().read(0x08000000, 16), Bytes(16, 0xFF));
    // The manifest stage's message for a package of another target, with its code; the
    // overall progress is still the 1 % of a package not yet known.
    EXPECT_EQ(compare(last_back(), expected_back({"Error: HW Target ", "mismatch", "#[1-50]", "Failed at 1%"}),
                  "failed.back"),
        "");
    EXPECT_EQ(compare(last_front(), expected_front(1, true), "failed.front"), "");
}

TEST_F(UpdaterAppTest, TeardownGivesBackEveryByte) {
    size_t before = 0;
    size_t after = 0;
    auto result = corvid::testing::run([&] {
        start_gui();
        settle();
        before = memmgr_get_free_heap();
        Updater* updater = updater_alloc("argument");
        while(update_task_is_running(updater->update_task)) tarn_delay_ms(10);
        settle();
        updater_free(updater);
        settle();
        after = memmgr_get_free_heap();
        tarn_record_close(RECORD_GUI);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(after, before);
}

TEST(UpdaterAppColors, RecordsMatchTheirValues) {
    for(const auto& [record, hex] : {std::pair{ColorGreen, UPDATER_COLOR_PROGRESS},
            std::pair{ColorRed, UPDATER_COLOR_FAILURE}, std::pair{ColorWhite, UPDATER_COLOR_TEXT}}) {
        const Color expected = color_hex_to_rgb(hex);
        EXPECT_EQ(record.r, expected.r);
        EXPECT_EQ(record.g, expected.g);
        EXPECT_EQ(record.b, expected.b);
    }
}

TEST(UpdaterAppBar, WidthFollowsThePercentage) {
    EXPECT_EQ(updater_bar_width(0), 0);
    EXPECT_EQ(updater_bar_width(2), 1);
    EXPECT_EQ(updater_bar_width(5), 3);
    EXPECT_EQ(updater_bar_width(99), 69);
    EXPECT_EQ(updater_bar_width(100), 70);
}

} // namespace
