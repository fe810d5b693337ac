#include "buffered_file_stream.h"
#include "file_stream.h"
#include "stream_cache.h"
#include "stream_i.h"

#include <tarn/tarn.h>

// Where the file stands against the logical position (what tell reports):
// - nothing pending: the cache holds bytes read ahead, and the file stands after
//   them: file = logical + (size - cursor);
// - write pending: the cache holds bytes that belong at the file's position:
//   file = logical - cursor.
typedef struct {
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
} BufferedFileStream;

static void buffered_file_stream_free(Stream* stream);
static bool buffered_file_stream_eof(Stream* stream);
static void buffered_file_stream_clean(Stream* stream);
static bool buffered_file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
static size_t buffered_file_stream_tell(Stream* stream);
static size_t buffered_file_stream_size(Stream* stream);
static size_t buffered_file_stream_write(Stream* stream, const uint8_t* data, size_t size);
static size_t buffered_file_stream_read(Stream* stream, uint8_t* data, size_t size);
static bool buffered_file_stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

static const StreamVTable buffered_file_stream_vtable = {
    .free = buffered_file_stream_free,
    .eof = buffered_file_stream_eof,
    .clean = buffered_file_stream_clean,
    .seek = buffered_file_stream_seek,
    .tell = buffered_file_stream_tell,
    .size = buffered_file_stream_size,
    .write = buffered_file_stream_write,
    .read = buffered_file_stream_read,
    .delete_and_insert = buffered_file_stream_delete_and_insert,
};

static BufferedFileStream* buffered_of(Stream* stream) {
    return reinterpret_cast<BufferedFileStream*>(stream);
}

static void buffered_file_stream_check(Stream* stream) {
    tarn_check(stream);
    tarn_check(stream->vtable == &buffered_file_stream_vtable);
}

// Writes the pending bytes and moves the file back to the logical position.
static bool buffered_file_stream_flush(BufferedFileStream* stream) {
    const size_t behind_cursor = stream_cache_size(stream->cache) - stream_cache_pos(stream->cache);
    bool result = stream_cache_flush(stream->cache, stream->file_stream);
    if(result && behind_cursor > 0) {
        result = stream_seek(stream->file_stream, -static_cast<int32_t>(behind_cursor), StreamOffsetFromCurrent);
    }
    stream->sync_pending = false;
    return result;
}

// Gives the bytes read ahead back to the file, so the file stands at the logical position.
static bool buffered_file_stream_unread(BufferedFileStream* stream) {
    bool result = true;
    const size_t size = stream_cache_size(stream->cache);
    const size_t position = stream_cache_pos(stream->cache);
    if(size > 0 && position < size) {
        result = stream_seek(stream->file_stream, -static_cast<int32_t>(size - position), StreamOffsetFromCurrent);
    }
    stream_cache_drop(stream->cache);
    return result;
}

static bool buffered_file_stream_settle(BufferedFileStream* stream) {
    return stream->sync_pending ? buffered_file_stream_flush(stream) : buffered_file_stream_unread(stream);
}

Stream* buffered_file_stream_alloc(Storage* storage) {
    BufferedFileStream* stream = static_cast<BufferedFileStream*>(malloc(sizeof(BufferedFileStream)));
    stream->stream_base.vtable = &buffered_file_stream_vtable;
    stream->file_stream = file_stream_alloc(storage);
    stream->cache = stream_cache_alloc();
    stream->sync_pending = false;
    return &stream->stream_base;
}

bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    buffered_file_stream_check(stream);
    return file_stream_open(buffered_of(stream)->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_close(Stream* stream) {
    buffered_file_stream_check(stream);
    BufferedFileStream* buffered = buffered_of(stream);
    if(!buffered_file_stream_settle(buffered)) return false;
    return file_stream_close(buffered->file_stream);
}

bool buffered_file_stream_sync(Stream* stream) {
    buffered_file_stream_check(stream);
    BufferedFileStream* buffered = buffered_of(stream);
    return buffered->sync_pending ? buffered_file_stream_flush(buffered) : true;
}

static void buffered_file_stream_free(Stream* stream) {
    BufferedFileStream* buffered = buffered_of(stream);
    buffered_file_stream_sync(stream);
    stream_free(buffered->file_stream);
    stream_cache_free(buffered->cache);
    free(buffered);
}

static bool buffered_file_stream_eof(Stream* stream) {
    BufferedFileStream* buffered = buffered_of(stream);
    if(buffered->sync_pending) {
        return buffered_file_stream_tell(stream) == buffered_file_stream_size(stream);
    }
    return stream_eof(buffered->file_stream) && stream_cache_at_end(buffered->cache);
}

static void buffered_file_stream_clean(Stream* stream) {
    BufferedFileStream* buffered = buffered_of(stream);
    buffered->sync_pending = false;
    stream_cache_drop(buffered->cache);
    stream_clean(buffered->file_stream);
}

static bool buffered_file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* buffered = buffered_of(stream);
    int64_t remaining = offset;
    if(offset_type == StreamOffsetFromCurrent) {
        remaining -= stream_cache_seek(buffered->cache, offset);
        if(remaining == 0) return true;
        // Read ahead, the file stands past the cached bytes; once a pending write is
        // flushed it stands at the logical position already.
        if(!buffered->sync_pending && remaining < 0) {
            remaining -= static_cast<int64_t>(stream_cache_size(buffered->cache));
        }
    }

    if(buffered->sync_pending) {
        if(!buffered_file_stream_flush(buffered)) return false;
    } else {
        stream_cache_drop(buffered->cache);
    }
    // Anything further back than the 32-bit range lies before the start all the same.
    if(remaining < INT32_MIN) remaining = INT32_MIN;
    return stream_seek(buffered->file_stream, static_cast<int32_t>(remaining), offset_type);
}

static size_t buffered_file_stream_tell(Stream* stream) {
    BufferedFileStream* buffered = buffered_of(stream);
    size_t position = stream_tell(buffered->file_stream) + stream_cache_pos(buffered->cache);
    if(!buffered->sync_pending) position -= stream_cache_size(buffered->cache);
    return position;
}

static size_t buffered_file_stream_size(Stream* stream) {
    BufferedFileStream* buffered = buffered_of(stream);
    const size_t file_size = stream_size(buffered->file_stream);
    if(!buffered->sync_pending) return file_size;
    const size_t cached_end = stream_tell(buffered->file_stream) + stream_cache_size(buffered->cache);
    return cached_end > file_size ? cached_end : file_size;
}

static size_t buffered_file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* buffered = buffered_of(stream);
    if(!buffered->sync_pending && !buffered_file_stream_unread(buffered)) return 0;

    size_t placed = 0;
    while(placed < size) {
        buffered->sync_pending = true;
        placed += stream_cache_write(buffered->cache, data + placed, size - placed);
        if(placed == size) break;
        // The cache is full and its cursor at its end: no seek back after the flush.
        buffered->sync_pending = false;
        if(!stream_cache_flush(buffered->cache, buffered->file_stream)) break;
    }
    return placed;
}

static size_t buffered_file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* buffered = buffered_of(stream);
    size_t delivered = 0;
    while(delivered < size) {
        delivered += stream_cache_read(buffered->cache, data + delivered, size - delivered);
        if(delivered == size) break;
        if(buffered->sync_pending && !buffered_file_stream_flush(buffered)) break;
        if(stream_cache_fill(buffered->cache, buffered->file_stream) == 0) break;
    }
    return delivered;
}

static bool buffered_file_stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    BufferedFileStream* buffered = buffered_of(stream);
    if(!buffered_file_stream_settle(buffered)) return false;
    return stream_delete_and_insert(buffered->file_stream, delete_size, write_callback, context);
}
