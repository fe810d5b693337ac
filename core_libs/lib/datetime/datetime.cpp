#include "datetime.h"

#include <tarn/tarn.h>

#define DATETIME_SECONDS_PER_DAY 86400U
#define DATETIME_EPOCH_YEAR 1970U

const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool datetime_is_leap_year(uint16_t year) {
    return ((year % 4 == 0) && (year % 100 != 0)) || (year % 400 == 0);
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    // A month outside the table would read past it.
    tarn_check(month >= 1 && month <= 12);
    return datetime_days_per_month[leap_year ? 1 : 0][month - 1];
}

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    tarn_check(datetime);
    // Counts of 8 bits, as the clock's years (up to 2099) need no more.
    uint8_t leap_years = 0;
    uint8_t common_years = 0;
    for(uint16_t year = DATETIME_EPOCH_YEAR; year < datetime->year; year++) {
        if(datetime_is_leap_year(year)) {
            leap_years++;
        } else {
            common_years++;
        }
    }
    uint32_t timestamp = (366U * leap_years + 365U * common_years) * DATETIME_SECONDS_PER_DAY;

    const bool leap_year = datetime_is_leap_year(datetime->year);
    // The clock's fields are not validated, but a month above 12 must not walk past
    // the table: it counts as the whole year.
    for(uint8_t month = 1; month < datetime->month && month <= 12; month++) {
        timestamp += datetime_get_days_per_month(leap_year, month) * DATETIME_SECONDS_PER_DAY;
    }
    timestamp += (datetime->day - 1U) * DATETIME_SECONDS_PER_DAY;
    timestamp += datetime->hour * 3600U;
    timestamp += datetime->minute * 60U;
    timestamp += datetime->second;
    return timestamp;
}
