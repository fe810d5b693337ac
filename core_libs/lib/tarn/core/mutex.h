/**
 * @file mutex.h
 * TarnMutex: plain or recursive kernel mutex.
 */
#pragma once

#include "base.h"
#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnMutexTypeNormal = 0,
    TarnMutexTypeRecursive = 1,
} TarnMutexType;

typedef struct TarnMutex TarnMutex;

TarnMutex* tarn_mutex_alloc(TarnMutexType type);
void tarn_mutex_free(TarnMutex* instance);
/** Take; TarnStatusErrorISR in interrupts, Timeout/Resource on failure. */
TarnStatus tarn_mutex_acquire(TarnMutex* instance, uint32_t timeout);
/** Give back; TarnStatusErrorResource when the caller is not the owner. */
TarnStatus tarn_mutex_release(TarnMutex* instance);
/** The holder's task handle or NULL. ISR safe. */
TarnThreadId tarn_mutex_get_owner(TarnMutex* instance);

#ifdef __cplusplus
}
#endif
