#pragma once

// The event loop's periodic tick: one callback per loop, called every
// `interval` ticks on turns in which no timer fired. A loop that fell behind
// catches up one call per turn.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarnEventLoop TarnEventLoop;

typedef void (*TarnEventLoopTickCallback)(void* context);

// Owner only. A null callback switches the tick off; with a callback the
// interval must not be 0. The first call comes `interval` ticks from now
// (or from the start of `tarn_event_loop_run`).
void tarn_event_loop_tick_set(
    TarnEventLoop* instance, uint32_t interval, TarnEventLoopTickCallback callback, void* context);

#ifdef __cplusplus
}
#endif
