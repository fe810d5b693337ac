#include "storage_glue.h"

#include <stdlib.h>

#include <tarn/core/check.h>
#include <tarn_hal/tarn_hal_rtc.h>

#include "storage_path.h"

namespace {

// The service keeps file_id 32 bits wide, as on the chip, where it is the entry's
// address. Off the chip the low 32 bits of the address are used: live entries sit
// in one heap far smaller than 4 GiB, so they still differ.
uint32_t storage_file_id(const StorageFile* entry) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
}

} // namespace

extern "C" {

void storage_data_init(StorageData* storage) {
    storage->data = NULL;
    storage->status = StorageStatusNotReady;
    storage->files.head = NULL;
}

StorageStatus storage_data_status(StorageData* storage) {
    return storage->status;
}

const char* storage_data_status_text(StorageData* storage) {
    switch(storage->status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    default:
        return "unknown";
    }
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = tarn_hal_rtc_get_timestamp();
}

uint32_t storage_data_get_timestamp(StorageData* storage) {
    return storage->timestamp;
}

void storage_set_read_only(StorageData* storage, bool read_only) {
    storage->read_only = read_only;
}

bool storage_is_read_only(StorageData* storage) {
    return storage->read_only;
}

void storage_push_storage_file(File* file, TarnString* path, StorageData* storage) {
    StorageFile* entry = static_cast<StorageFile*>(calloc(1, sizeof(StorageFile)));
    entry->file = file;
    entry->file_data = NULL;
    entry->path = tarn_string_alloc();
    tarn_string_set(entry->path, path);
    entry->next = storage->files.head;
    storage->files.head = entry;
    file->file_id = storage_file_id(entry);
}

bool storage_pop_storage_file(File* file, StorageData* storage) {
    // An unopened or closed handle has file_id 0, which no entry carries.
    if(file->file_id == 0) return false;
    for(StorageFile** link = &storage->files.head; *link != NULL; link = &(*link)->next) {
        StorageFile* entry = *link;
        if(entry->file->file_id != file->file_id) continue;
        *link = entry->next;
        tarn_string_free(entry->path);
        free(entry);
        // A closed handle must not match the next entry that reuses this memory.
        file->file_id = 0;
        return true;
    }
    return false;
}

StorageFile* storage_get_file(const File* file, StorageData* storage) {
    if(file->file_id == 0) return NULL;
    for(StorageFile* entry = storage->files.head; entry != NULL; entry = entry->next) {
        if(entry->file->file_id == file->file_id) return entry;
    }
    return NULL;
}

bool storage_has_file(const File* file, StorageData* storage) {
    return storage_get_file(file, storage) != NULL;
}

bool storage_path_already_open(TarnString* path, StorageData* storage) {
    const char* wanted = tarn_string_get_cstr(path);
    for(StorageFile* entry = storage->files.head; entry != NULL; entry = entry->next) {
        if(storage_path_same_file(tarn_string_get_cstr(entry->path), wanted)) return true;
    }
    return false;
}

bool storage_has_open_files(StorageData* storage) {
    return storage->files.head != NULL;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_get_file(file, storage);
    tarn_check(entry != NULL);
    entry->file_data = file_data;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = storage_get_file(file, storage);
    tarn_check(entry != NULL);
    return entry->file_data;
}

} // extern "C"
