/**
 * @file color.h
 * 24-bit colours split into their channels.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Blue, green, red: the byte order of a 0xRRGGBB value in little-endian memory. */
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} Color;

typedef struct {
    uint8_t h;
    uint8_t s;
    uint8_t v;
} ColorHsv;

/** Splits 0xRRGGBB (at most 0xFFFFFF) into its channels. */
Color color_hex_to_rgb(uint32_t hex);

#ifdef __cplusplus
}
#endif
