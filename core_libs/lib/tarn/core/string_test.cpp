// TarnString on the simulated device (its buffers come from the device heap,
// so growth can be watched in the heap's free figure).
#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <string>
#include <vector>

// One case feeds a bad format on purpose.
#pragma GCC diagnostic ignored "-Wformat"

namespace {

/** Copy a TarnString's text out to the host. */
std::string text(const TarnString* s) {
    const char* cstr = tarn_string_get_cstr(s);
    size_t size = tarn_string_size(s);
    sim::HostAllocScope host;
    return std::string(cstr, size);
}

TEST(String, ShortFormAndGrowthByHalf) {
    // Heap bytes taken after each push_back of the characters 1..13.
    std::vector<size_t> taken;
    auto result = corvid::testing::run([&] {
        TarnString* s = tarn_string_alloc();
        size_t base = xPortGetFreeHeapSize();
        for(int i = 0; i < 13; i++) {
            tarn_string_push_back(s, (char)('a' + i));
            size_t now = base - xPortGetFreeHeapSize();
            sim::HostAllocScope host;
            taken.push_back(now);
        }
        tarn_string_free(s);
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(taken.size(), 13U);
    // Six characters live in the object itself.
    for(int i = 0; i < 6; i++) EXPECT_EQ(taken[i], 0U) << i;
    // The 7th needs 8 bytes: a buffer of 12 (a 24-byte block), enough up to 11 characters.
    for(int i = 6; i < 11; i++) EXPECT_EQ(taken[i], 24U) << i;
    // The 12th needs 13 bytes: 19 (a 32-byte block) replaces the old buffer.
    EXPECT_EQ(taken[11], 32U);
    EXPECT_EQ(taken[12], 32U);
}

TEST(String, Editing) {
    std::vector<std::string> seen;
    auto result = corvid::testing::run([&] {
        auto keep = [&seen](const TarnString* s) {
            std::string copy = text(s);
            sim::HostAllocScope host;
            seen.push_back(copy);
        };
        TarnString* s = tarn_string_alloc_set_str("hello world");
        tarn_string_left(s, 100); // beyond the length: unchanged
        keep(s);
        tarn_string_left(s, 5);
        keep(s);
        tarn_string_right(s, 5); // index equal to the length: empty
        keep(s);
        tarn_string_set_str(s, "  \tpadded\r\n ");
        tarn_string_trim(s, " \r\n\t");
        keep(s);
        tarn_string_set_str(s, "///");
        tarn_string_trim(s, "/");
        keep(s);
        tarn_string_set_str(s, "/ext/apps/file.txt");
        tarn_string_replace_at(s, 5, 4, "apps_data");
        keep(s);
        tarn_string_replace_at(s, 0, 4, "");
        keep(s);
        tarn_string_right(s, 1);
        keep(s);
        tarn_string_cat_str(s, "!");
        TarnString* other = tarn_string_alloc_set_str("?");
        tarn_string_cat(s, other);
        tarn_string_set(other, s);
        tarn_string_cat(other, other); // appending a string to itself
        keep(other);
        tarn_string_reset(s);
        keep(s);
        tarn_string_free(other);
        tarn_string_free(s);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "hello world",
                        "hello",
                        "",
                        "padded",
                        "",
                        "/ext/apps_data/file.txt",
                        "/apps_data/file.txt",
                        "apps_data/file.txt",
                        "apps_data/file.txt!?apps_data/file.txt!?",
                        "",
                    }));
}

TEST(String, SearchAndCompare) {
    size_t found[8] = {};
    bool checks[6] = {};
    int comparisons[3] = {};
    auto result = corvid::testing::run([&] {
        TarnString* s = tarn_string_alloc_set_str("a/b/c.txt");
        size_t length = tarn_string_size(s);
        found[0] = tarn_string_search_char(s, '/', 0);
        found[1] = tarn_string_search_char(s, '/', 2);
        found[2] = tarn_string_search_rchar(s, '/', 0);
        found[3] = tarn_string_search_rchar(s, '/', 4);
        found[4] = tarn_string_search_char(s, '/', length);
        found[5] = tarn_string_search_str(s, "c.t", 0);
        found[6] = tarn_string_search_str(s, "b", 3);
        found[7] = tarn_string_search_str(s, "", length);
        checks[0] = tarn_string_start_with_str(s, "a/");
        checks[1] = tarn_string_start_with_str(s, "");
        checks[2] = tarn_string_end_with_str(s, ".txt");
        checks[3] = tarn_string_end_with_str(s, "longer than the string itself");
        checks[4] = tarn_string_empty(s);
        checks[5] = tarn_string_get_char(s, 4) == 'c';
        TarnString* other = tarn_string_alloc_set_str("a/b/d");
        comparisons[0] = tarn_string_cmp(s, other);
        comparisons[1] = tarn_string_cmp_str(s, "a/b/c.txt");
        comparisons[2] = tarn_string_cmp_str(s, "a");
        tarn_string_free(other);
        tarn_string_free(s);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(found[0], 1U);
    EXPECT_EQ(found[1], 3U);
    EXPECT_EQ(found[2], 3U);
    EXPECT_EQ(found[3], TARN_STRING_FAILURE);
    EXPECT_EQ(found[4], TARN_STRING_FAILURE);
    EXPECT_EQ(found[5], 4U);
    EXPECT_EQ(found[6], TARN_STRING_FAILURE);
    EXPECT_EQ(found[7], 9U);
    EXPECT_TRUE(checks[0]);
    EXPECT_TRUE(checks[1]);
    EXPECT_TRUE(checks[2]);
    EXPECT_FALSE(checks[3]);
    EXPECT_FALSE(checks[4]);
    EXPECT_TRUE(checks[5]);
    EXPECT_LT(comparisons[0], 0);
    EXPECT_EQ(comparisons[1], 0);
    EXPECT_GT(comparisons[2], 0);
}

TEST(String, Formatting) {
    std::string formatted;
    std::string long_text;
    std::string appended;
    std::string from_itself;
    int long_length = 0;
    int bad = 0;
    bool empty_after_bad = false;
    auto result = corvid::testing::run([&] {
        TarnString* s = tarn_string_alloc();
        tarn_string_printf(s, "%.3f", 1.5);
        formatted = text(s);
        long_length = tarn_string_printf(s, "%s-%s-%d", "a much longer text", "than fits", 12345);
        long_text = text(s);
        tarn_string_cat_printf(s, "|%05b", 5U);
        appended = text(s);
        // A path built from itself must not read its own buffer while writing it.
        tarn_string_set_str(s, "/ext/apps");
        tarn_string_printf(s, "%s/%s", tarn_string_get_cstr(s), "file.txt");
        from_itself = text(s);
        bad = tarn_string_printf(s, "%q");
        empty_after_bad = tarn_string_empty(s);
        tarn_string_free(s);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(formatted, "1.500");
    EXPECT_EQ(long_length, (int)long_text.size());
    EXPECT_EQ(long_text, "a much longer text-than fits-12345");
    EXPECT_EQ(appended, long_text + "|00101");
    EXPECT_EQ(from_itself, "/ext/apps/file.txt");
    EXPECT_LT(bad, 0);
    EXPECT_TRUE(empty_after_bad);
}

TEST(String, ContractViolationsStopTheSystem) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"search past the end", [] { tarn_string_search_char(tarn_string_alloc_set_str("abc"), 'a', 4); }},
        {"character past the end", [] { tarn_string_get_char(tarn_string_alloc_set_str("abc"), 3); }},
        {"null text", [] { tarn_string_cat_str(tarn_string_alloc(), nullptr); }},
        {"replace past the end", [] { tarn_string_replace_at(tarn_string_alloc_set_str("abc"), 2, 2, "x"); }},
    };
    for(const auto& [name, body] : cases) {
        auto result = corvid::testing::run(body);
        EXPECT_FALSE(result.finished) << name;
        ASSERT_TRUE(result.crash.has_value()) << name;
        // The message names the failed expression.
        EXPECT_EQ(result.crash->message.rfind("string: ", 0), 0U) << result.crash->message;
    }
}

} // namespace
