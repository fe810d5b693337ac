/**
 * @file buffered_file_stream.h
 * BufferedFileStream: a file stream behind a 1024-byte cache. The cache holds either
 * bytes read ahead of the position or bytes written but not yet in the file, never
 * both; closing, syncing and freeing settle it.
 */
#pragma once

#include "stream.h"

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A closed buffered file stream on `storage`, with an empty cache. */
Stream* buffered_file_stream_alloc(Storage* storage);

/** Opens the inner file stream with the same arguments. */
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);

/**
 * Settles the cache, then closes the file. When settling fails the file stays open
 * and the result is false.
 */
bool buffered_file_stream_close(Stream* stream);

/** Writes pending bytes to the file; true when nothing is pending. */
bool buffered_file_stream_sync(Stream* stream);

#ifdef __cplusplus
}
#endif
