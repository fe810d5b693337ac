/**
 * @file message_queue.h
 * TarnMessageQueue: fixed-size messages copied in and out of a kernel queue.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarnMessageQueue TarnMessageQueue;

TarnMessageQueue* tarn_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
/** Refuses (fatal) a queue an event loop is still subscribed to. */
void tarn_message_queue_free(TarnMessageQueue* instance);
/** Copy one message to the back. ISR safe with timeout 0. */
TarnStatus tarn_message_queue_put(TarnMessageQueue* instance, const void* msg_ptr, uint32_t timeout);
/** Copy the front message out. ISR safe with timeout 0. */
TarnStatus tarn_message_queue_get(TarnMessageQueue* instance, void* msg_ptr, uint32_t timeout);
uint32_t tarn_message_queue_get_capacity(TarnMessageQueue* instance);
uint32_t tarn_message_queue_get_message_size(TarnMessageQueue* instance);
/** Messages queued. ISR safe. */
uint32_t tarn_message_queue_get_count(TarnMessageQueue* instance);
/** Free slots. ISR safe. */
uint32_t tarn_message_queue_get_space(TarnMessageQueue* instance);

#ifdef __cplusplus
}
#endif
