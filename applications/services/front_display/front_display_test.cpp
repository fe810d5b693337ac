// The front display: the stream encoding, and the service driving the simulated LED
// driver chain (start-up, the picture with its gamma and brightness, merged draws,
// a supply fault).
#include "front_display_driver.h"
#include "front_display_i.h"
#include "front_display_scan.h"

#include <toolbox/json_config.h>
#include <sim_devices.h>
#include <sim_screens.h>
#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <service_threads.h>
#include <tarn_test.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

// The storage service stamps changes with the real-time clock. Weak: where the
// simulated clock (targets/sim/rtc) is linked in, its stamp wins; otherwise it is 0.
extern "C" __attribute__((weak)) uint32_t tarn_hal_rtc_get_timestamp(void) {
    return 0;
}

namespace {

using corvid_sim::led_matrix;
using corvid_sim::LedMatrix;

std::vector<uint8_t> encode(uint8_t cmd, uint16_t data) {
    std::vector<uint8_t> out(4);
    led_driver_encode_cmd_16(out.data(), cmd, data);
    return out;
}

TEST(FrontDisplayEncoding, WordsAndCommands) {
    EXPECT_EQ(encode(LedDriverCmdNone, 0xFFFF), (std::vector<uint8_t>{0x55, 0x55, 0x55, 0x55}));
    EXPECT_EQ(encode(LedDriverCmdNone, 0x8001), (std::vector<uint8_t>{0x40, 0x00, 0x00, 0x01}));
    EXPECT_EQ(encode(LedDriverCmdDataLatch, 0), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x02}));
    EXPECT_EQ(encode(LedDriverCmdVsync, 0), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x2A}));
    EXPECT_EQ(encode(LedDriverCmdPreactive, 0), (std::vector<uint8_t>{0x0A, 0xAA, 0xAA, 0xAA}));
}

TEST(FrontDisplayEncoding, BlackFrameAndPixelSlots) {
    std::vector<uint8_t> stream;
    std::vector<uint16_t> index(1152);
    std::vector<uint16_t> gamma(256);
    auto result = corvid::testing::run([&] {
        FrontDisplayDriver* driver = front_display_driver_get();
        front_display_index_lut_generate(driver->index_lut);
        front_display_gamma_lut_generate(driver->gamma_lut, 100, FRONT_DISPLAY_GAMMA);
        static const uint8_t black[FRONT_DISPLAY_FRAME_BYTES] = {};
        led_driver_encode_buffer(driver, black);
        sim::HostAllocScope host;
        stream.assign(driver->spi_buf, driver->spi_buf + FRONT_DISPLAY_STREAM_BYTES);
        index.assign(driver->index_lut, driver->index_lut + 1152);
        gamma.assign(driver->gamma_lut, driver->gamma_lut + 256);
    });
    ASSERT_TRUE(result.finished) << result.console;
    for(size_t i = 0; i < stream.size(); i++) {
        ASSERT_EQ(stream[i], i % 36 == 35 ? 0x02 : 0x00) << "byte " << i;
    }
    EXPECT_EQ(index[2], 15 * 72 + 0);       // column 0, row 15: slot 2 of group 0
    EXPECT_EQ(index[3 * 376], 0 * 72 + 71); // column 71, row 0: slot 0 of group 376
    EXPECT_EQ(gamma[0], 0);
    EXPECT_EQ(gamma[255], 65535);
}

TEST(FrontDisplayEncoding, GammaScalesWithBrightness) {
    uint16_t table[256];
    front_display_gamma_lut_generate(table, 0, FRONT_DISPLAY_GAMMA);
    for(uint16_t v : table) ASSERT_EQ(v, 0);
    front_display_gamma_lut_generate(table, 25, FRONT_DISPLAY_GAMMA);
    EXPECT_EQ(table[255], 16383);
    EXPECT_EQ(table[128], (uint16_t)(16383.0f * powf(128.0f / 255.0f, 1.0f / 0.35f)));
    front_display_gamma_lut_generate(table, 200, FRONT_DISPLAY_GAMMA);
    EXPECT_EQ(table[255], 65535);
}

TEST(FrontDisplayEncoding, BrightnessFromSettingAndLightLevel) {
    EXPECT_EQ(front_display_light_sensor_level_to_brightness(0), 25);
    EXPECT_EQ(front_display_light_sensor_level_to_brightness(5), 43);
    EXPECT_EQ(front_display_light_sensor_level_to_brightness(10), 100);
    EXPECT_EQ(front_display_light_sensor_level_to_brightness(200), 100);
    EXPECT_EQ(front_display_get_brightness(255, 0), 25U);
    EXPECT_EQ(front_display_get_brightness(60, 10), 60U);
}

/* A frame with a colour per column and row, so misplaced pixels show. */
std::vector<uint8_t> test_frame(uint8_t seed) {
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_BYTES);
    for(unsigned y = 0; y < FRONT_DISPLAY_HEIGHT; y++) {
        for(unsigned x = 0; x < FRONT_DISPLAY_WIDTH; x++) {
            uint8_t* p = &frame[3 * (y * FRONT_DISPLAY_WIDTH + x)];
            p[0] = (uint8_t)(x * 3 + seed);             // blue
            p[1] = (uint8_t)(y * 16);                   // green
            p[2] = (uint8_t)((x + y) & 1 ? 255 : seed); // red
        }
    }
    return frame;
}

/* How many pixels the matrix shows differently from `frame` at `brightness`. */
int picture_mismatches(const std::vector<uint8_t>& frame, uint8_t brightness) {
    uint16_t gamma[256];
    front_display_gamma_lut_generate(gamma, brightness, FRONT_DISPLAY_GAMMA);
    int mismatches = 0;
    for(unsigned y = 0; y < FRONT_DISPLAY_HEIGHT; y++) {
        for(unsigned x = 0; x < FRONT_DISPLAY_WIDTH; x++) {
            const uint8_t* p = &frame[3 * (y * FRONT_DISPLAY_WIDTH + x)];
            LedMatrix::Level want = {gamma[p[2]], gamma[p[1]], gamma[p[0]]};
            if(p[0] == 0 && p[1] == 0 && p[2] == 0) want = {};
            if(!(led_matrix().pixel(x, y) == want)) mismatches++;
        }
    }
    return mismatches;
}

struct MatrixRun {
    corvid::testing::Result result;
    LedMatrix::Stats after_start = {};
    bool lit_after_start = false;
    bool scan_after_start = false;
};

/* Storage, power and the front display started; `script` runs once its record exists. */
MatrixRun run_matrix(const std::function<void(FrontDisplaySrv*)>& script, int stored_brightness = -1) {
    MatrixRun run;
    run.result = corvid::testing::run([&] {
        corvid::testing::start_storage_service();
        if(stored_brightness >= 0) {
            corvid::testing::run_as_app(
                "front_display",
                [](void* value) {
                    json_config_write_single_int("/data/config.json", "brightness", *static_cast<int*>(value));
                },
                &stored_brightness);
        }
        corvid::testing::start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        corvid::testing::start_service("FrontDisplaySrv", "front_display", 4096, front_display_srv);
        FrontDisplaySrv* display = static_cast<FrontDisplaySrv*>(tarn_record_open(RECORD_FRONT_DISPLAY));
        tarn_delay_ms(10);
        {
            sim::HostAllocScope host;
            run.after_start = led_matrix().stats();
            run.lit_after_start = led_matrix().lit();
            run.scan_after_start = led_matrix().scan_output_enabled();
        }
        script(display);
    });
    return run;
}

TEST(FrontDisplayService, StartUpConfiguresTheChipsAndLightsTheScan) {
    MatrixRun run = run_matrix([](FrontDisplaySrv*) {});
    ASSERT_TRUE(run.result.finished) << run.result.console;
    EXPECT_EQ(run.after_start.vsyncs, 10U);
    EXPECT_EQ(run.after_start.enable_ops, 1U);
    EXPECT_EQ(run.after_start.config_writes, 4U);
    EXPECT_EQ(run.after_start.rejected_config_writes, 0U);
    EXPECT_EQ(run.after_start.link_transfers, 5U + 11U); // register writes, then the start-up frames
    EXPECT_EQ(run.after_start.data_latches, 11U * 384U);
    EXPECT_TRUE(run.lit_after_start);
    EXPECT_TRUE(run.scan_after_start);
    const uint16_t cfg2[3] = {0x7FFF, 0x73FF, 0x5FFF};
    for(unsigned chip = 0; chip < LedMatrix::kChips; chip++) {
        for(unsigned word = 0; word < 3; word++) {
            EXPECT_EQ(led_matrix().config(chip, 1, word), 0x1730);
            EXPECT_EQ(led_matrix().config(chip, 2, word), cfg2[word]);
            EXPECT_EQ(led_matrix().config(chip, 3, word), 0x41F7);
            EXPECT_EQ(led_matrix().config(chip, 4, word), 0x4001);
        }
    }
    EXPECT_NE(run.result.console.find("[I][FrontDisplaySrv] \x1b[0mFront Display Service started"), std::string::npos);
}

TEST(FrontDisplayService, ShowsAFrameAtTheDefaultBrightnessWithoutASetting) {
    const std::vector<uint8_t> frame = test_frame(7);
    int mismatches = -1;
    MatrixRun run = run_matrix([&](FrontDisplaySrv* display) {
        front_display_draw(display, frame.data());
        tarn_delay_ms(10);
        sim::HostAllocScope host;
        mismatches = picture_mismatches(frame, 25);
    });
    ASSERT_TRUE(run.result.finished) << run.result.console;
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(led_matrix().stats().vsyncs, 10U); // no VSYNC after the start-up
}

TEST(FrontDisplayService, ShowsAFrameAtTheStoredBrightness) {
    corvid::testing::FreshCard card;
    const std::vector<uint8_t> frame = test_frame(99);
    int mismatches = -1;
    corvid_sim::Picture picture;
    MatrixRun run = run_matrix(
        [&](FrontDisplaySrv* display) {
            front_display_draw(display, frame.data());
            tarn_delay_ms(10);
            sim::HostAllocScope host;
            mismatches = picture_mismatches(frame, 60);
            picture = corvid_sim::front_display_picture();
        },
        60);
    ASSERT_TRUE(run.result.finished) << run.result.console;
    EXPECT_EQ(mismatches, 0);
    ASSERT_EQ(picture.width, 72U);
    // Red 255 at 60 % brightness is 60 % of the light: 0.6^(1/2.2) of full scale on screen.
    EXPECT_EQ(picture.at(1, 0)[0], (uint8_t)std::lround(255.0 * std::pow(39321.0 / 65535.0, 1.0 / 2.2)));
    EXPECT_EQ(picture.at(0, 0)[1], 0); // green 0 stays dark
    auto path = std::filesystem::temp_directory_path() / "corvid-front-display-test.png";
    ASSERT_TRUE(corvid_sim::write_png(picture, path, 4));
    EXPECT_GT(std::filesystem::file_size(path), 100U);
    std::filesystem::remove(path);
    std::string ansi = corvid_sim::render_ansi(picture);
    EXPECT_EQ(std::count(ansi.begin(), ansi.end(), '\n'), 8); // two pixel rows a line
}

TEST(FrontDisplayService, DrawsDuringATransferAreMerged) {
    const std::vector<uint8_t> a = test_frame(1), b = test_frame(2), c = test_frame(3);
    uint64_t transfers_before = 0, transfers_after = 0;
    int mismatches_c = -1;
    MatrixRun run = run_matrix([&](FrontDisplaySrv* display) {
        {
            sim::HostAllocScope host;
            transfers_before = led_matrix().stats().link_transfers;
        }
        front_display_draw(display, a.data()); // starts a transfer
        front_display_draw(display, b.data());
        front_display_draw(display, c.data());
        tarn_delay_ms(20);
        sim::HostAllocScope host;
        transfers_after = led_matrix().stats().link_transfers;
        mismatches_c = picture_mismatches(c, 25);
    });
    ASSERT_TRUE(run.result.finished) << run.result.console;
    EXPECT_EQ(transfers_after - transfers_before, 2U);
    EXPECT_EQ(mismatches_c, 0);
}

TEST(FrontDisplayService, SupplyFaultStopsTheMatrixAndItComesBackWithTheLastFrame) {
    const std::vector<uint8_t> frame = test_frame(42);
    bool lit_during_fault = true;
    bool lit_after = false;
    uint64_t vsyncs = 0;
    int mismatches = -1;
    MatrixRun run = run_matrix([&](FrontDisplaySrv* display) {
        front_display_draw(display, frame.data());
        tarn_delay_ms(10);
        {
            sim::HostAllocScope host;
            corvid_sim::matrix_supply().set_fault(true);
        }
        tarn_delay_ms(20);
        {
            sim::HostAllocScope host;
            lit_during_fault = led_matrix().lit();
            corvid_sim::matrix_supply().set_fault(false);
        }
        tarn_delay_ms(300);
        sim::HostAllocScope host;
        mismatches = picture_mismatches(frame, 25);
        lit_after = led_matrix().lit();
        vsyncs = led_matrix().stats().vsyncs;
    });
    ASSERT_TRUE(run.result.finished) << run.result.console;
    EXPECT_FALSE(lit_during_fault);
    EXPECT_EQ(vsyncs, 20U); // a second start-up
    EXPECT_TRUE(lit_after);
    EXPECT_EQ(mismatches, 0);
}

} // namespace
