/**
 * Operating-system layer: the functions the library calls to create its render thread, guard
 * its objects and wake threads. With LV_USE_OS == LV_OS_CUSTOM the integration defines the types
 * lv_thread_t, lv_mutex_t and lv_thread_sync_t in the header LV_OS_CUSTOM_INCLUDE and implements
 * the functions below. The library never calls lv_mutex_delete, lv_thread_delete or the _isr
 * variants: its threads and locks live as long as the system.
 */
#ifndef LV_OS_H
#define LV_OS_H

#include "../misc/lv_types.h"

/* The library's own sources (except its port) do not see the integration's types. */
#if LV_USE_OS == LV_OS_CUSTOM && !defined(LV_OS_TYPES_HIDDEN)
#include LV_OS_CUSTOM_INCLUDE
#define LV_OS_HAS_TYPES 1
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

#if defined(LV_OS_HAS_TYPES)
lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio, void (*callback)(void*),
    size_t stack_size, void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);
lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);
#endif

/** Take the library's global (non-recursive) lock; every library call from a thread other than
 *  the one running lv_timer_handler must be made between lv_lock and lv_unlock. */
void lv_lock(void);
lv_result_t lv_lock_isr(void);
void lv_unlock(void);

#ifdef __cplusplus
}
#endif

#endif
