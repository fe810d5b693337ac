// The audio interface's master-clock divider for a kernel clock, and what it gives.
#include <tarn_hal/tarn_hal_sai.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <cstdio>
#include <string>

namespace {

TEST(SaiClock, DividerFrameRateAndDeviation) {
    struct Case {
        uint32_t kernel_hz;
        uint32_t mckdiv;
        uint32_t frame_rate_hz;
        const char* logged; // the "error: %.2f%%" line
    };
    const Case cases[] = {
        {160000000, 14, 44642, "error: 1.23%"},  // the board's PLL1 P
        {11289600, 1, 44100, "error: 0.00%"},    // exactly 256 x 44.1 kHz
        {98304000, 8, 48000, "error: 8.84%"},    // 8.7: the first decimal below 9 rounds down
        {110000000, 9, 47743, "error: 8.26%"},   // 9.74: a first decimal of 7 rounds down
        {112331520, 10, 43879, "error: -0.50%"}, // 9.95: a first decimal of 9 rounds up
        {112896000, 10, 44100, "error: 0.00%"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.kernel_hz);
        const TarnHalSaiClock clock = tarn_hal_sai_clock(c.kernel_hz);
        EXPECT_EQ(clock.mckdiv, c.mckdiv);
        EXPECT_EQ(clock.frame_rate_hz, c.frame_rate_hz);
        char line[32];
        std::snprintf(line, sizeof(line), "error: %.2f%%", clock.error_percent);
        EXPECT_STREQ(line, c.logged);
    }
}

TEST(SaiClock, DividerIsLoggedAndMustFitItsField) {
    struct Case {
        uint32_t kernel_hz;
        const char* divider_line; // nullptr: the divider does not fit
        const char* error_line;
    };
    const Case cases[] = {
        {160000000, "mckdiv: 14, real_freq: 44642\r\n", "error: 1.23%\r\n"},
        {711244800, "mckdiv: 63, real_freq: 44100\r\n", "error: 0.00%\r\n"}, // the largest the field holds
        {722534400, nullptr, nullptr},                                       // 64
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.kernel_hz);
        uint32_t mckdiv = 0;
        auto result = corvid::testing::run([&] { mckdiv = tarn_hal_sai_mckdiv(c.kernel_hz); });
        if(c.divider_line == nullptr) {
            EXPECT_FALSE(result.finished);
            ASSERT_TRUE(result.crash.has_value()) << result.console;
            EXPECT_EQ(result.crash->message, "tarn_check failed");
            continue;
        }
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_EQ(mckdiv, tarn_hal_sai_clock(c.kernel_hz).mckdiv);
        EXPECT_NE(result.console.find(std::string("[TarnHalSAI] \x1b[0m") + c.divider_line), std::string::npos)
            << result.console;
        EXPECT_NE(result.console.find(c.error_line), std::string::npos);
    }
}

} // namespace
