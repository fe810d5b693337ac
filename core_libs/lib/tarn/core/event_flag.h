/**
 * @file event_flag.h
 * TarnEventFlag: 24 event bits (0..23) on a kernel event group.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** First bit that an event flag cannot hold. */
#define TARN_EVENT_FLAG_INVALID_BITS 0xFF000000U

typedef struct TarnEventFlag TarnEventFlag;

TarnEventFlag* tarn_event_flag_alloc(void);
void tarn_event_flag_free(TarnEventFlag* instance);
/** Set bits; returns the resulting bits (interrupts: `flags`, deferred through the timer task). */
uint32_t tarn_event_flag_set(TarnEventFlag* instance, uint32_t flags);
/** Clear bits; returns the bits as they were before. */
uint32_t tarn_event_flag_clear(TarnEventFlag* instance, uint32_t flags);
/** The current bits. ISR safe. */
uint32_t tarn_event_flag_get(TarnEventFlag* instance);
/** Wait for any (or all) of `flags`; the bits when satisfied, or a TarnFlagError value. */
uint32_t tarn_event_flag_wait(TarnEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
