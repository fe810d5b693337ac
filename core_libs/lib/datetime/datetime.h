/**
 * @file datetime.h
 * Calendar arithmetic for dates read from the real-time clock.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t day;   /**< 1..31 */
    uint8_t month; /**< 1..12 */
    uint16_t year;
    uint8_t weekday; /**< kept for the clock; ignored by the arithmetic */
} DateTime;

/** Days of each month: row 0 a common year, row 1 a leap year. */
extern const uint8_t datetime_days_per_month[2][12];

/** Gregorian rule. */
bool datetime_is_leap_year(uint16_t year);

/** Days of `month` (1..12; any other month is misuse). */
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

/** Seconds since 1970-01-01 00:00:00; no field is checked. */
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);

#ifdef __cplusplus
}
#endif
