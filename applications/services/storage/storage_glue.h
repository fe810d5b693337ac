/**
 * @file storage_glue.h
 * One storage as the service sees it: its back end, mount state, read-only flag and
 * the list of its open files and directories. Service thread only.
 */
#pragma once

#include <tarn/core/string.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/** State of a client handle, kept by the client side. */
enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
};
typedef uint8_t FileType;

struct File {
    /** Identity of the open-file entry inside the service; 0 while none exists. */
    uint32_t file_id;
    FileType type;
    /** Result of the last request, written by the service. */
    FS_Error error_id;
    /** The back end's own code for the last request. */
    int32_t internal_error_id;
    Storage* storage;
};

enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
};
typedef uint8_t StorageStatus;

/** One open file or directory. */
typedef struct StorageFile {
    File* file;
    void* file_data;  /**< the back end's object, attached by the back end */
    TarnString* path; /**< aliased path, "/ext/..." or "/bkp/..." */
    struct StorageFile* next;
} StorageFile;

typedef struct {
    StorageFile* head; /**< newest entry first */
} StorageFileList;

typedef struct StorageData StorageData;

typedef struct {
    bool (*const open)(
        StorageData* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
    bool (*const close)(StorageData* ctx, File* file);
    uint32_t (*const read)(StorageData* ctx, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*const write)(StorageData* ctx, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*const seek)(StorageData* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(StorageData* ctx, File* file);
    bool (*const truncate)(StorageData* ctx, File* file);
    uint64_t (*const size)(StorageData* ctx, File* file);
    bool (*const sync)(StorageData* ctx, File* file);
    bool (*const eof)(StorageData* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(StorageData* ctx, File* file, const char* path);
    bool (*const close)(StorageData* ctx, File* file);
    bool (*const read)(StorageData* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(StorageData* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(StorageData* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(StorageData* ctx, const char* path);
    FS_Error (*const mkdir)(StorageData* ctx, const char* path);
    FS_Error (*const fs_info)(StorageData* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(StorageData* ctx);
    FS_Error (*const unmount)(StorageData* ctx);
    FS_Error (*const format)(StorageData* ctx);
    FS_Error (*const info)(StorageData* ctx, SDInfo* info);
    const char* (*const prefix)(StorageData* ctx);
} FS_Storage_Api;

/** A back end's operations. File and directory operations set the File's error codes. */
typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;

/** Optional periodic work of a back end; no back end uses it. */
typedef struct {
    void (*tick)(StorageData* storage);
} StorageApi;

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data;           /**< back-end state */
    StorageStatus status; /**< only StorageStatusOK admits requests */
    StorageFileList files;
    uint32_t timestamp; /**< RTC seconds of the last change */
    bool read_only;     /**< refuse every change with FSE_DENIED */
};

void storage_data_init(StorageData* storage);
StorageStatus storage_data_status(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);
void storage_set_read_only(StorageData* storage, bool read_only);
bool storage_is_read_only(StorageData* storage);

/** New entry at the head; the File's file_id becomes the entry's identity. */
void storage_push_storage_file(File* file, TarnString* path, StorageData* storage);
/** Removes the entry of this handle and clears its file_id; false when none. */
bool storage_pop_storage_file(File* file, StorageData* storage);
StorageFile* storage_get_file(const File* file, StorageData* storage);
bool storage_has_file(const File* file, StorageData* storage);
/** True when an entry names the same file on the card as `path` (see storage_path.h). */
bool storage_path_already_open(TarnString* path, StorageData* storage);
/** True when any file or directory of this storage is open. */
bool storage_has_open_files(StorageData* storage);

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);

#ifdef __cplusplus
}
#endif
