#include "stream_i.h"

#include <tarn/tarn.h>

// Character searches and line reading work in small stack chunks; copying uses one
// heap buffer, as a stack of 512 bytes is too much for the worker threads.
#define STREAM_SCAN_CHUNK 32U
#define STREAM_COPY_CHUNK 512U

void stream_free(Stream* stream) {
    tarn_check(stream);
    stream->vtable->free(stream);
}

bool stream_eof(Stream* stream) {
    tarn_check(stream);
    return stream->vtable->eof(stream);
}

void stream_clean(Stream* stream) {
    tarn_check(stream);
    stream->vtable->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    tarn_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    tarn_check(stream);
    return stream->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    tarn_check(stream);
    return stream->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    tarn_check(stream);
    return stream->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    tarn_check(stream);
    return stream->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    tarn_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

bool stream_seek_to_char_forward(Stream* stream, char c) {
    // The byte under the position is skipped, so repeated calls walk from match to match.
    if(!stream_seek(stream, 1, StreamOffsetFromCurrent)) return false;

    uint8_t chunk[STREAM_SCAN_CHUNK];
    for(;;) {
        memset(chunk, 0, sizeof(chunk));
        const size_t read = stream_read(stream, chunk, sizeof(chunk));
        for(size_t i = 0; i < read; i++) {
            if(chunk[i] == static_cast<uint8_t>(c)) {
                // Found, but only worth reporting if the position could be put on it.
                return stream_seek(stream, -static_cast<int32_t>(read - i), StreamOffsetFromCurrent);
            }
        }
        if(read < sizeof(chunk)) return false;
    }
}

bool stream_seek_to_char_backward(Stream* stream, char c) {
    size_t anchor = stream_tell(stream);
    if(anchor == 0) return false;

    uint8_t chunk[STREAM_SCAN_CHUNK];
    for(;;) {
        const size_t wanted = anchor < sizeof(chunk) ? anchor : sizeof(chunk);
        anchor -= wanted;
        // A failed seek is a storage failure, not misuse: report it as "not found"
        // and let the caller decide.
        if(!stream_seek(stream, static_cast<int32_t>(anchor), StreamOffsetFromStart)) return false;
        const size_t read = stream_read(stream, chunk, wanted);
        for(size_t i = read; i > 0; i--) {
            if(chunk[i - 1] == static_cast<uint8_t>(c)) {
                return stream_seek(stream, static_cast<int32_t>(anchor + i - 1), StreamOffsetFromStart);
            }
        }
        if(read < sizeof(chunk)) return false;
    }
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    tarn_check(stream);
    const size_t position = stream_tell(stream);
    bool found = false;
    if(direction == StreamDirectionForward) {
        found = stream_seek_to_char_forward(stream, c);
    } else if(direction == StreamDirectionBackward) {
        found = stream_seek_to_char_backward(stream, c);
    }
    if(!found) {
        stream_seek(stream, static_cast<int32_t>(position), StreamOffsetFromStart);
    }
    return found;
}

bool stream_read_line(Stream* stream, TarnString* str_result) {
    tarn_check(stream);
    tarn_check(str_result);
    tarn_string_reset(str_result);

    uint8_t chunk[STREAM_SCAN_CHUNK];
    for(;;) {
        const size_t read = stream_read(stream, chunk, sizeof(chunk));
        if(read == 0) break;
        for(size_t i = 0; i < read; i++) {
            if(chunk[i] == '\n') {
                // Give back what was read past the line feed, so the next line starts there.
                if(stream_seek(stream, -static_cast<int32_t>(read - i - 1), StreamOffsetFromCurrent)) {
                    tarn_string_push_back(str_result, '\n');
                }
                return !tarn_string_empty(str_result);
            }
            if(chunk[i] != '\r') {
                tarn_string_push_back(str_result, static_cast<char>(chunk[i]));
            }
        }
    }
    return !tarn_string_empty(str_result);
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    tarn_check(stream_from);
    tarn_check(stream_to);

    uint8_t* buffer = static_cast<uint8_t*>(malloc(STREAM_COPY_CHUNK));
    size_t copied = 0;
    while(copied < size) {
        const size_t remaining = size - copied;
        const size_t chunk = remaining < STREAM_COPY_CHUNK ? remaining : STREAM_COPY_CHUNK;
        if(stream_read(stream_from, buffer, chunk) != chunk) break;
        if(stream_write(stream_to, buffer, chunk) != chunk) break;
        copied += chunk;
    }
    free(buffer);
    return copied;
}
