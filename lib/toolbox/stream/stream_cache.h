/**
 * @file stream_cache.h
 * StreamCache: the 1024 bytes a buffered stream keeps in front of its file, with the
 * count of valid bytes and a cursor inside them (cursor <= count, asserted).
 */
#pragma once

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_CACHE_SIZE 1024U

typedef struct StreamCache StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);

/** Forgets every byte. */
void stream_cache_drop(StreamCache* cache);

/** True when the cursor stands after the last valid byte. */
bool stream_cache_at_end(StreamCache* cache);

/** Number of valid bytes. */
size_t stream_cache_size(StreamCache* cache);

/** The cursor. */
size_t stream_cache_pos(StreamCache* cache);

/** Replaces the content by up to 1024 bytes read from `stream`; the count read. */
size_t stream_cache_fill(StreamCache* cache, Stream* stream);

/** Writes every valid byte to `stream` and empties the cache; true when all went out. */
bool stream_cache_flush(StreamCache* cache, Stream* stream);

/** Copies bytes from the cursor; the count copied. */
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);

/** Copies bytes in at the cursor, as many as fit; the count copied. */
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);

/** Moves the cursor within the valid bytes; the signed distance actually moved. */
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);

#ifdef __cplusplus
}
#endif
