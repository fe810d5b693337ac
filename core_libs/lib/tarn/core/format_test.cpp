// The formatting engine is judged against the host C library's snprintf, which
// implements the same C conversions (and "%b" since glibc 2.35). Plain function
// tests: no simulated system needed.
#include <tarn/core/format.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#if !defined(__clang__) // GCC only
#pragma GCC diagnostic ignored "-Wformat-overflow"
#endif

namespace {

template <typename... Args>
std::string ours(const char* format, Args... args) {
    char buffer[2048];
    int length = tarn_snprintf(buffer, sizeof(buffer), format, args...);
    EXPECT_GE(length, 0) << format;
    return std::string(buffer);
}

template <typename... Args>
std::string libc(const char* format, Args... args) {
    char buffer[2048];
    snprintf(buffer, sizeof(buffer), format, args...);
    return std::string(buffer);
}

template <typename... Args>
void expect_like_libc(const char* format, Args... args) {
    char a[2048];
    char b[2048];
    int ours_length = tarn_snprintf(a, sizeof(a), format, args...);
    int libc_length = snprintf(b, sizeof(b), format, args...);
    EXPECT_STREQ(a, b) << "format " << format;
    EXPECT_EQ(ours_length, libc_length) << "format " << format;
}

TEST(Format, IntegerConversionsMatchTheCLibrary) {
    const char* formats[] = {
        "%lld",
        "%5lld",
        "%-5lld|",
        "%05lld",
        "%+lld",
        "% lld",
        "%.3lld",
        "%.0lld",
        "%llx",
        "%#llx",
        "%#llX",
        "%llo",
        "%#llo",
        "%#.0llo",
        "%llu",
        "%hhd",
        "%hd",
        "%hhu",
        "%#5.3llx",
        "%-#8llo|",
        "%+.0lld",
        "%-+6lld|",
        "%020lld",
        "%+020lld",
        "%llb",
        "%#llb",
        "%020llb",
        "%-10llb|",
        "%#llB",
        "%.5llb",
        "%#.0llb",
    };
    long long values[] = {0, 1, -1, 7, 8, 255, 256, -128, 12345, -99999, INT64_MAX, INT64_MIN};
    for(const char* format : formats) {
        for(long long value : values) expect_like_libc(format, value);
    }
}

TEST(Format, LengthModifiersReadTheRightArgument) {
    expect_like_libc("%d|%u|%x", -5, 4000000000U, 0xABCDU);
    expect_like_libc("%ld|%lu|%lx", -5L, 4000000000UL, 0xABCDUL);
    expect_like_libc("%jd|%zu|%zd|%td", (intmax_t)-7, (size_t)42, (ptrdiff_t)-3, (ptrdiff_t)-9);
    expect_like_libc("%hhx|%hx", 0x1FF, 0x1FFFF);
    expect_like_libc("%*d|%-*d|%.*d|%*.*f", 6, 42, 6, 42, 4, 7, 8, 2, 3.14159);
    expect_like_libc("%.*f|%*d", -1, 2.5, -4, 9); // negative precision: none; negative width: left
}

TEST(Format, TextPointerAndPercent) {
    expect_like_libc("%s|%10s|%-10s|%.2s|%c|%5c|%-3c|%%", "abc", "abc", "abc", "abc", 'x', 'y', 'z');
    expect_like_libc("%p|%20p|%-20p|", (void*)0x1234, (void*)0xdeadbeef, (void*)0x10);
    expect_like_libc("%p", (void*)nullptr);
    EXPECT_EQ(ours("%s", (const char*)nullptr), "(null)");
}

TEST(Format, BinaryConversion) {
    EXPECT_EQ(ours("%b", 5U), "101");
    EXPECT_EQ(ours("%#b", 5U), "0b101");
    EXPECT_EQ(ours("%08b", 5U), "00000101");
    EXPECT_EQ(ours("%b", 0U), "0");
    EXPECT_EQ(ours("%#b", 0U), "0");
    EXPECT_EQ(ours("%lb", 0x80000000UL), "10000000000000000000000000000000");
    EXPECT_EQ(ours("%hhb", 0x1FFU), "11111111");
}

TEST(Format, FloatingPointTable) {
    const char* formats[] = {
        "%f",
        "%.0f",
        "%.3f",
        "%.20f",
        "%e",
        "%.0e",
        "%.3e",
        "%E",
        "%g",
        "%.0g",
        "%.3g",
        "%.10g",
        "%#.0f",
        "%#.0e",
        "%+10.2f",
        "%-12.4e|",
        "%012.3f",
        "% g",
        "%G",
        "%.17g",
        "%.30e",
        "%.1f",
        "%.2f",
        "%F",
        "%#g",
        "%#.3g",
        "%-+012.5G|",
    };
    double values[] = {
        0.0,
        -0.0,
        1.5,
        2.5,
        0.5,
        0.125,
        0.375,
        1e-5,
        123456789.0,
        1e300,
        -1e-300,
        5e-324,
        1.7976931348623157e308,
        0.1,
        0.05,
        9.9999,
        99.5,
        0.00001234,
        1e21,
        999999.4,
        0.000099995,
        1e-310,
        -3.75,
        65536.0,
        INFINITY,
        -INFINITY,
        NAN,
    };
    for(const char* format : formats) {
        for(double value : values) expect_like_libc(format, value);
    }
}

TEST(Format, AlternateGeneralFormKeepsItsZerosWhenRoundingUp) {
    // C: with "#", trailing zeros are not removed from %g's result. (glibc prints
    // "1.e+06" here, dropping them; we follow the standard.)
    EXPECT_EQ(ours("%#g", 999999.5), "1.00000e+06");
    EXPECT_EQ(ours("%g", 999999.5), "1e+06");
}

TEST(Format, RandomDoublesMatchTheCLibraryExactly) {
    // Exact decimal expansion and half-to-even rounding: any difference in a digit shows.
    const char* formats[] = {"%.17g", "%.3e", "%.0f", "%.6f", "%.25e", "%g", "%.12g", "%.40f"};
    std::mt19937_64 random(20240611);
    for(int i = 0; i < 40000; i++) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        if(!std::isfinite(value)) continue;
        const char* format = formats[random() % (sizeof(formats) / sizeof(formats[0]))];
        if(format[std::strlen(format) - 1] == 'f' && std::fabs(value) > 1e40) continue;
        expect_like_libc(format, value);
        // Values with few binary digits hit exact ties, where half-to-even decides.
        double tie = (double)((int64_t)(random() % 2000001) - 1000000) / (double)(1U << (random() % 12));
        expect_like_libc(format, tie);
        if(HasFailure()) break;
    }
}

TEST(Format, ThreeDecimalsOfOneAndAHalf) {
    EXPECT_EQ(ours("%.3f", 1.5), "1.500");
}

TEST(Format, TruncationKeepsTheFullLengthAndTerminates) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(tarn_snprintf(buffer, sizeof(buffer), "%s-%d", "abcdef", 12345), 12);
    EXPECT_STREQ(buffer, "abcdef-");
    EXPECT_EQ(tarn_snprintf(buffer, 1, "%d", 42), 2);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(tarn_snprintf(nullptr, 0, "%.3f", 2.0), 5); // measuring only
}

TEST(Format, BadFormatsAreRefused) {
    char buffer[16];
    EXPECT_LT(tarn_snprintf(buffer, sizeof(buffer), "abc%"), 0);
    EXPECT_LT(tarn_snprintf(buffer, sizeof(buffer), "%q", 1), 0);
    int count = 0;
    // %n would write through an argument: never honoured.
    EXPECT_LT(tarn_snprintf(buffer, sizeof(buffer), "ab%n", &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(Format, SinkSeesEveryPiece) {
    std::string collected;
    auto sink = [](const char* data, size_t size, void* context) {
        static_cast<std::string*>(context)->append(data, size);
    };
    auto format = [&](const char* text, ...) {
        va_list args;
        va_start(args, text);
        int length = tarn_vformat(sink, &collected, text, args);
        va_end(args);
        return length;
    };
    EXPECT_EQ(format("%05d|%-8.3f|%s", 42, 3.14159, "end"), 18);
    EXPECT_EQ(collected, "00042|3.142   |end");
}

} // namespace
