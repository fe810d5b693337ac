/**
 * @file file_stream.h
 * FileStream: an unbuffered stream on one file of the storage service. Every
 * operation is a storage request.
 */
#pragma once

#include "stream.h"

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A closed file stream on `storage` (which must not be null). */
Stream* file_stream_alloc(Storage* storage);

/** Opens the stream's file; the result of the storage open. */
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);

/** Closes the stream's file; the result of the storage close. */
bool file_stream_close(Stream* stream);

#ifdef __cplusplus
}
#endif
