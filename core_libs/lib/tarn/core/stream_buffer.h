/**
 * @file stream_buffer.h
 * TarnStreamBuffer: a byte stream that wakes a blocked reader at a trigger level.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarnStreamBuffer TarnStreamBuffer;

TarnStreamBuffer* tarn_stream_buffer_alloc(size_t size, size_t trigger_level);
void tarn_stream_buffer_free(TarnStreamBuffer* stream_buffer);
/** Bytes written. ISR safe (the timeout is ignored there). */
size_t tarn_stream_buffer_send(TarnStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout);
/** Bytes read. ISR safe (the timeout is ignored there). */
size_t tarn_stream_buffer_receive(TarnStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout);
size_t tarn_stream_buffer_bytes_available(TarnStreamBuffer* stream_buffer);
size_t tarn_stream_buffer_spaces_available(TarnStreamBuffer* stream_buffer);
bool tarn_stream_buffer_is_full(TarnStreamBuffer* stream_buffer);
bool tarn_stream_buffer_is_empty(TarnStreamBuffer* stream_buffer);

#ifdef __cplusplus
}
#endif
