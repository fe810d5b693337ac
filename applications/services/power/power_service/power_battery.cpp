#include "power_battery.h"

#include <stdlib.h>

namespace {

constexpr int kPoints = 21; // 0 %, 5 %, ... 100 %

/* Cell voltage (mV) at each 5 % of charge: "low" at 300 mA, "high" at 2500 mA. */
const uint16_t vbat_load_high[kPoints] = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563, 3614, 3662,
    3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
const uint16_t vbat_load_low[kPoints] = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707, 3757, 3799,
    3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
const uint16_t vbat_charge_high[kPoints] = {3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892, 3937,
    3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};
const uint16_t vbat_charge_low[kPoints] = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777, 3820, 3868,
    3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};

constexpr float kLowCurrent = 300.0f;
constexpr float kCurrentSpan = 2200.0f; // from the low to the high curve

float get_percent(const uint16_t* table, uint32_t value) {
    if(table[0] >= value) return 0.0f;
    for(int i = 0; i < kPoints - 1; i++) {
        if(table[i + 1] > value) {
            return 5.0f * (float)i + 5.0f * (float)(value - table[i]) / (float)(table[i + 1] - table[i]);
        }
    }
    return 100.0f;
}

} // namespace

extern "C" uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging) {
    bool charging = is_charging && current_ma > 0;
    float p_low = get_percent(charging ? vbat_charge_low : vbat_load_low, voltage_mv);
    float p_high = get_percent(charging ? vbat_charge_high : vbat_load_high, voltage_mv);
    float current = (float)abs(current_ma);
    // Not limited to the two curves: other currents extrapolate.
    float p = p_low + (p_high - p_low) * (current - kLowCurrent) / kCurrentSpan;
    if(p > 100.0f) return 100;
    if(p < 0.0f) return 0;
    return (uint8_t)p;
}
