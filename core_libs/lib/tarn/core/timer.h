/**
 * @file timer.h
 * TarnTimer: a kernel software timer whose callback runs in the timer task "TimersSrv".
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TarnTimerCallback)(void* context);

typedef enum {
    TarnTimerTypeOnce = 0,
    TarnTimerTypePeriodic = 1,
} TarnTimerType;

typedef struct TarnTimer TarnTimer;

TarnTimer* tarn_timer_alloc(TarnTimerCallback func, TarnTimerType type, void* context);
/** Stop the timer, wait until the timer task has let go of it, and free it. */
void tarn_timer_free(TarnTimer* instance);
/** (Re)start with period `ticks`. */
TarnStatus tarn_timer_start(TarnTimer* instance, uint32_t ticks);
TarnStatus tarn_timer_stop(TarnTimer* instance);
bool tarn_timer_is_running(TarnTimer* instance);

#ifdef __cplusplus
}
#endif
