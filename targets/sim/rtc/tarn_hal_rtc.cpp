// The RTC facade of the simulated board over the calendar model (sim_rtc.h). With the
// chip drivers selected (corvid_sim::chip_drivers().rtc) every call goes to the chip's
// RTC driver over the RTC register model, which runs on the same calendar.

#include <tarn_hal/tarn_hal_rtc.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <tarn/core/kernel.h>
#include <tarn/core/log.h>

#include "sim_rtc.h"

#include <chip_drivers.h>
#include <sim_register_models.h>

#define TAG "TarnHalRtc"

namespace {

// Backup register 0 holds this once the calendar has been set up.
constexpr uint32_t kCalendarValid = 4337;

bool chip() {
    return corvid_sim::chip_drivers().rtc;
}

} // namespace

extern "C" {

void tarn_hal_rtc_init_early(void) {
    if(chip()) tarn_hal_chip_rtc_init_early();
}

void tarn_hal_rtc_deinit_early(void) {}

void tarn_hal_rtc_init(void) {
    if(chip()) return tarn_hal_chip_rtc_init();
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
    if(chip()) return tarn_hal_chip_rtc_get_datetime(datetime);
    tarn_check(!tarn_kernel_is_irq_or_masked());
    tarn_check(datetime != NULL);
    *datetime = sim::rtc_model().datetime();
}

void tarn_hal_rtc_set_datetime(const DateTime* datetime) {
    if(chip()) return tarn_hal_chip_rtc_set_datetime(datetime);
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
    if(chip()) return tarn_hal_chip_rtc_sync_shadow();
    // The model's calendar is read directly; there are no shadow registers.
}

} // extern "C"
