/**
 * @file tarn_hal_rtc.h
 * Real-time clock: the battery-backed calendar (LSE, 1 Hz).
 */
#pragma once

#include <stdint.h>

#include <datetime/datetime.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Before the scheduler: the RTC's clock source (LSE) and register clock. */
void tarn_hal_rtc_init_early(void);

/** Before a jump into another image: nothing to undo. */
void tarn_hal_rtc_deinit_early(void);

/** 24-hour calendar at 1 Hz. A calendar that never ran (backup register 0 does not
 * hold 4337) starts at 2025-01-01 00:00:00, a Wednesday; a running one is kept. */
void tarn_hal_rtc_init(void);

/** Read the calendar. Thread context; `datetime` must not be null. */
void tarn_hal_rtc_get_datetime(DateTime* datetime);

/** Set the calendar. Thread context; `datetime` must not be null. */
void tarn_hal_rtc_set_datetime(const DateTime* datetime);

/** The calendar in seconds since 1970-01-01 00:00:00. */
uint32_t tarn_hal_rtc_get_timestamp(void);

/** Wait until the calendar's shadow registers hold the running time. */
void tarn_hal_rtc_sync_shadow(void);

#ifdef __cplusplus
}
#endif
