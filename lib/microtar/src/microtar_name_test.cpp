/*
 * Checks mtar_name_is_safe against a table of names, each marked safe or refused, and against a
 * null pointer, which must be refused.
 */
#include <gtest/gtest.h>

#include "microtar.h"

namespace {

// "a//b" fails because the empty segment between its slashes is refused; only leading slashes and
// one trailing slash are dropped before the segments are judged.
TEST(MicrotarNameTest, RefusesNamesThatLeaveTheTarget) {
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"a.txt", true},
        {"dir/", true},
        {"dir/sub/file.bin", true},
        {"/abs/path", true}, // leading slashes are dropped
        {"//abs", true},
        {"r\xc3\xa9sum\xc3\xa9.txt", true}, // UTF-8
        {"..hidden/x..y", true},            // dots inside a segment are fine
        {"", false},
        {"/", false},
        {"//", false},
        {".", false},
        {"./a", false},
        {"a/./b", false},
        {"..", false},
        {"../etc/passwd", false},
        {"a/../../b", false},
        {"a/..", false},
        {"a/../", false},
        {"a//b", false},
        {"a/b//", false},
        {"a\\b", false},
        {"..\\x", false},
        {"C:/x", false},
        {"a/b:c", false},
        {"a\nb", false},
        {"a\x1f", false},
        {"a\x7f", false},
    };
    // The nonzero result is compared as a bool with the table; PrintToString quotes and escapes
    // the name, so control bytes stay visible in a failure.
    for(const auto& c : cases) {
        EXPECT_EQ(c.safe, mtar_name_is_safe(c.name) != 0) << testing::PrintToString(std::string(c.name));
    }
    EXPECT_FALSE(mtar_name_is_safe(nullptr));
}

} // namespace
