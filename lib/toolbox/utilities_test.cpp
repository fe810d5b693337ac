// The self-contained helpers: CRC-32 of buffers, text to integer, hex, paths,
// colour, filter, JSON nesting and the calendar. Their edge behaviour is relied on
// by the package readers, so it is pinned down case by case.

#include "color.h"
#include "crc32_calc.h"
#include "dsp.h"
#include "hex.h"
#include "json_nesting.h"
#include "path.h"
#include "strint.h"

#include <datetime/datetime.h>
#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <tarn_test.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(Crc32, StandardCheckValueAndPieces) {
    const char* digits = "123456789";
    EXPECT_EQ(crc32_calc_buffer(0, digits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0x12345678, digits, 0), 0x12345678u);

    std::mt19937 random(7);
    std::vector<uint8_t> data(5000);
    for(auto& byte : data) byte = static_cast<uint8_t>(random());
    const uint32_t whole = crc32_calc_buffer(0, data.data(), data.size());
    EXPECT_EQ(whole, static_cast<uint32_t>(::crc32(0, data.data(), data.size())));
    uint32_t pieces = 0;
    for(size_t at = 0; at < data.size(); at += 333) {
        pieces = crc32_calc_buffer(pieces, data.data() + at, std::min<size_t>(333, data.size() - at));
    }
    EXPECT_EQ(pieces, whole);
}

struct StrintCase {
    const char* text;
    uint8_t base;
    StrintParseError error;
    uint32_t value;
    size_t end; // offset of the end pointer on success
};

TEST(Strint, ToUint32) {
    const StrintCase cases[] = {
        {"  0x1F", 0, StrintParseNoError, 31, 6},
        {"0", 0, StrintParseNoError, 0, 1},
        {"0 ", 0, StrintParseNoError, 0, 1},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"", 0, StrintParseAbsentError, 0, 0},
        {"  ", 0, StrintParseAbsentError, 0, 0},
        {"abc", 0, StrintParseAbsentError, 0, 0},
        {"-1", 0, StrintParseSignError, 0, 0},
        {"+-1", 0, StrintParseSignError, 0, 0},
        {"++1", 0, StrintParseSignError, 0, 0},
        {"+7", 0, StrintParseNoError, 7, 2},
        {"4294967296", 0, StrintParseOverflowError, 0, 0},
        {"4294967295", 0, StrintParseNoError, 0xFFFFFFFFu, 10},
        {"0xFFFFFFFF", 0, StrintParseNoError, 0xFFFFFFFFu, 10},
        {"0x100000000", 0, StrintParseOverflowError, 0, 0},
        {"12abc", 10, StrintParseNoError, 12, 2},
        {"010", 10, StrintParseNoError, 10, 3},
        {"010", 0, StrintParseNoError, 8, 3},
        {"09", 0, StrintParseNoError, 0, 1},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"0B12", 0, StrintParseNoError, 1, 3},
        {"0XaB", 0, StrintParseNoError, 0xAB, 4},
        {"\t\n\v\f\r 42", 0, StrintParseNoError, 42, 8},
        {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
    };
    for(const StrintCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" base " << int(c.base));
        char* end = reinterpret_cast<char*>(0x1);
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error);
        if(c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(end, c.text + c.end);
        } else {
            // Nothing is stored on an error.
            EXPECT_EQ(value, 0xDEADBEEFu);
            EXPECT_EQ(end, reinterpret_cast<char*>(0x1));
        }
    }
    EXPECT_EQ(strint_to_uint32("5", nullptr, nullptr, 0), StrintParseNoError);
}

TEST(Strint, TypedWrappersKeepTheirRanges) {
    int32_t i32 = 0;
    EXPECT_EQ(strint_to_int32("-2147483648", nullptr, &i32, 0), StrintParseNoError);
    EXPECT_EQ(i32, INT32_MIN);
    EXPECT_EQ(strint_to_int32("-2147483649", nullptr, &i32, 0), StrintParseOverflowError);
    EXPECT_EQ(strint_to_int32("2147483648", nullptr, &i32, 0), StrintParseOverflowError);
    int64_t i64 = 0;
    EXPECT_EQ(strint_to_int64("-9223372036854775808", nullptr, &i64, 0), StrintParseNoError);
    EXPECT_EQ(i64, INT64_MIN);
    uint64_t u64 = 0;
    EXPECT_EQ(strint_to_uint64("18446744073709551615", nullptr, &u64, 0), StrintParseNoError);
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_EQ(strint_to_uint64("18446744073709551616", nullptr, &u64, 0), StrintParseOverflowError);
    uint16_t u16 = 0;
    EXPECT_EQ(strint_to_uint16("65536", nullptr, &u16, 0), StrintParseOverflowError);
    EXPECT_EQ(strint_to_uint16("-0", nullptr, &u16, 0), StrintParseSignError);
    int16_t i16 = 0;
    EXPECT_EQ(strint_to_int16("-0x8000", nullptr, &i16, 0), StrintParseNoError);
    EXPECT_EQ(i16, INT16_MIN);
}

TEST(Hex, Decoding) {
    uint8_t nibble = 0x55;
    EXPECT_FALSE(hex_char_to_hex_nibble('g', &nibble));
    EXPECT_EQ(nibble, 0x55);
    EXPECT_TRUE(hex_char_to_hex_nibble('F', &nibble));
    EXPECT_EQ(nibble, 15);

    struct Case {
        const char* text;
        bool result;
        std::vector<uint8_t> written;
    };
    const Case cases[] = {
        {"0aFf", true, {0x0A, 0xFF}},
        {"0g", false, {}},
        {"abc", true, {0xAB}},
        {"", false, {}},
        {"a", false, {}},
        {"12zz34", false, {0x12}},
        {"00112233445566778899aabbccddeeff:12", false,
            {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[32];
        memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(hex_chars_to_uint8(c.text, out), c.result);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.written.size()), c.written);
        EXPECT_EQ(out[c.written.size()], 0xEE) << "wrote past the decoded pairs";
    }
}

struct PathCase {
    const char* path;
    const char* suffix;
    const char* joined;
};

// TarnStrings live on the device heap (fresh memory is zero-filled there): the
// helpers run inside a booted system and the results are compared afterwards.
TEST(Path, ConcatCleanupAndDirname) {
    const PathCase joins[] = {
        {"/ext/", "/update/", "/ext/update"},
        {"", "x", "/x"},
        {"/ext", "a/b.txt", "/ext/a/b.txt"},
        {" /ext//\r\n", "\t//name \n", "/ext/name"},
        {"/", "x", "/x"},
        {"/ext", "", "/ext/"},
    };
    const std::pair<const char*, const char*> dirnames[] = {
        {"/ext/update/update.json", "/ext/update"},
        {"update.json", "update.json"},
        {"/ext", ""},
        {"/ext/update/", "/ext"},
        {" /ext/a \n", "/ext"},
        {"/", ""},
    };
    std::vector<std::string> joined, dirname;
    std::string cleaned;
    const corvid::testing::Result result = corvid::testing::run([&] {
        TarnString* out = tarn_string_alloc();
        for(const PathCase& c : joins) {
            path_concat(c.path, c.suffix, out);
            sim::HostAllocScope host;
            joined.push_back(tarn_string_get_cstr(out));
        }
        for(const auto& entry : dirnames) {
            path_extract_dirname(entry.first, out);
            sim::HostAllocScope host;
            dirname.push_back(tarn_string_get_cstr(out));
        }
        tarn_string_set_str(out, "  /ext/a///  ");
        path_cleanup(out);
        {
            sim::HostAllocScope host;
            cleaned = tarn_string_get_cstr(out);
        }
        tarn_string_free(out);
    });
    ASSERT_TRUE(result.finished && !result.crash) << result.console;
    ASSERT_EQ(joined.size(), std::size(joins));
    for(size_t i = 0; i < joined.size(); i++) {
        EXPECT_EQ(joined[i], joins[i].joined) << "'" << joins[i].path << "' + '" << joins[i].suffix << "'";
    }
    ASSERT_EQ(dirname.size(), std::size(dirnames));
    for(size_t i = 0; i < dirname.size(); i++) {
        EXPECT_EQ(dirname[i], dirnames[i].second) << "'" << dirnames[i].first << "'";
    }
    EXPECT_EQ(cleaned, "/ext/a");
}

TEST(ColorAndFilter, Values) {
    const Color color = color_hex_to_rgb(0x123456);
    EXPECT_EQ(color.r, 0x12);
    EXPECT_EQ(color.g, 0x34);
    EXPECT_EQ(color.b, 0x56);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 20.0f, 0.25f), 0.25f * 20.0f + 0.75f * 10.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 20.0f, 1.0f), 20.0f);
}

TEST(JsonNesting, CountsBracketsOutsideStrings) {
    EXPECT_TRUE(json_nesting_within("{\"a\":[1,{\"b\":2}]}", 100, 3));
    EXPECT_FALSE(json_nesting_within("{\"a\":[1,{\"b\":2}]}", 100, 2));
    EXPECT_TRUE(json_nesting_within("{\"a\":\"[[[[\\\"[[[\"}", 100, 1));
    EXPECT_TRUE(json_nesting_within("[[[[", 2, 2)); // only the first two bytes are looked at
    std::string deep(5000, '[');
    EXPECT_FALSE(json_nesting_within(deep.c_str(), deep.size(), 8));
}

TEST(Datetime, CalendarArithmetic) {
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_TRUE(datetime_is_leap_year(2024));
    EXPECT_FALSE(datetime_is_leap_year(1900));
    EXPECT_FALSE(datetime_is_leap_year(2023));
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(false, 12), 31);

    struct Case {
        DateTime date;
        uint32_t timestamp;
    };
    // hour, minute, second, day, month, year, weekday
    const Case cases[] = {
        {{0, 0, 0, 1, 1, 1970, 4}, 0},
        {{0, 0, 0, 1, 3, 2000, 3}, 951868800},
        {{23, 59, 59, 31, 12, 1999, 5}, 946684799},
        {{12, 34, 56, 29, 2, 2024, 4}, 1709210096},
        {{3, 14, 7, 19, 1, 2038, 2}, 2147483647},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.timestamp);
        EXPECT_EQ(datetime_datetime_to_timestamp(&c.date), c.timestamp);
    }
}

} // namespace
