#include "tarn_hal_serial_baud.h"

#include <tarn_hal/tarn_hal_serial.h>

const uint32_t tarn_hal_serial_auto_baundrate_mode[4] = {0x000000U, 0x200000U, 0x400000U, 0x600000U};

namespace {

constexpr uint32_t prescaler_divisors[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// The smallest prescaler that keeps BRR within its 16 bits for this quotient.
uint8_t prescaler_index_for(uint32_t d) {
    if(d == 0) return 0;
    if(d == 1) return 1;
    if(d <= 3) return 2;
    if(d <= 5) return 3;
    if(d <= 7) return 4;
    if(d <= 9) return 5;
    if(d <= 11) return 6;
    if(d <= 15) return 7;
    if(d <= 31) return 8;
    if(d <= 63) return 9;
    if(d <= 127) return 10;
    return 11;
}

} // namespace

extern "C" uint32_t tarn_hal_serial_prescaler_divisor(uint8_t prescaler_index) {
    return prescaler_index < 12 ? prescaler_divisors[prescaler_index] : 256U;
}

extern "C" TarnHalSerialDivider tarn_hal_serial_divider_for(uint32_t clock_hz, uint32_t baud_rate) {
    TarnHalSerialDivider divider = {};
    divider.over8 = baud_rate > 10000000U;
    const uint32_t d = (clock_hz / baud_rate) >> (divider.over8 ? 15 : 16);
    divider.prescaler_index = prescaler_index_for(d);
    const uint32_t p = clock_hz / tarn_hal_serial_prescaler_divisor(divider.prescaler_index);
    if(divider.over8) {
        const uint32_t u = (2U * p + baud_rate / 2U) / baud_rate;
        divider.brr = (u & 0xFFF0U) | ((u & 0xFU) >> 1);
    } else {
        divider.brr = (p + baud_rate / 2U) / baud_rate;
    }
    return divider;
}

extern "C" uint32_t tarn_hal_serial_divider_rate(uint32_t clock_hz, TarnHalSerialDivider divider) {
    if(divider.brr == 0) return 0;
    const uint32_t p = clock_hz / tarn_hal_serial_prescaler_divisor(divider.prescaler_index);
    if(divider.over8) {
        const uint32_t u = (divider.brr & 0xFFF0U) | ((divider.brr << 1) & 0xFU);
        return u == 0 ? 0 : (uint32_t)((2ULL * p) / u);
    }
    return p / divider.brr;
}
