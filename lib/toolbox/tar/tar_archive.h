/**
 * @file tar_archive.h
 * TarArchive: a tar archive on the card, plain or heatshrink-compressed, unpacked
 * into a directory through the storage service.
 *
 * An archive is allocated, opened once, optionally given a file callback, unpacked
 * (each unpacking walks the archive from its start) and freed. One thread uses an
 * archive at a time.
 *
 * Entry names are made safe before anything is created: leading "/" and "./"
 * segments are dropped ("/abs" lands inside the destination as "abs"), and a name
 * with an empty, "." or ".." segment, a backslash, a colon or a control byte fails
 * the unpacking, so nothing is ever written outside the destination. An entry that
 * would overwrite the archive itself fails too.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <storage/storage.h>
#include <tarn/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarArchive TarArchive;

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    /** Read a heatshrink-compressed archive with its 7-byte "HSDS" header. */
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

/** Called for every entry before it is unpacked: true extracts it, false skips it. */
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

/** Rewrites a file's name (in place) before it is joined to the destination. */
typedef void (*TarArchiveNameConverter)(TarnString* name);

typedef struct {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
} TarArchiveDirectoryOpParams;

/** A closed archive on `storage`. */
TarArchive* tar_archive_alloc(Storage* storage);

/** Closes the archive if it is open and releases it. */
void tar_archive_free(TarArchive* archive);

/**
 * Opens the archive file at `path`: 'r' reads it, 'h' reads it decompressing
 * (false for a file without a valid "HSDS" header), 'w' creates or truncates it
 * (writing entries is not supported). False for any other mode or when the file
 * does not open.
 */
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);

/** The callback asked about every entry by the next unpacking; null for none. */
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

/**
 * Unpacks every entry into `destination`, creating directories and files (files
 * are truncated first). True when the whole archive was walked without an error;
 * entries extracted before a failure stay.
 */
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

/**
 * How far the archive file has been read: `processed` bytes (of the compressed
 * file in mode 'h') of `total`, each optional. False when not open for reading.
 */
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);

/**
 * How the last tar_archive_unpack_to ended: an mtar_error, MTAR_ESUCCESS for a
 * whole archive, MTAR_EREADFAIL for one that ends before its end blocks (empty or
 * cut short) or could not be read, MTAR_EFAILURE for an entry that could not be
 * created or written.
 */
int tar_archive_get_unpack_result(TarArchive* archive);

/**
 * The mode to read the archive file at `path` in: 'r' when it starts with a tar
 * header or an end block, 'h' when it does not and starts with the "HSDS" magic
 * (tar_archive_open then checks the rest of that header), 'r' otherwise.
 */
TarOpenMode tar_archive_get_read_mode(Storage* storage, const char* path);

#ifdef __cplusplus
}
#endif
