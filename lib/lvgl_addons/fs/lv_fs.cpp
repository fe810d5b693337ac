// The graphics library's file-system driver: every call becomes a Storage API request. A file or
// directory handle given to the library is a File of the Storage API.
#include "lv_fs.h"

#include <lvgl.h>
#include <storage/storage.h>
#include <tarn/tarn.h>

namespace {

lv_fs_drv_t lv_storage_fs_driver;

Storage* storage_of(lv_fs_drv_t* drv) {
    tarn_assert(drv && drv->user_data);
    return static_cast<Storage*>(drv->user_data);
}

lv_fs_res_t result_of(bool ok) {
    return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

void* lv_storage_fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    // Only a plain read opens read-only; anything that may write opens both ways. A missing
    // file is never created: the library only opens files that should exist.
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if(!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t lv_storage_fs_close(lv_fs_drv_t*, void* file_p) {
    File* file = static_cast<File*>(file_p);
    const bool ok = storage_file_close(file);
    storage_file_free(file);
    return result_of(ok);
}

lv_fs_res_t lv_storage_fs_read(lv_fs_drv_t*, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    // A short count is the library's sign of trouble; the result stays OK.
    *br = static_cast<uint32_t>(storage_file_read(static_cast<File*>(file_p), buf, btr));
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_storage_fs_write(lv_fs_drv_t*, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    *bw = static_cast<uint32_t>(storage_file_write(static_cast<File*>(file_p), buf, btw));
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_storage_fs_seek(lv_fs_drv_t*, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    File* file = static_cast<File*>(file_p);
    const uint64_t current = storage_file_tell(file);
    const uint64_t size = storage_file_size(file);
    uint64_t target = pos;
    if(whence == LV_FS_SEEK_CUR) {
        target = current + pos;
    } else if(whence == LV_FS_SEEK_END) {
        // Before the start is not a place: clamp to it.
        target = pos <= size ? size - pos : 0;
    }
    // The storage API seeks with a 32-bit offset; a target past that cannot be reached.
    if(target > UINT32_MAX) return LV_FS_RES_HW_ERR;
    return result_of(storage_file_seek(file, static_cast<uint32_t>(target), true));
}

lv_fs_res_t lv_storage_fs_tell(lv_fs_drv_t*, void* file_p, uint32_t* pos_p) {
    *pos_p = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* lv_storage_fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if(!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

lv_fs_res_t lv_storage_fs_dir_read(lv_fs_drv_t*, void* dir_p, char* fn, uint32_t fn_len) {
    // The storage API takes a 16-bit name length; a longer buffer is simply not filled further.
    const uint16_t length = fn_len > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(fn_len);
    return result_of(storage_dir_read(static_cast<File*>(dir_p), nullptr, fn, length));
}

lv_fs_res_t lv_storage_fs_dir_close(lv_fs_drv_t*, void* dir_p) {
    File* dir = static_cast<File*>(dir_p);
    const bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return result_of(ok);
}

} // namespace

extern "C" void lv_storage_driver_init(void) {
    lv_fs_drv_init(&lv_storage_fs_driver);
    lv_storage_fs_driver.letter = 'C';
    lv_storage_fs_driver.cache_size = 0;
    lv_storage_fs_driver.ready_cb = nullptr;
    lv_storage_fs_driver.open_cb = lv_storage_fs_open;
    lv_storage_fs_driver.close_cb = lv_storage_fs_close;
    lv_storage_fs_driver.read_cb = lv_storage_fs_read;
    lv_storage_fs_driver.write_cb = lv_storage_fs_write;
    lv_storage_fs_driver.seek_cb = lv_storage_fs_seek;
    lv_storage_fs_driver.tell_cb = lv_storage_fs_tell;
    lv_storage_fs_driver.dir_open_cb = lv_storage_fs_dir_open;
    lv_storage_fs_driver.dir_read_cb = lv_storage_fs_dir_read;
    lv_storage_fs_driver.dir_close_cb = lv_storage_fs_dir_close;
    lv_storage_fs_driver.user_data = tarn_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&lv_storage_fs_driver);
}
