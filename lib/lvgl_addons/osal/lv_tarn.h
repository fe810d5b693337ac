/**
 * @file lv_tarn.h
 * The graphics library's operating-system types on the core runtime. The library includes
 * this header from inside lvgl.h (LV_OS_CUSTOM_INCLUDE), so it must not include lvgl.h.
 */
#pragma once

#include <tarn/core/mutex.h>
#include <tarn/core/thread.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A library thread: a core thread that runs `callback(user_data)` once. */
typedef struct {
    TarnThread* tarn_thread;
    void (*callback)(void* user_data);
    void* user_data;
} lv_thread_t;

/** The library's locks are plain (non-recursive) core mutexes. */
typedef struct {
    TarnMutex* tarn_mutex;
} lv_mutex_t;

/**
 * One waiter, any number of signallers. `sync_thread` is the thread waiting now (or null);
 * `sync_pending` keeps a signal that came while nobody waited, so the next wait returns at once.
 */
typedef struct {
    TarnThreadId sync_thread;
    bool sync_pending;
} lv_thread_sync_t;

#ifdef __cplusplus
}
#endif
