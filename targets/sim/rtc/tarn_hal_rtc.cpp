// The RTC facade of the simulated board over the calendar model (sim_rtc.h).

#include <tarn_hal/tarn_hal_rtc.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <tarn/core/kernel.h>
#include <tarn/core/log.h>

#include "sim_rtc.h"

#define TAG "TarnHalRtc"

namespace {

// Backup register 0 holds this once the calendar has been set up.
constexpr uint32_t kCalendarValid = 4337;

} // namespace

extern "C" {

void tarn_hal_rtc_init_early(void) {
}

void tarn_hal_rtc_deinit_early(void) {
}

void tarn_hal_rtc_init(void) {
    sim::RtcModel& rtc = sim::rtc_model();
    if(rtc.backup_register(0) != kCalendarValid) {
        rtc.set_backup_register(0, kCalendarValid);
        DateTime start = {};
        start.day = 1;
        start.month = 1;
        start.year = 2025;
        start.weekday = 3;
        rtc.set_datetime(start);
    }
    TARN_LOG_I(TAG, "Init OK");
}

void tarn_hal_rtc_get_datetime(DateTime* datetime) {
    tarn_check(!tarn_kernel_is_irq_or_masked());
    tarn_check(datetime != NULL);
    *datetime = sim::rtc_model().datetime();
}

void tarn_hal_rtc_set_datetime(const DateTime* datetime) {
    tarn_check(!tarn_kernel_is_irq_or_masked());
    tarn_check(datetime != NULL);
    sim::rtc_model().set_datetime(*datetime);
}

uint32_t tarn_hal_rtc_get_timestamp(void) {
    DateTime datetime;
    tarn_hal_rtc_get_datetime(&datetime);
    return datetime_datetime_to_timestamp(&datetime);
}

void tarn_hal_rtc_sync_shadow(void) {
    // The model's calendar is read directly; there are no shadow registers.
}

} // extern "C"
