/**
 * @file semaphore.h
 * TarnSemaphore: binary (max_count 1) or counting kernel semaphore.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarnSemaphore TarnSemaphore;

TarnSemaphore* tarn_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
/** Refuses (fatal) a semaphore an event loop is still subscribed to. */
void tarn_semaphore_free(TarnSemaphore* instance);
/** ISR safe with timeout 0. */
TarnStatus tarn_semaphore_acquire(TarnSemaphore* instance, uint32_t timeout);
/** ISR safe; TarnStatusErrorResource when the count is at its maximum. */
TarnStatus tarn_semaphore_release(TarnSemaphore* instance);
/** Tokens available. ISR safe. */
uint32_t tarn_semaphore_get_count(TarnSemaphore* instance);
/** max_count minus the count. ISR safe. */
uint32_t tarn_semaphore_get_space(TarnSemaphore* instance);

#ifdef __cplusplus
}
#endif
