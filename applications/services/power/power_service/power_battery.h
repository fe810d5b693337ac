/**
 * @file power_battery.h
 * The battery's charge estimated from its voltage and current, on the cell's
 * discharge (load) and charge curves at 300 mA and 2500 mA.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Percent 0..100; the charge curves apply while charging with a positive current. */
uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging);

#ifdef __cplusplus
}
#endif
