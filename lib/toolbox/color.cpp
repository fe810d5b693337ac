#include "color.h"

#include <tarn/tarn.h>

Color color_hex_to_rgb(uint32_t hex) {
    tarn_check(hex <= 0xFFFFFF);
    Color color;
    color.b = static_cast<uint8_t>(hex & 0xFF);
    color.g = static_cast<uint8_t>((hex >> 8) & 0xFF);
    color.r = static_cast<uint8_t>((hex >> 16) & 0xFF);
    return color;
}
