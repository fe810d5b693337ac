#include "stream_cache.h"

#include <tarn/tarn.h>

// One heap block: the bytes and the two counters (1032 bytes on the chip).
struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;
    size_t position;
};

StreamCache* stream_cache_alloc(void) {
    StreamCache* cache = static_cast<StreamCache*>(malloc(sizeof(StreamCache)));
    cache->data_size = 0;
    cache->position = 0;
    return cache;
}

void stream_cache_free(StreamCache* cache) {
    tarn_check(cache);
    cache->data_size = 0;
    cache->position = 0;
    free(cache);
}

void stream_cache_drop(StreamCache* cache) {
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    tarn_assert(cache->position <= cache->data_size);
    return cache->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    return cache->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    return cache->position;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    const size_t read = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->data_size = read;
    cache->position = 0;
    return read;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    const size_t to_write = cache->data_size;
    const size_t written = stream_write(stream, cache->data, to_write);
    cache->data_size = 0;
    cache->position = 0;
    return written == to_write;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    tarn_assert(cache->position <= cache->data_size);
    const size_t available = cache->data_size - cache->position;
    const size_t count = size < available ? size : available;
    memcpy(data, cache->data + cache->position, count);
    cache->position += count;
    return count;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    tarn_assert(cache->position <= cache->data_size);
    const size_t room = STREAM_CACHE_SIZE - cache->position;
    const size_t count = size < room ? size : room;
    memcpy(cache->data + cache->position, data, count);
    cache->position += count;
    if(cache->data_size < cache->position) cache->data_size = cache->position;
    return count;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    tarn_assert(cache->position <= cache->data_size);
    int32_t moved = 0;
    if(offset > 0) {
        const size_t ahead = cache->data_size - cache->position;
        moved = static_cast<size_t>(offset) < ahead ? offset : static_cast<int32_t>(ahead);
    } else if(offset < 0) {
        const int32_t behind = -static_cast<int32_t>(cache->position);
        moved = offset > behind ? offset : behind;
    }
    cache->position = static_cast<size_t>(static_cast<int32_t>(cache->position) + moved);
    return moved;
}
