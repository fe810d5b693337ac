// The back display: the grey conversion and contrast, and the service driving the
// simulated SSD1320 (power-up, frames written only at frame sync and never torn,
// merged draws, the stored brightness).
#include "back_display_i.h"

#include <toolbox/json_config.h>
#include <sim_devices.h>
#include <sim_screens.h>
#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <service_threads.h>
#include <tarn_test.h>

#include <vector>

// The storage service stamps changes with the real-time clock. Weak: where the
// simulated clock (targets/sim/rtc) is linked in, its stamp wins; otherwise it is 0.
extern "C" __attribute__((weak)) uint32_t tarn_hal_rtc_get_timestamp(void) {
    return 0;
}

namespace {

using corvid_sim::back_display_controller;
using corvid_sim::Ssd1320;

TEST(BackDisplayConversion, PixelPairs) {
    std::vector<uint8_t> src(BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT, 0);
    std::vector<uint8_t> dst(BACK_DISPLAY_L4_BYTES, 0xAA);
    src[0] = 0x0F;
    src[1] = 0xF0;
    src[2] = 0xFF;
    src[3] = 0x00;
    src[12798] = 0x80;
    src[12799] = 0x7F;
    buffer_l8_to_l4(dst.data(), src.data());
    EXPECT_EQ(dst[0], 0xF0);
    EXPECT_EQ(dst[1], 0x0F);
    EXPECT_EQ(dst[6399], 0x78);
    EXPECT_EQ(dst[2], 0x00);
}

TEST(BackDisplayConversion, Contrast) {
    EXPECT_EQ(back_display_brightness_to_contrast(50), 59);
    EXPECT_EQ(back_display_brightness_to_contrast(0), 1);
    EXPECT_EQ(back_display_brightness_to_contrast(100), 118);
    EXPECT_EQ(back_display_brightness_to_contrast(180), 118);
    const uint8_t sensor[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
    for(uint8_t level = 0; level <= 10; level++) {
        EXPECT_EQ(back_display_sensor_level_to_contrast(level), sensor[level]) << (int)level;
    }
    EXPECT_EQ(back_display_sensor_level_to_contrast(40), 118);
}

/* A frame with distinct grey levels along both axes. */
std::vector<uint8_t> test_frame(uint8_t seed) {
    std::vector<uint8_t> frame(BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT);
    for(size_t y = 0; y < BACK_DISPLAY_HEIGHT; y++) {
        for(size_t x = 0; x < BACK_DISPLAY_WIDTH; x++)
            frame[y * BACK_DISPLAY_WIDTH + x] = (uint8_t)(x * 13 + y * 7 + seed);
    }
    return frame;
}

int panel_mismatches(const std::vector<uint8_t>& frame) {
    int mismatches = 0;
    for(unsigned y = 0; y < BACK_DISPLAY_HEIGHT; y++) {
        for(unsigned x = 0; x < BACK_DISPLAY_WIDTH; x++) {
            if(back_display_controller().pixel(x, y) != frame[y * BACK_DISPLAY_WIDTH + x] >> 4) mismatches++;
        }
    }
    return mismatches;
}

struct PanelRun {
    corvid::testing::Result result;
    Ssd1320::Stats stats = {};
    uint8_t contrast = 0;
    bool lit = false;
    int mismatches = -1;
    std::vector<std::vector<uint8_t>> commands;
};

PanelRun run_panel(const std::function<void(BackDisplaySrv*, PanelRun&)>& script, int stored_brightness = -1) {
    PanelRun run;
    run.result = corvid::testing::run([&] {
        corvid::testing::start_storage_service();
        if(stored_brightness >= 0) {
            corvid::testing::run_as_app(
                "back_display",
                [](void* value) {
                    json_config_write_single_int("/data/config.json", "brightness", *static_cast<int*>(value));
                },
                &stored_brightness);
        }
        corvid::testing::start_service("BackDisplaySrv", "back_display", 4096, back_display_srv);
        BackDisplaySrv* display = static_cast<BackDisplaySrv*>(tarn_record_open(RECORD_BACK_DISPLAY));
        script(display, run);
        sim::HostAllocScope host;
        run.stats = back_display_controller().stats();
        run.contrast = back_display_controller().contrast();
        run.lit = back_display_controller().lit();
        run.commands = back_display_controller().command_log();
    });
    return run;
}

TEST(BackDisplayService, PowersUpTheControllerWithTheDefaultContrast) {
    PanelRun run = run_panel([](BackDisplaySrv*, PanelRun&) { tarn_delay_ms(100); });
    ASSERT_TRUE(run.result.finished) << run.result.console;
    EXPECT_TRUE(run.lit);
    EXPECT_EQ(run.contrast, 7); // no setting: the light sensor's level 0
    EXPECT_EQ(run.stats.unknown_commands, 0U);
    ASSERT_GE(run.commands.size(), 20U);
    EXPECT_EQ(run.commands[0], (std::vector<uint8_t>{0xAE}));
    EXPECT_EQ(run.commands[13], (std::vector<uint8_t>{0xD8, 0xD5, 0xF0, 0x21}));
    EXPECT_EQ(run.commands[14].size(), 16U);
    EXPECT_EQ(back_display_controller().grey_table()[14], 0x3F);
    EXPECT_EQ(run.stats.frame_writes, 1U); // the black frame of the power-up
    EXPECT_GE(run.stats.frame_syncs, 8U);
}

TEST(BackDisplayService, WritesTheNewestFrameOnlyAtFrameSyncAndNeverTorn) {
    const std::vector<uint8_t> a = test_frame(1), b = test_frame(2), c = test_frame(3);
    uint64_t writes_before = 0, writes_after_three = 0, writes_idle = 0;
    PanelRun run = run_panel([&](BackDisplaySrv* display, PanelRun& out) {
        tarn_delay_ms(50);
        {
            sim::HostAllocScope host;
            writes_before = back_display_controller().stats().frame_writes;
        }
        back_display_draw(display, a.data());
        back_display_draw(display, b.data());
        back_display_draw(display, c.data());
        tarn_delay_ms(15);
        {
            sim::HostAllocScope host;
            writes_after_three = back_display_controller().stats().frame_writes;
            out.mismatches = panel_mismatches(c);
        }
        tarn_delay_ms(100); // frame syncs without a new frame write nothing
        sim::HostAllocScope host;
        writes_idle = back_display_controller().stats().frame_writes;
    });
    ASSERT_TRUE(run.result.finished) << run.result.console;
    EXPECT_EQ(writes_after_three - writes_before, 1U);
    EXPECT_EQ(writes_idle, writes_after_three);
    EXPECT_EQ(run.mismatches, 0);
    EXPECT_EQ(run.stats.torn_writes, 0U);
    EXPECT_LT(run.stats.latest_write_after_sync_ns, 1'000'000U);
}

TEST(BackDisplayService, StoredBrightnessSetsTheContrast) {
    corvid::testing::FreshCard card;
    PanelRun run = run_panel([](BackDisplaySrv*, PanelRun&) { tarn_delay_ms(20); }, 50);
    ASSERT_TRUE(run.result.finished) << run.result.console;
    EXPECT_EQ(run.contrast, 59);
}

TEST(BackDisplayService, ScreenShowsTheGreyLevels) {
    const std::vector<uint8_t> frame = test_frame(5);
    corvid_sim::Picture picture;
    PanelRun run = run_panel([&](BackDisplaySrv* display, PanelRun&) {
        back_display_draw(display, frame.data());
        tarn_delay_ms(15);
        sim::HostAllocScope host;
        picture = corvid_sim::back_display_picture();
    });
    ASSERT_TRUE(run.result.finished) << run.result.console;
    ASSERT_EQ(picture.width, 160U);
    ASSERT_EQ(picture.height, 80U);
    EXPECT_EQ(picture.at(7, 3)[0], (frame[3 * 160 + 7] >> 4) * 17);
    EXPECT_EQ(corvid_sim::render_ansi(picture).size() > 160U * 40U, true);
}

} // namespace
