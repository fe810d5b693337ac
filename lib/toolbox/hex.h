/**
 * @file hex.h
 * Hexadecimal digits to bytes.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** '0'-'9', 'A'-'F', 'a'-'f' to 0..15; false (output untouched) for anything else. */
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

/** Two digits to one byte (high digit first). */
bool hex_char_to_uint8(char hi, char low, uint8_t* value);

/**
 * Decodes digit pairs into consecutive bytes until the text ends, a pair is
 * incomplete (an odd last digit is ignored) or a pair fails; the result of the last
 * pair decoded (false for a text shorter than two digits). Writes at most
 * strlen(value_str) / 2 bytes: the caller bounds the text.
 */
bool hex_chars_to_uint8(const char* value_str, uint8_t* value);

#ifdef __cplusplus
}
#endif
