/**
 * @file stream.h
 * Stream: a byte stream behind a table of operations. The generic helpers here
 * (rewind, character seeks, line reading, copy) work on any implementation.
 *
 * A stream is used by one thread at a time. Storage failures surface as false
 * or as short counts; a stream keeps no error code of its own.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;
typedef struct TarnString TarnString;

/** Origin of a seek. */
typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

/** Direction of a character search. */
typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

/** Writes the bytes to insert into `stream`; false abandons the operation. */
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

/** Releases the stream (a file stream closes its file first). */
void stream_free(Stream* stream);

/** True when the position is at the end. */
bool stream_eof(Stream* stream);

/** Empties the stream. */
void stream_clean(Stream* stream);

/** Moves the position; false when the target is out of range or the move failed. */
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);

size_t stream_tell(Stream* stream);

size_t stream_size(Stream* stream);

/** Bytes written; fewer than `size` on a failure. */
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);

/** Bytes read; fewer than `size` at the end or on a failure. */
size_t stream_read(Stream* stream, uint8_t* data, size_t size);

/**
 * Deletes up to `delete_size` bytes at the position and inserts what `write_callback`
 * writes (none: a pure delete). The position ends just after the inserted bytes.
 */
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

/** Seek to 0 from the start. */
bool stream_rewind(Stream* stream);

/** Moves onto the next `c` after the byte under the position; false when none. */
bool stream_seek_to_char_forward(Stream* stream, char c);

/** Moves onto the nearest `c` before the position; false when none. */
bool stream_seek_to_char_backward(Stream* stream, char c);

/** Either of the above; when nothing is found the position is kept and false returned. */
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);

/**
 * Reads one line into `str_result` (replacing its content), keeping its line feed
 * and dropping carriage returns. False when nothing was read (end of the stream).
 */
bool stream_read_line(Stream* stream, TarnString* str_result);

/** Copies `size` bytes from the position of `stream_from`; the bytes copied. */
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);

#ifdef __cplusplus
}
#endif
