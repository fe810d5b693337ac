/**
 * @file storage.h
 * Storage API: files and directories on the SD card, for any thread.
 *
 * Every operation is a blocking request to the "StorageSrv" thread, which alone
 * touches the file systems. Get the Storage handle with
 * tarn_record_open(RECORD_STORAGE).
 *
 * Paths are absolute: "/ext/..." is the card's main partition and "/bkp/..." its
 * backup partition (read-only after the start-up check). "/data/..." and
 * "/assets/..." name the calling application's own folders under
 * "/ext/apps_data/<appid>" and "/ext/apps_assets/<appid>".
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "filesystem_api_defines.h"
#include "storage_sd_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

typedef struct Storage Storage;
typedef struct File File;
typedef struct TarnPubSub TarnPubSub;
typedef struct TarnString TarnString;

/** What a storage publishes on its event channel (a one-byte record). */
enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
};
typedef uint8_t StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

/** Event-flag bit on which an opener waits for some file to close. */
#define StorageEventFlagFileClose (1U << 0)

/* Handles. */

/** A closed handle bound to `storage`; owned by the caller. */
File* storage_file_alloc(Storage* storage);
/** Closes the handle if it is open, then releases it. */
void storage_file_free(File* file);

/* Files. An open that finds the path held by another handle waits for it. */

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
/** Bytes read; fewer than asked at the end of the file or on an error. */
size_t storage_file_read(File* file, void* buff, size_t to_read);
/** Bytes written; fewer than asked on an error. */
size_t storage_file_write(File* file, const void* buff, size_t to_write);
/** To `offset` from the start, or forward by `offset` from the current position. */
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
/** Cut the file at the current position. */
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);

/** True unless the handle is closed (also after a failed open: close it). */
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
/** Result of the last request on this handle. */
FS_Error storage_file_get_error(File* file);
/** The back end's own code for the last request (FatFs result for the SD card). */
int32_t storage_file_get_internal_error(File* file);

/* Directories. */

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
/** Next entry; `fileinfo` and `name` may be null. False after the last entry. */
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

/* Paths. */

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
/** Removes a file or an empty directory; FSE_ALREADY_OPEN while a handle holds it. */
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
/** Time (RTC seconds) of the last change anywhere on the path's storage. */
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
/** Sizes may be null; `is_read_only` must not be. */
FS_Error storage_common_fs_info(
    Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space, bool* is_read_only);
/** Rewrites an application path ("/data", "/assets") in place and makes sure the
 * application's data folder exists. */
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, TarnString* path);
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
/** True when `child` is `parent` or lies below it. */
bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child);

/** True for an existing file (not a directory). */
bool storage_file_exists(Storage* storage, const char* path);
/** True when the directory exists afterwards. */
bool storage_simply_mkdir(Storage* storage, const char* path);
/** The first free name of the form filename, filename1, filename2, ... in `dirname`
 * (without directory and extension). */
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
    TarnString* nextfilename, uint8_t max_len);

const char* storage_error_get_desc(FS_Error error_id);

/** The storage's event channel (StorageEvent records). */
TarnPubSub* storage_get_pubsub(Storage* storage);

/* The card. */

FS_Error storage_sd_format(Storage* storage, const char* path);
/** Partitions and formats the whole card; `path` must be "/". */
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
/** FSE_OK when the path's storage is mounted. */
FS_Error storage_sd_status(Storage* storage, const char* path);

/** Make the backup partition read-only, or writable again. */
void storage_backup_set_readonly(Storage* storage, bool readonly);

#ifdef __cplusplus
}
#endif
