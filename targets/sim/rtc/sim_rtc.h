// The simulated board's real-time clock: a calendar that runs with simulated time
// and, being battery-backed, keeps running across boots of the process. Its backup
// registers survive boots too. Host only; the RTC facade (tarn_hal_rtc.h) of the
// simulated system reads and sets it.
#pragma once

#include <cstdint>

#include <datetime/datetime.h>

namespace sim {

class RtcModel {
public:
    static constexpr int kBackupRegisters = 32;

    // Seconds since 1970-01-01 00:00:00 of the running calendar.
    uint64_t seconds();
    void set_seconds(uint64_t seconds);

    DateTime datetime();
    void set_datetime(const DateTime& datetime);

    uint32_t backup_register(int index) const;
    void set_backup_register(int index, uint32_t value);

    // The battery went flat: calendar and backup registers in their reset state
    // (2000-01-01 00:00:00, registers 0).
    void power_loss();

private:
    void follow_boots();

    uint64_t base_seconds_ = kResetSeconds;
    uint64_t base_ns_ = 0;
    uint64_t last_ns_ = 0;
    uint32_t backup_[kBackupRegisters] = {};

    static constexpr uint64_t kResetSeconds = 946684800; // 2000-01-01 00:00:00
};

// Conversions between seconds since 1970 and the calendar (Gregorian, UTC).
DateTime rtc_datetime_from_seconds(uint64_t seconds);
uint64_t rtc_seconds_from_datetime(const DateTime& datetime);

// The board's one clock.
RtcModel& rtc_model();

} // namespace sim
