// Request processing on the storage service thread: which storage a path names,
// application aliases, the read-only and already-open rules, and the calls into
// the back end. Only this thread touches the storages, so nothing here locks.

#include <string.h>

#include <tarn/core/api_lock.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>
#include <tarn/core/pubsub.h>

#include "storage_i.h"
#include "storages/storage_ext.h"

#define TAG "Storage"

namespace {

const char kAppsDataPath[] = STORAGE_EXT_PATH_PREFIX "/apps_data";
const char kAppsAssetsPath[] = STORAGE_EXT_PATH_PREFIX "/apps_assets";

FS_Error storage_get_data(Storage* app, StorageType type, StorageData** storage) {
    if(type >= ST_MAX) return FSE_INVALID_NAME;
    *storage = &app->storage[type];
    if(storage_data_status(*storage) != StorageStatusOK) return FSE_NOT_READY;
    return FSE_OK;
}

// The path in the back end's form: its prefix, then the path after "/ext" or "/bkp".
const char* cstr_storage_path(Storage* app, StorageType type, const char* path) {
    if(type != ST_BKP && type != ST_EXT) tarn_crash("Invalid storage type");
    StorageData* storage = &app->storage[type];
    tarn_string_set_str(app->path_storage, storage->fs_api->storage.prefix(storage));
    if(strlen(path) > 4) tarn_string_cat_str(app->path_storage, path + 4);
    return tarn_string_get_cstr(app->path_storage);
}

StorageData* get_storage_by_file(Storage* app, File* file) {
    StorageData* found = NULL;
    for(StorageType type = ST_BKP; type < ST_MAX; type++) {
        if(storage_has_file(file, &app->storage[type])) found = &app->storage[type];
    }
    return found;
}

StorageData* storage_for_file_request(Storage* app, File* file) {
    StorageData* storage = get_storage_by_file(app, file);
    if(storage == NULL) file->error_id = FSE_INVALID_PARAMETER;
    return storage;
}

/* Path requests. `path` is already aliased. */

FS_Error process_common_stat(Storage* app, TarnString* path, FileInfo* fileinfo) {
    const char* cpath = tarn_string_get_cstr(path);
    StorageType type = storage_get_type_by_path(cpath);
    StorageData* storage;
    FS_Error error = storage_get_data(app, type, &storage);
    if(error != FSE_OK) return error;
    return storage->fs_api->common.stat(storage, cstr_storage_path(app, type, cpath), fileinfo);
}

FS_Error process_common_mkdir(Storage* app, TarnString* path) {
    const char* cpath = tarn_string_get_cstr(path);
    StorageType type = storage_get_type_by_path(cpath);
    StorageData* storage;
    FS_Error error = storage_get_data(app, type, &storage);
    if(error != FSE_OK) return error;
    if(storage_is_read_only(storage)) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, cstr_storage_path(app, type, cpath));
}

FS_Error process_common_remove(Storage* app, TarnString* path) {
    const char* cpath = tarn_string_get_cstr(path);
    StorageType type = storage_get_type_by_path(cpath);
    StorageData* storage;
    FS_Error error = storage_get_data(app, type, &storage);
    if(error != FSE_OK) return error;
    if(storage_path_already_open(path, storage)) return FSE_ALREADY_OPEN;
    if(storage_is_read_only(storage)) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.remove(storage, cstr_storage_path(app, type, cpath));
}

FS_Error process_common_timestamp(Storage* app, TarnString* path, uint32_t* timestamp) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, storage_get_type_by_path(tarn_string_get_cstr(path)), &storage);
    if(error == FSE_OK) *timestamp = storage_data_get_timestamp(storage);
    return error;
}

FS_Error process_common_fs_info(
    Storage* app, TarnString* path, uint64_t* total_space, uint64_t* free_space, bool* is_read_only) {
    const char* cpath = tarn_string_get_cstr(path);
    StorageType type = storage_get_type_by_path(cpath);
    StorageData* storage;
    FS_Error error = storage_get_data(app, type, &storage);
    if(error != FSE_OK) return error;
    *is_read_only = storage_is_read_only(storage);
    return storage->fs_api->common.fs_info(storage, cstr_storage_path(app, type, cpath), total_space, free_space);
}

/* Files and directories. */

bool process_file_open(Storage* app, File* file, TarnString* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    const char* cpath = tarn_string_get_cstr(path);
    StorageType type = storage_get_type_by_path(cpath);
    StorageData* storage;
    file->error_id = storage_get_data(app, type, &storage);
    if(file->error_id != FSE_OK) return false;

    if(storage_path_already_open(path, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    if(access_mode & FSAM_WRITE) {
        if(storage_is_read_only(storage)) {
            file->error_id = FSE_DENIED;
            return false;
        }
        storage_data_timestamp(storage);
    }
    // The entry stays when the back end fails: the client's close removes it.
    storage_push_storage_file(file, path, storage);
    return storage->fs_api->file.open(storage, file, cstr_storage_path(app, type, cpath), access_mode, open_mode);
}

bool process_dir_open(Storage* app, File* file, TarnString* path) {
    const char* cpath = tarn_string_get_cstr(path);
    StorageType type = storage_get_type_by_path(cpath);
    StorageData* storage;
    file->error_id = storage_get_data(app, type, &storage);
    if(file->error_id != FSE_OK) return false;

    if(storage_path_already_open(path, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    storage_push_storage_file(file, path, storage);
    return storage->fs_api->dir.open(storage, file, cstr_storage_path(app, type, cpath));
}

void publish_close(Storage* app, StorageEventType type) {
    StorageEvent event = {.type = type};
    tarn_pubsub_publish(app->pubsub, &event);
}

bool process_file_close(Storage* app, File* file) {
    StorageData* storage = storage_for_file_request(app, file);
    if(storage == NULL) return false;
    bool result = storage->fs_api->file.close(storage, file);
    storage_pop_storage_file(file, storage);
    publish_close(app, StorageEventTypeFileClose);
    return result;
}

bool process_dir_close(Storage* app, File* file) {
    StorageData* storage = storage_for_file_request(app, file);
    if(storage == NULL) return false;
    bool result = storage->fs_api->dir.close(storage, file);
    storage_pop_storage_file(file, storage);
    publish_close(app, StorageEventTypeDirClose);
    return result;
}

// Write, truncate and sync change the storage: refused on a read-only one.
StorageData* storage_for_change(Storage* app, File* file) {
    StorageData* storage = storage_for_file_request(app, file);
    if(storage == NULL) return NULL;
    if(storage_is_read_only(storage)) {
        file->error_id = FSE_DENIED;
        return NULL;
    }
    storage_data_timestamp(storage);
    return storage;
}

/* The card. */

FS_Error process_sd_format(Storage* app, TarnString* path) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, storage_get_type_by_path(tarn_string_get_cstr(path)), &storage);
    if(error != FSE_OK) return error;
    if(storage_is_read_only(storage)) return FSE_DENIED;
    error = storage->fs_api->storage.format(storage);
    storage_data_timestamp(storage);
    return error;
}

FS_Error process_sd_mount(Storage* app, TarnString* path) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, storage_get_type_by_path(tarn_string_get_cstr(path)), &storage);
    if(error != FSE_OK) return error;
    if(storage_is_read_only(storage)) return FSE_DENIED;
    error = storage->fs_api->storage.mount(storage);
    storage_data_timestamp(storage);
    return error;
}

FS_Error process_sd_unmount(Storage* app, TarnString* path) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, storage_get_type_by_path(tarn_string_get_cstr(path)), &storage);
    if(error != FSE_OK) return error;
    if(storage_is_read_only(storage)) return FSE_DENIED;
    // Unmounting under an open file would drop what it has not written back yet.
    if(storage_has_open_files(storage)) return FSE_ALREADY_OPEN;
    error = storage->fs_api->storage.unmount(storage);
    storage_data_timestamp(storage);
    return error;
}

FS_Error process_sd_info(Storage* app, TarnString* path, SDInfo* info) {
    StorageData* storage;
    FS_Error error = storage_get_data(app, storage_get_type_by_path(tarn_string_get_cstr(path)), &storage);
    if(error != FSE_OK) return error;
    error = storage->fs_api->storage.info(storage, info);
    storage_data_timestamp(storage);
    return error;
}

FS_Error process_sd_status(Storage* app, TarnString* path) {
    StorageData* storage;
    return storage_get_data(app, storage_get_type_by_path(tarn_string_get_cstr(path)), &storage);
}

FS_Error process_sd_make_partitions(Storage* app, TarnString* path) {
    if(tarn_string_cmp_str(path, "/") != 0) return FSE_INVALID_NAME;
    if(storage_is_read_only(&app->storage[ST_BKP]) || storage_is_read_only(&app->storage[ST_EXT])) {
        return FSE_DENIED;
    }
    FS_Error error = storage_ext_mk_partititons();
    storage_data_timestamp(&app->storage[ST_BKP]);
    storage_data_timestamp(&app->storage[ST_EXT]);
    return error;
}

void strip_trailing_slashes(TarnString* path) {
    size_t size = tarn_string_size(path);
    while(size > 0 && tarn_string_get_char(path, size - 1) == '/') size--;
    tarn_string_left(path, size);
}

bool process_equivalent_path(Storage* app, const SADataCEquivPath* request) {
    TarnString* path1 = tarn_string_alloc_set_str(request->path1);
    TarnString* path2 = tarn_string_alloc_set_str(request->path2);
    strip_trailing_slashes(path1);
    strip_trailing_slashes(path2);
    storage_process_alias(app, path1, request->thread_id, false);
    storage_process_alias(app, path2, request->thread_id, false);

    if(request->check_subdir) {
        // "Is path2 at or below path1" becomes an equality test on the prefix.
        tarn_string_push_back(path1, '/');
        tarn_string_push_back(path2, '/');
        size_t length = tarn_string_size(path1);
        if(tarn_string_size(path2) > length) tarn_string_left(path2, length);
    }

    bool result = false;
    StorageType type1 = storage_get_type_by_path(tarn_string_get_cstr(path1));
    StorageType type2 = storage_get_type_by_path(tarn_string_get_cstr(path2));
    StorageData* storage;
    if(type1 == type2 && storage_get_data(app, type1, &storage) == FSE_OK) {
        result = storage->fs_api->common.equivalent_path(tarn_string_get_cstr(path1), tarn_string_get_cstr(path2));
    }
    tarn_string_free(path1);
    tarn_string_free(path2);
    return result;
}

// Copies a request's path into the scratch string and aliases it there.
TarnString* prepare_path(Storage* app, const char* path, TarnThreadId thread_id, bool create_folders) {
    tarn_string_set_str(app->path_aliased, path);
    storage_process_alias(app, app->path_aliased, thread_id, create_folders);
    return app->path_aliased;
}

} // namespace

extern "C" StorageType storage_get_type_by_path(const char* path) {
    if(strlen(path) > 4 && path[4] != '/') return ST_MAX;
    // strncmp stops at the terminator, so a path shorter than four never matches.
    if(strncmp(path, STORAGE_EXT_PATH_PREFIX, 4) == 0) return ST_EXT;
    if(strncmp(path, STORAGE_BKP_PATH_PREFIX, 4) == 0) return ST_BKP;
    return ST_MAX;
}

extern "C" void storage_process_alias(Storage* app, TarnString* path, TarnThreadId thread_id, bool create_folders) {
    const char* appid = tarn_thread_get_appid(thread_id);
    if(appid == NULL) appid = "system";

    if(tarn_string_start_with_str(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        TarnString* app_folder = tarn_string_alloc_printf("%s/%s", kAppsDataPath, appid);
        tarn_string_replace_at(path, 0, strlen(STORAGE_APP_DATA_PATH_PREFIX), tarn_string_get_cstr(app_folder));
        if(create_folders && process_common_stat(app, app_folder, NULL) != FSE_OK) {
            TarnString* apps_data = tarn_string_alloc_set_str(kAppsDataPath);
            process_common_mkdir(app, apps_data);
            process_common_mkdir(app, app_folder);
            tarn_string_free(apps_data);
        }
        tarn_string_free(app_folder);
    } else if(tarn_string_start_with_str(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        TarnString* app_folder = tarn_string_alloc_printf("%s/%s", kAppsAssetsPath, appid);
        tarn_string_replace_at(path, 0, strlen(STORAGE_APP_ASSETS_PATH_PREFIX), tarn_string_get_cstr(app_folder));
        tarn_string_free(app_folder);
    }
}

extern "C" void storage_process_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* ret = message->return_data;
    StorageData* storage;

    switch(message->command) {
    case StorageCommandFileOpen: {
        TarnString* path = prepare_path(app, data->fopen.path, data->fopen.thread_id, true);
        ret->bool_value =
            process_file_open(app, data->fopen.file, path, data->fopen.access_mode, data->fopen.open_mode);
        break;
    }
    case StorageCommandFileClose:
        ret->bool_value = process_file_close(app, data->file.file);
        break;
    case StorageCommandFileRead:
        storage = storage_for_file_request(app, data->fread.file);
        ret->uint16_value = storage == NULL ? 0
                                            : static_cast<uint16_t>(storage->fs_api->file.read(storage,
                                                  data->fread.file, data->fread.buff, data->fread.bytes_to_read));
        break;
    case StorageCommandFileWrite:
        storage = storage_for_change(app, data->fwrite.file);
        ret->uint16_value = storage == NULL ? 0
                                            : static_cast<uint16_t>(storage->fs_api->file.write(storage,
                                                  data->fwrite.file, data->fwrite.buff, data->fwrite.bytes_to_write));
        break;
    case StorageCommandFileSeek:
        storage = storage_for_file_request(app, data->fseek.file);
        ret->bool_value = storage != NULL && storage->fs_api->file.seek(
                                                 storage, data->fseek.file, data->fseek.offset, data->fseek.from_start);
        break;
    case StorageCommandFileTell:
        storage = storage_for_file_request(app, data->file.file);
        ret->uint64_value = storage == NULL ? 0 : storage->fs_api->file.tell(storage, data->file.file);
        break;
    case StorageCommandFileTruncate:
        storage = storage_for_change(app, data->file.file);
        ret->bool_value = storage != NULL && storage->fs_api->file.truncate(storage, data->file.file);
        break;
    case StorageCommandFileSize:
        storage = storage_for_file_request(app, data->file.file);
        ret->uint64_value = storage == NULL ? 0 : storage->fs_api->file.size(storage, data->file.file);
        break;
    case StorageCommandFileSync:
        storage = storage_for_change(app, data->file.file);
        ret->bool_value = storage != NULL && storage->fs_api->file.sync(storage, data->file.file);
        break;
    case StorageCommandFileEof:
        storage = storage_for_file_request(app, data->file.file);
        ret->bool_value = storage != NULL && storage->fs_api->file.eof(storage, data->file.file);
        break;

    case StorageCommandDirOpen: {
        TarnString* path = prepare_path(app, data->dopen.path, data->dopen.thread_id, true);
        ret->bool_value = process_dir_open(app, data->dopen.file, path);
        break;
    }
    case StorageCommandDirClose:
        ret->bool_value = process_dir_close(app, data->file.file);
        break;
    case StorageCommandDirRead:
        storage = storage_for_file_request(app, data->dread.file);
        ret->bool_value = storage != NULL && storage->fs_api->dir.read(storage, data->dread.file, data->dread.fileinfo,
                                                 data->dread.name, data->dread.name_length);
        break;
    case StorageCommandDirRewind:
        storage = storage_for_file_request(app, data->file.file);
        ret->bool_value = storage != NULL && storage->fs_api->dir.rewind(storage, data->file.file);
        break;

    case StorageCommandCommonTimestamp: {
        TarnString* path = prepare_path(app, data->ctimestamp.path, data->ctimestamp.thread_id, false);
        ret->error_value = process_common_timestamp(app, path, data->ctimestamp.timestamp);
        break;
    }
    case StorageCommandCommonStat: {
        TarnString* path = prepare_path(app, data->cstat.path, data->cstat.thread_id, false);
        ret->error_value = process_common_stat(app, path, data->cstat.fileinfo);
        break;
    }
    case StorageCommandCommonRemove: {
        TarnString* path = prepare_path(app, data->path.path, data->path.thread_id, false);
        ret->error_value = process_common_remove(app, path);
        break;
    }
    case StorageCommandCommonMkDir: {
        TarnString* path = prepare_path(app, data->path.path, data->path.thread_id, true);
        ret->error_value = process_common_mkdir(app, path);
        break;
    }
    case StorageCommandCommonFSInfo: {
        TarnString* path = prepare_path(app, data->cfsinfo.fs_path, data->cfsinfo.thread_id, false);
        ret->error_value = process_common_fs_info(
            app, path, data->cfsinfo.total_space, data->cfsinfo.free_space, data->cfsinfo.is_read_only);
        break;
    }
    case StorageCommandCommonResolvePath:
        storage_process_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
        break;
    case StorageCommandCommonEquivalentPath:
        ret->bool_value = process_equivalent_path(app, &data->cequivpath);
        break;

    case StorageCommandSDFormat: {
        TarnString* path = prepare_path(app, data->path.path, data->path.thread_id, false);
        ret->error_value = process_sd_format(app, path);
        break;
    }
    case StorageCommandSDMakePartitions: {
        TarnString* path = prepare_path(app, data->path.path, data->path.thread_id, false);
        ret->error_value = process_sd_make_partitions(app, path);
        break;
    }
    case StorageCommandSDUnmount: {
        TarnString* path = prepare_path(app, data->path.path, data->path.thread_id, false);
        ret->error_value = process_sd_unmount(app, path);
        break;
    }
    case StorageCommandSDInfo: {
        TarnString* path = prepare_path(app, data->sdinfo.path, data->sdinfo.thread_id, false);
        ret->error_value = process_sd_info(app, path, data->sdinfo.info);
        break;
    }
    case StorageCommandSDStatus: {
        TarnString* path = prepare_path(app, data->path.path, data->path.thread_id, false);
        ret->error_value = process_sd_status(app, path);
        break;
    }
    case StorageCommandSDMount: {
        TarnString* path = prepare_path(app, data->path.path, data->path.thread_id, false);
        ret->error_value = process_sd_mount(app, path);
        break;
    }
    case StorageCommandBackupReadOnly:
        storage_set_read_only(&app->storage[ST_BKP], data->readonly.readonly);
        ret->bool_value = true;
        break;
    default:
        // Unknown commands do nothing, but the sender must still wake up.
        break;
    }

    tarn_string_set_str(app->path_aliased, "");
    tarn_string_set_str(app->path_storage, "");
    api_lock_unlock(message->lock);
}

extern "C" FS_Error storage_process_backup_check(Storage* app, uint64_t* total_space) {
    uint64_t free_space = 0;
    bool read_only = false;
    TarnString* path = prepare_path(app, STORAGE_BKP_PATH_PREFIX, NULL, false);
    FS_Error error = process_common_fs_info(app, path, total_space, &free_space, &read_only);
    tarn_string_set_str(app->path_aliased, "");
    tarn_string_set_str(app->path_storage, "");
    return error;
}
