#pragma once

// Timers that run their callbacks on an event loop's thread. Changes are
// queued as requests and applied by the loop on its next turn, so a timer may
// be restarted or freed from any callback of its loop, its own included.
// Every operation is for the loop's own thread only.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarnEventLoop TarnEventLoop;
typedef struct TarnEventLoopTimer TarnEventLoopTimer;

typedef enum {
    TarnEventLoopTimerTypeOnce = 0,
    TarnEventLoopTimerTypePeriodic = 1,
} TarnEventLoopTimerType;

typedef void (*TarnEventLoopTimerCallback)(void* context);

// Returns a stopped timer of `instance`.
TarnEventLoopTimer* tarn_event_loop_timer_alloc(
    TarnEventLoop* instance, TarnEventLoopTimerCallback callback, TarnEventLoopTimerType type, void* context);

// Releases the timer when the request is applied; the timer must not be used
// afterwards. A timer with a pending free never fires.
void tarn_event_loop_timer_free(TarnEventLoopTimer* timer);

// (Re)starts the timer with `interval` ticks, counted from the moment the
// request is applied. Of several requests before that, the last one wins.
void tarn_event_loop_timer_start(TarnEventLoopTimer* timer, uint32_t interval);

// Starts the timer again with its current interval.
void tarn_event_loop_timer_restart(TarnEventLoopTimer* timer);

// Stops the timer when the request is applied.
void tarn_event_loop_timer_stop(TarnEventLoopTimer* timer);

// Ticks left until expiry, from the last applied start (0 once expired).
uint32_t tarn_event_loop_timer_get_remaining_time(const TarnEventLoopTimer* timer);

// The applied interval.
uint32_t tarn_event_loop_timer_get_interval(const TarnEventLoopTimer* timer);

// Whether the timer is started and will fire (as of the last applied request).
bool tarn_event_loop_timer_is_running(const TarnEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
