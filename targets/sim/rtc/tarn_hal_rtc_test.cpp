// The simulated real-time clock: the calendar arithmetic, the first start at
// 2025-01-01, and a calendar that keeps running across boots.

#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_rtc.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include "sim_rtc.h"

namespace {

TEST(SimRtc, CalendarArithmetic) {
    struct Case {
        uint64_t seconds;
        uint16_t year;
        uint8_t month, day, hour, minute, second, weekday;
    };
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4},                  // a Thursday
        {946684800, 2000, 1, 1, 0, 0, 0, 6},          // the calendar's reset value, a Saturday
        {1735689600, 2025, 1, 1, 0, 0, 0, 3},         // the first start, a Wednesday
        {1709164800 + 3723, 2024, 2, 29, 1, 2, 3, 4}, // a leap day
        {4102444799, 2099, 12, 31, 23, 59, 59, 4},
    };
    for(const Case& c : cases) {
        const DateTime datetime = sim::rtc_datetime_from_seconds(c.seconds);
        EXPECT_EQ(datetime.year, c.year) << c.seconds;
        EXPECT_EQ(datetime.month, c.month) << c.seconds;
        EXPECT_EQ(datetime.day, c.day) << c.seconds;
        EXPECT_EQ(datetime.hour, c.hour) << c.seconds;
        EXPECT_EQ(datetime.minute, c.minute) << c.seconds;
        EXPECT_EQ(datetime.second, c.second) << c.seconds;
        EXPECT_EQ(datetime.weekday, c.weekday) << c.seconds;
        EXPECT_EQ(sim::rtc_seconds_from_datetime(datetime), c.seconds);
        EXPECT_EQ(datetime_datetime_to_timestamp(&datetime), c.seconds);
    }
}

TEST(SimRtc, FirstStartSetsTheCalendarAndLaterStartsKeepIt) {
    sim::rtc_model().power_loss();
    DateTime first = {};
    uint32_t first_stamp = 0;
    auto result = corvid::testing::run([&] {
        tarn_hal_rtc_init();
        tarn_hal_rtc_get_datetime(&first);
        tarn_delay_ms(5000);
        first_stamp = tarn_hal_rtc_get_timestamp();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_NE(result.console.find("[TarnHalRtc] \033[0mInit OK"), std::string::npos) << result.console;
    EXPECT_EQ(first.year, 2025);
    EXPECT_EQ(first.month, 1);
    EXPECT_EQ(first.day, 1);
    EXPECT_EQ(first.weekday, 3);
    EXPECT_EQ(first_stamp, 1735689600u + 5u);

    uint32_t second_stamp = 0;
    result = corvid::testing::run([&] {
        tarn_hal_rtc_init();
        second_stamp = tarn_hal_rtc_get_timestamp();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_GE(second_stamp, first_stamp);

    DateTime set = {};
    set.year = 2030;
    set.month = 6;
    set.day = 15;
    set.hour = 12;
    uint32_t after_set = 0;
    result = corvid::testing::run([&] {
        tarn_hal_rtc_set_datetime(&set);
        tarn_delay_ms(2000);
        after_set = tarn_hal_rtc_get_timestamp();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(after_set, datetime_datetime_to_timestamp(&set) + 2u);
    sim::rtc_model().power_loss();
}

TEST(SimRtc, MisuseStopsTheSystem) {
    auto result = corvid::testing::run([] { tarn_hal_rtc_get_datetime(NULL); });
    ASSERT_TRUE(result.crash.has_value()) << result.console;
    EXPECT_EQ(result.crash->message, "tarn_check failed");
}

} // namespace
