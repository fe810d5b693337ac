#include "sim_rtc.h"

#include <sim_kernel.h>

namespace sim {

namespace {

// Days since 1970-01-01 of a Gregorian date, and back (eras of 400 years).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2);
}

} // namespace

DateTime rtc_datetime_from_seconds(uint64_t seconds) {
    const int64_t days = static_cast<int64_t>(seconds / 86400);
    const uint64_t in_day = seconds % 86400;
    int64_t year;
    unsigned month;
    unsigned day;
    civil_from_days(days, year, month, day);
    DateTime datetime{};
    datetime.hour = static_cast<uint8_t>(in_day / 3600);
    datetime.minute = static_cast<uint8_t>(in_day / 60 % 60);
    datetime.second = static_cast<uint8_t>(in_day % 60);
    datetime.day = static_cast<uint8_t>(day);
    datetime.month = static_cast<uint8_t>(month);
    datetime.year = static_cast<uint16_t>(year);
    // The calendar counts Monday as 1 and Sunday as 7; 1970-01-01 was a Thursday.
    datetime.weekday = static_cast<uint8_t>((days + 3) % 7 + 1);
    return datetime;
}

uint64_t rtc_seconds_from_datetime(const DateTime& datetime) {
    const int64_t days = days_from_civil(datetime.year, datetime.month, datetime.day);
    return static_cast<uint64_t>(days) * 86400 + datetime.hour * 3600u + datetime.minute * 60u + datetime.second;
}

void RtcModel::follow_boots() {
    const uint64_t now = now_ns();
    if(now < last_ns_) {
        // A new boot restarted the simulated clock; the calendar went on running
        // while the device was off, and continues from where it was last seen.
        base_seconds_ += (last_ns_ - base_ns_) / 1'000'000'000;
        base_ns_ = 0;
    }
    last_ns_ = now;
}

uint64_t RtcModel::seconds() {
    follow_boots();
    return base_seconds_ + (last_ns_ - base_ns_) / 1'000'000'000;
}

void RtcModel::set_seconds(uint64_t seconds) {
    follow_boots();
    base_seconds_ = seconds;
    base_ns_ = last_ns_;
}

DateTime RtcModel::datetime() {
    return rtc_datetime_from_seconds(seconds());
}

void RtcModel::set_datetime(const DateTime& datetime) {
    set_seconds(rtc_seconds_from_datetime(datetime));
}

uint32_t RtcModel::backup_register(int index) const {
    return (index >= 0 && index < kBackupRegisters) ? backup_[index] : 0;
}

void RtcModel::set_backup_register(int index, uint32_t value) {
    if(index >= 0 && index < kBackupRegisters) backup_[index] = value;
}

void RtcModel::power_loss() {
    *this = RtcModel();
}

RtcModel& rtc_model() {
    static RtcModel model;
    return model;
}

} // namespace sim
