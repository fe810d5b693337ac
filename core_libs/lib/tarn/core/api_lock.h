/**
 * @file api_lock.h
 * TarnApiLock: the private event flag a client sends with one request to a
 * service and waits on; the service sets bit 0 once it has written the result.
 */
#pragma once

#include "base.h"
#include "check.h"
#include "event_flag.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef TarnEventFlag* TarnApiLock;

#define API_LOCK_EVENT (1U << 0)

#define api_lock_alloc_locked() tarn_event_flag_alloc()

#define api_lock_wait_unlock(_lock) tarn_event_flag_wait(_lock, API_LOCK_EVENT, TarnFlagWaitAny, TarnWaitForever)

#define api_lock_free(_lock) tarn_event_flag_free(_lock)

#define api_lock_unlock(_lock) tarn_event_flag_set(_lock, API_LOCK_EVENT)

#define api_lock_wait_unlock_and_free(_lock)                                                                           \
    do {                                                                                                               \
        api_lock_wait_unlock(_lock);                                                                                   \
        api_lock_free(_lock);                                                                                          \
    } while(0)

#ifdef __cplusplus
}
#endif
