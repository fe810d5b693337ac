// Client side of the storage service: every call packs its arguments into a
// request record on the caller's stack, queues it for "StorageSrv" and sleeps on a
// private lock until the service has written the result.

#include <stdlib.h>
#include <string.h>

#include <tarn/core/api_lock.h>
#include <tarn/core/check.h>
#include <tarn/core/event_flag.h>
#include <tarn/core/log.h>
#include <tarn/core/message_queue.h>
#include <tarn/core/pubsub.h>
#include <tarn/core/thread.h>

#include "storage_i.h"

#define TAG "StorageApi"

// A chunk's size travels as a 16-bit count.
#define STORAGE_CHUNK_MAX 0xFFFFU

namespace {

// Handles are printed relative to the start of SRAM, as on the device.
const void* sram_relative(uintptr_t address) {
    // Only log output uses this: a handle at 0x20001234 prints as 0x1234.
    return reinterpret_cast<const void*>(address - 0x20000000U);
}

// The message, `data` and `ret` all live on the caller's stack. That is sound only because this
// function does not return until the service has released the lock it gets already locked. A null
// storage or a failed queue put stops at tarn_check rather than returning an error.
void storage_exchange(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    tarn_check(storage != NULL);
    StorageMessage message = {
        .lock = api_lock_alloc_locked(),
        .command = command,
        .data = data,
        .return_data = ret,
    };
    tarn_check(tarn_message_queue_put(storage->message_queue, &message, TarnWaitForever) == TarnStatusOk);
    // Blocks until the service has finished writing `ret` and any out-pointers in `data`, then
    // disposes of the lock.
    api_lock_wait_unlock_and_free(message.lock);
}

// Every handle request goes to the Storage the handle was bound to in storage_file_alloc.
void storage_file_exchange(File* file, StorageCommand command, SAData* data, SAReturn* ret) {
    tarn_check(file != NULL);
    tarn_check(file->storage != NULL);
    storage_exchange(file->storage, command, data, ret);
}

bool storage_file_request_bool(File* file, StorageCommand command) {
    tarn_check(file != NULL);
    // Zeroing leaves every field but the handle null or 0 for the service.
    SAData data;
    memset(&data, 0, sizeof(data));
    data.file.file = file;
    // A zeroed result means a request the service does not answer reads as false.
    SAReturn ret = {};
    storage_file_exchange(file, command, &data, &ret);
    return ret.bool_value;
}

uint64_t storage_file_request_uint64(File* file, StorageCommand command) {
    tarn_check(file != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.file.file = file;
    SAReturn ret = {};
    storage_file_exchange(file, command, &data, &ret);
    return ret.uint64_value;
}

// Shared by remove, mkdir and the SD-card commands. The caller's thread id travels with the path,
// as in every path request here, since "/data" and "/assets" name the calling application's
// folders.
FS_Error storage_path_request(Storage* storage, StorageCommand command, const char* path) {
    tarn_check(path != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.path.path = path;
    data.path.thread_id = tarn_thread_get_current_id();
    SAReturn ret = {};
    storage_exchange(storage, command, &data, &ret);
    return ret.error_value;
}

// Runs from the storage's pubsub for every event. File and directory closes both raise the same
// bit, so an opener also wakes on closes of unrelated paths and simply retries.
void storage_file_close_callback(const void* message, void* context) {
    TarnEventFlag* event = static_cast<TarnEventFlag*>(context);
    tarn_check(event != NULL);
    const StorageEvent* storage_event = static_cast<const StorageEvent*>(message);
    if(storage_event->type == StorageEventTypeFileClose || storage_event->type == StorageEventTypeDirClose) {
        tarn_event_flag_set(event, StorageEventFlagFileClose);
    }
}

// Sends the open request until the path is free. The subscription comes before
// the first attempt, so a close between a refused attempt and the wait leaves the
// flag set and the wait returns at once.
bool storage_open_waiting(File* file, FileType type, SAData* data, StorageCommand command) {
    TarnEventFlag* event = tarn_event_flag_alloc();
    TarnPubSubSubscription* subscription =
        tarn_pubsub_subscribe(storage_get_pubsub(file->storage), storage_file_close_callback, event);
    SAReturn ret;
    while(true) {
        // The type is set before each attempt and is not reset on failure. So after any failed
        // open the handle still counts as open and must be closed.
        file->type = type;
        ret = {};
        storage_file_exchange(file, command, data, &ret);
        // Leaves on success or on any error other than FSE_ALREADY_OPEN. The service writes
        // error_id on the handle during the exchange.
        if(ret.bool_value || file->error_id != FSE_ALREADY_OPEN) break;
        // Waits for any close anywhere. The next iteration re-sends the same request, which may be
        // refused again if another path was closed.
        tarn_event_flag_wait(event, StorageEventFlagFileClose, TarnFlagWaitAny, TarnWaitForever);
    }
    // The subscription is removed before the flag is freed, so the callback can never reach freed
    // memory.
    tarn_pubsub_unsubscribe(storage_get_pubsub(file->storage), subscription);
    tarn_event_flag_free(event);
    return ret.bool_value;
}

} // namespace

extern "C" {

File* storage_file_alloc(Storage* storage) {
    // calloc leaves error_id at 0 (FSE_OK) and file_id at 0 until an open fills them.
    File* file = static_cast<File*>(calloc(1, sizeof(File)));
    file->type = FileTypeClosed;
    file->storage = storage;
    TARN_LOG_T(TAG, "File/Dir %p alloc", sram_relative(reinterpret_cast<uintptr_t>(file)));
    return file;
}

void storage_file_free(File* file) {
    tarn_check(file != NULL);
    // A dir handle must be closed with the dir command and a file handle with the file command.
    // is_dir picks between them.
    if(storage_file_is_open(file)) {
        if(storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    TARN_LOG_T(TAG, "File/Dir %p free", sram_relative(reinterpret_cast<uintptr_t>(file)));
    free(file);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    tarn_check(file != NULL);
    tarn_check(file->storage != NULL);
    // Opening a handle that is still open would orphan its first entry, which then
    // holds that path open for the rest of the run.
    tarn_check(file->type == FileTypeClosed);
    tarn_check(path != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.fopen.file = file;
    data.fopen.path = path;
    data.fopen.access_mode = access_mode;
    data.fopen.open_mode = open_mode;
    data.fopen.thread_id = tarn_thread_get_current_id();
    // May block indefinitely while another handle holds the path.
    bool result = storage_open_waiting(file, FileTypeOpenFile, &data, StorageCommandFileOpen);
    TARN_LOG_T(TAG, "File %p - %p open (%s)", sram_relative(reinterpret_cast<uintptr_t>(file)),
        sram_relative(file->file_id), path);
    return result;
}

bool storage_file_close(File* file) {
    bool result = storage_file_request_bool(file, StorageCommandFileClose);
    TARN_LOG_T(
        TAG, "File %p - %p closed", sram_relative(reinterpret_cast<uintptr_t>(file)), sram_relative(file->file_id));
    // The handle is marked closed even when the service reports failure, so it can be reopened
    // afterwards.
    file->type = FileTypeClosed;
    return result;
}

// Splits the request into chunks the 16-bit count can carry. For example, 70000 bytes go as 65535
// then 4465. A to_read of 0 sends nothing and returns 0.
size_t storage_file_read(File* file, void* buff, size_t to_read) {
    tarn_check(file != NULL);
    size_t total = 0;
    while(total != to_read) {
        const size_t left = to_read - total;
        const uint16_t chunk = static_cast<uint16_t>(left < STORAGE_CHUNK_MAX ? left : STORAGE_CHUNK_MAX);
        SAData data;
        memset(&data, 0, sizeof(data));
        data.fread.file = file;
        data.fread.buff = static_cast<uint8_t*>(buff) + total;
        data.fread.bytes_to_read = chunk;
        SAReturn ret = {};
        storage_file_exchange(file, StorageCommandFileRead, &data, &ret);
        total += ret.uint16_value;
        // A short chunk means the end of the file or an error, so no further request is sent;
        // total already counts the partial bytes.
        if(file->error_id != FSE_OK || ret.uint16_value != chunk) break;
    }
    return total;
}

// Uses the same chunking as storage_file_read: 131072 bytes go as 65535, 65535, then 2.
size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    tarn_check(file != NULL);
    size_t total = 0;
    while(total != to_write) {
        const size_t left = to_write - total;
        const uint16_t chunk = static_cast<uint16_t>(left < STORAGE_CHUNK_MAX ? left : STORAGE_CHUNK_MAX);
        SAData data;
        memset(&data, 0, sizeof(data));
        data.fwrite.file = file;
        data.fwrite.buff = static_cast<const uint8_t*>(buff) + total;
        data.fwrite.bytes_to_write = chunk;
        SAReturn ret = {};
        storage_file_exchange(file, StorageCommandFileWrite, &data, &ret);
        total += ret.uint16_value;
        // A short write is taken as the end; the bytes it did write are already in total.
        if(file->error_id != FSE_OK || ret.uint16_value != chunk) break;
    }
    return total;
}

// With from_start false the offset moves forward only, because it is unsigned.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    tarn_check(file != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.fseek.file = file;
    data.fseek.offset = offset;
    data.fseek.from_start = from_start;
    SAReturn ret = {};
    storage_file_exchange(file, StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

uint64_t storage_file_tell(File* file) {
    return storage_file_request_uint64(file, StorageCommandFileTell);
}

bool storage_file_truncate(File* file) {
    return storage_file_request_bool(file, StorageCommandFileTruncate);
}

uint64_t storage_file_size(File* file) {
    return storage_file_request_uint64(file, StorageCommandFileSize);
}

bool storage_file_sync(File* file) {
    return storage_file_request_bool(file, StorageCommandFileSync);
}

bool storage_file_eof(File* file) {
    return storage_file_request_bool(file, StorageCommandFileEof);
}

bool storage_file_is_open(File* file) {
    tarn_check(file != NULL);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    tarn_check(file != NULL);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    tarn_check(file != NULL);
    return file->error_id;
}

int32_t storage_file_get_internal_error(File* file) {
    tarn_check(file != NULL);
    return file->internal_error_id;
}

bool storage_dir_open(File* file, const char* path) {
    tarn_check(file != NULL);
    tarn_check(file->storage != NULL);
    tarn_check(file->type == FileTypeClosed);
    tarn_check(path != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.dopen.file = file;
    data.dopen.path = path;
    data.dopen.thread_id = tarn_thread_get_current_id();
    bool result = storage_open_waiting(file, FileTypeOpenDir, &data, StorageCommandDirOpen);
    TARN_LOG_T(TAG, "Dir %p - %p open (%s)", sram_relative(reinterpret_cast<uintptr_t>(file)),
        sram_relative(file->file_id), path);
    return result;
}

bool storage_dir_close(File* file) {
    bool result = storage_file_request_bool(file, StorageCommandDirClose);
    TARN_LOG_T(
        TAG, "Dir %p - %p closed", sram_relative(reinterpret_cast<uintptr_t>(file)), sram_relative(file->file_id));
    file->type = FileTypeClosed;
    return result;
}

// Entries come in the service's order until it returns false. name_length is the capacity of
// `name` as passed on.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    tarn_check(file != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.dread.file = file;
    data.dread.fileinfo = fileinfo;
    data.dread.name = name;
    data.dread.name_length = name_length;
    SAReturn ret = {};
    storage_file_exchange(file, StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_rewind(File* file) {
    return storage_file_request_bool(file, StorageCommandDirRewind);
}

// fileinfo may be null when only existence matters, as storage_get_next_filename uses it.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    tarn_check(path != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.cstat.path = path;
    data.cstat.fileinfo = fileinfo;
    data.cstat.thread_id = tarn_thread_get_current_id();
    SAReturn ret = {};
    storage_exchange(storage, StorageCommandCommonStat, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    tarn_check(path != NULL && timestamp != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.ctimestamp.path = path;
    data.ctimestamp.timestamp = timestamp;
    data.ctimestamp.thread_id = tarn_thread_get_current_id();
    SAReturn ret = {};
    storage_exchange(storage, StorageCommandCommonTimestamp, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_fs_info(
    Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space, bool* is_read_only) {
    // The service always writes the read-only answer.
    tarn_check(fs_path != NULL && is_read_only != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.cfsinfo.fs_path = fs_path;
    data.cfsinfo.total_space = total_space;
    data.cfsinfo.free_space = free_space;
    data.cfsinfo.is_read_only = is_read_only;
    data.cfsinfo.thread_id = tarn_thread_get_current_id();
    SAReturn ret = {};
    storage_exchange(storage, StorageCommandCommonFSInfo, &data, &ret);
    return ret.error_value;
}

// The service rewrites `path` in place; there is no result to return, so failures are not reported
// here.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, TarnString* path) {
    tarn_check(path != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.cresolvepath.path = path;
    data.cresolvepath.thread_id = tarn_thread_get_current_id();
    SAReturn ret = {};
    storage_exchange(storage, StorageCommandCommonResolvePath, &data, &ret);
}

// One service command answers both questions, and check_subdir selects which. For the subdir
// question path1 is the parent.
static bool storage_equivalent_request(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    tarn_check(path1 != NULL && path2 != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.cequivpath.path1 = path1;
    data.cequivpath.path2 = path2;
    data.cequivpath.check_subdir = check_subdir;
    data.cequivpath.thread_id = tarn_thread_get_current_id();
    SAReturn ret = {};
    storage_exchange(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return storage_equivalent_request(storage, path1, path2, false);
}

bool storage_common_is_subdir(Storage* storage, const char* parent, const char* child) {
    return storage_equivalent_request(storage, parent, child, true);
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo fileinfo;
    // The && skips reading fileinfo when stat failed, so an uninitialised struct is never looked
    // at.
    return storage_common_stat(storage, path, &fileinfo) == FSE_OK && !file_info_is_dir(&fileinfo);
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error error = storage_common_mkdir(storage, path);
    // An already existing entry counts as success.
    return error == FSE_OK || error == FSE_EXIST;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
    TarnString* nextfilename, uint8_t max_len) {
    tarn_check(storage != NULL);
    // The bare name is tried first. For "/ext/x", "shot", ".png" with shot.png and shot1.png
    // present, the loop tries shot2.png, stops with number 2 and yields "shot2".
    TarnString* candidate = tarn_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t number = 0;
    // Any stat result other than FSE_OK, including errors, ends the search as if the name were
    // free.
    while(storage_common_stat(storage, tarn_string_get_cstr(candidate), NULL) == FSE_OK) {
        number++;
        tarn_string_printf(candidate, "%s/%s%d%s", dirname, filename, number, fileextension);
    }
    // number 0 means the bare name was free and is returned unchanged.
    if(number != 0 && strlen(filename) < max_len) {
        tarn_string_printf(nextfilename, "%s%d", filename, number);
    } else {
        tarn_string_printf(nextfilename, "%s", filename);
    }
    // Only the scratch path is freed; nextfilename belongs to the caller.
    tarn_string_free(candidate);
}

TarnPubSub* storage_get_pubsub(Storage* storage) {
    tarn_check(storage != NULL);
    return storage->pubsub;
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDFormat, path);
}

// Sends the partitioning command, which repartitions and formats the whole card.
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    tarn_check(path != NULL && info != NULL);
    SAData data;
    memset(&data, 0, sizeof(data));
    data.sdinfo.path = path;
    data.sdinfo.info = info;
    data.sdinfo.thread_id = tarn_thread_get_current_id();
    SAReturn ret = {};
    storage_exchange(storage, StorageCommandSDInfo, &data, &ret);
    return ret.error_value;
}

// The answer is only the error code: FSE_OK for a mounted storage.
FS_Error storage_sd_status(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDStatus, path);
}

// Carries no path and no thread id; the service's answer is discarded.
void storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data;
    memset(&data, 0, sizeof(data));
    data.readonly.readonly = readonly;
    SAReturn ret = {};
    storage_exchange(storage, StorageCommandBackupReadOnly, &data, &ret);
}

} // extern "C"
