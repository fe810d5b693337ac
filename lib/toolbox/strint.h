/**
 * @file strint.h
 * Text to integer with typed errors. Leading white space, one sign, and a prefix
 * "0x" (base 16), "0b" (base 2) or "0" (base 8) are accepted; a base given by the
 * caller overrides the prefix's base, but the prefix is skipped all the same.
 * On an error no output is written.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,     /**< two signs, or a sign the target type cannot hold */
    StrintParseAbsentError = 2,   /**< no digits */
    StrintParseOverflowError = 3, /**< the value does not fit */
} StrintParseError;

/**
 * The general parser: the magnitude and the sign, with the largest magnitude allowed
 * for a negative value (0: no negative values) and the largest positive value.
 * `end` (may be null) receives the position just after the number. `base` 0 infers it.
 */
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* abs_out, bool* negative_out,
    uint8_t base, uint64_t max_abs_negative, uint64_t max_positive);

/* Typed wrappers; `end` and `out` may be null. */
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint64(const char* str, char** end, uint64_t* out, uint8_t base);
StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
StrintParseError strint_to_int16(const char* str, char** end, int16_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
