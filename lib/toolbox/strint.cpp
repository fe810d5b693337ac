#include "strint.h"

#include <stdint.h>

static bool strint_is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static bool strint_is_sign(char c) {
    return c == '+' || c == '-';
}

static char strint_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Digit value of any base up to 36; 0xFF for a byte that is no digit at all.
static uint8_t strint_digit(char c) {
    if(c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if(c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 10);
    if(c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    return 0xFF;
}

StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
    uint8_t base, uint64_t max_abs_negative, uint64_t max_positive) {
    const char* p = str;
    while(strint_is_space(*p)) p++;

    bool negative = false;
    if(strint_is_sign(*p)) {
        negative = (*p == '-');
        p++;
    }
    if(strint_is_sign(*p)) return StrintParseSignError;
    if(negative && max_abs_negative == 0) return StrintParseSignError;

    uint8_t inferred_base = 10;
    if(p[0] == '0' && strint_lower(p[1]) == 'x') {
        inferred_base = 16;
        p += 2;
    } else if(p[0] == '0' && strint_lower(p[1]) == 'b') {
        inferred_base = 2;
        p += 2;
    } else if(p[0] == '0') {
        inferred_base = 8;
        p += 1;
    }
    if(base == 0) base = inferred_base;

    const uint64_t limit = negative ? max_abs_negative : max_positive;
    uint64_t value = 0;
    bool any_digit = false;
    for(;; p++) {
        const uint8_t digit = strint_digit(*p);
        if(digit >= base) break;
        if(digit > limit || value > limit / base || value * base > limit - digit) {
            return StrintParseOverflowError;
        }
        value = value * base + digit;
        any_digit = true;
    }

    // The '0' that selected octal was a digit of its own: "0" alone is zero.
    if(!any_digit && inferred_base != 8) return StrintParseAbsentError;

    if(abs_out) *abs_out = value;
    if(negative_out) *negative_out = negative;
    if(end) *end = const_cast<char*>(p);
    return StrintParseNoError;
}

// Parses into a magnitude and a sign within [min, max] of the target type.
static StrintParseError strint_to_signed(
    const char* str, char** end, int64_t* out, uint8_t base, uint64_t max_abs_negative, uint64_t max_positive) {
    uint64_t magnitude = 0;
    bool negative = false;
    const StrintParseError error =
        strint_to_uint64_internal(str, end, &magnitude, &negative, base, max_abs_negative, max_positive);
    if(error == StrintParseNoError && out) {
        // Two's complement: the magnitude of the most negative value negates to itself.
        *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    }
    return error;
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t value = 0;
    const StrintParseError error = strint_to_uint64_internal(str, end, &value, nullptr, base, 0, UINT32_MAX);
    if(error == StrintParseNoError && out) *out = static_cast<uint32_t>(value);
    return error;
}

StrintParseError strint_to_uint64(const char* str, char** end, uint64_t* out, uint8_t base) {
    return strint_to_uint64_internal(str, end, out, nullptr, base, 0, UINT64_MAX);
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    uint64_t value = 0;
    const StrintParseError error = strint_to_uint64_internal(str, end, &value, nullptr, base, 0, UINT16_MAX);
    if(error == StrintParseNoError && out) *out = static_cast<uint16_t>(value);
    return error;
}

StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base) {
    return strint_to_signed(str, end, out, base, static_cast<uint64_t>(INT64_MAX) + 1, INT64_MAX);
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    int64_t value = 0;
    const StrintParseError error =
        strint_to_signed(str, end, &value, base, static_cast<uint64_t>(INT32_MAX) + 1, INT32_MAX);
    if(error == StrintParseNoError && out) *out = static_cast<int32_t>(value);
    return error;
}

StrintParseError strint_to_int16(const char* str, char** end, int16_t* out, uint8_t base) {
    int64_t value = 0;
    const StrintParseError error =
        strint_to_signed(str, end, &value, base, static_cast<uint64_t>(INT16_MAX) + 1, INT16_MAX);
    if(error == StrintParseNoError && out) *out = static_cast<int16_t>(value);
    return error;
}
