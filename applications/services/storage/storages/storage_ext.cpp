// The SD card back end: the storage operations on FatFs volumes "0:/" and "1:/",
// the card's partition layout and formatting. Runs on the storage service thread
// only, which is why FatFs is built without locks.

#include "storage_ext.h"

#include <stdlib.h>
#include <string.h>

#include <diskio.h>
#include <fatfs.h>
#include <ff_gen_drv.h>
#include <ff.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>
#include <tarn_hal/tarn_hal_sd.h>

#define TAG "StorageExt"

#define SD_WORK_BUFFER_SIZE 512
#define SD_VOLUME_PATH_SIZE 4
#define SD_SECTOR_SIZE 512

typedef struct {
    FATFS* fs;
    char* path; /* "0:/" or "1:/" */
} SDData;

namespace {

// Every back-end call reaches the card's volume state through storage->data, which
// storage_ext_init sets to an SDData before the fs_api table can be used.
SDData* sd_data(StorageData* storage) {
    return static_cast<SDData*>(storage->data);
}

// Keeps the raw FatFs code in internal_error_id and its FS_Error mapping in error_id; the callers
// below decide success from error_id alone.
void set_result(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
}

FIL* file_object(StorageData* storage, File* file) {
    return static_cast<FIL*>(storage_get_storage_file_data(file, storage));
}

DIR* dir_object(StorageData* storage, File* file) {
    return static_cast<DIR*>(storage_get_storage_file_data(file, storage));
}

// Only the directory attribute is carried over; read-only, hidden and the other FAT attributes do
// not reach FileInfo.
void fill_file_info(FileInfo* fileinfo, const FILINFO* entry) {
    fileinfo->size = entry->fsize;
    fileinfo->flags = (entry->fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
}

// Room for `length` - 1 characters and the terminator; nothing fits in 0 bytes.
void copy_name(char* name, uint16_t length, const char* source) {
    if(length == 0) return;
    // strncpy stops at length - 1, so a longer name is cut short, and the explicit terminator
    // covers the case where strncpy wrote none. With length 4 and source "REPORT.TXT", name
    // becomes "REP".
    strncpy(name, source, length - 1);
    name[length - 1] = '\0';
}

/* Files. */

BYTE open_mode_byte(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BYTE mode = 0;
    if(access_mode & FSAM_READ) mode |= FA_READ;
    if(access_mode & FSAM_WRITE) mode |= FA_WRITE;
    // An unknown open mode adds no disposition bit, which leaves FatFs's open-existing behaviour
    // because FA_OPEN_EXISTING is zero.
    switch(open_mode) {
    case FSOM_OPEN_EXISTING:
        mode |= FA_OPEN_EXISTING;
        break;
    case FSOM_OPEN_ALWAYS:
        mode |= FA_OPEN_ALWAYS;
        break;
    case FSOM_OPEN_APPEND:
        mode |= FA_OPEN_APPEND;
        break;
    case FSOM_CREATE_NEW:
        mode |= FA_CREATE_NEW;
        break;
    case FSOM_CREATE_ALWAYS:
        mode |= FA_CREATE_ALWAYS;
        break;
    default:
        break;
    }
    return mode;
}

bool storage_ext_file_open(
    StorageData* storage, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // The FIL is attached to the File before f_open so that close finds and frees it whether or
    // not the open succeeded.
    FIL* fil = static_cast<FIL*>(calloc(1, sizeof(FIL)));
    storage_set_storage_file_data(file, fil, storage);
    FRESULT result = f_open(fil, path, open_mode_byte(access_mode, open_mode));
    // The FIL stays attached until the client's close frees it; cleared, it is an
    // object FatFs refuses rather than one it would flush.
    if(result != FR_OK) memset(fil, 0, sizeof(FIL));
    set_result(file, result);
    return file->error_id == FSE_OK;
}

// After freeing, the File's back-end data is set to NULL so no later call through this File
// reaches the freed FIL.
bool storage_ext_file_close(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    set_result(file, f_close(fil));
    free(fil);
    storage_set_storage_file_data(file, NULL, storage);
    return file->error_id == FSE_OK;
}

uint32_t storage_ext_file_read(StorageData* storage, File* file, void* buff, uint32_t bytes_to_read) {
    UINT bytes_read = 0;
    // The byte count is returned even when f_read fails, so a caller that gets a short read checks
    // error_id to tell end of file from an error.
    set_result(file, f_read(file_object(storage, file), buff, bytes_to_read, &bytes_read));
    return bytes_read;
}

uint32_t storage_ext_file_write(StorageData* storage, File* file, const void* buff, uint32_t bytes_to_write) {
    UINT bytes_written = 0;
    // As with read, a short count with FSE_OK means FatFs stopped early, for instance on a full
    // volume; a count with an error is what was written before the failure.
    set_result(file, f_write(file_object(storage, file), buff, bytes_to_write, &bytes_written));
    return bytes_written;
}

bool storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = file_object(storage, file);
    // A relative seek adds to the current position and the offset is unsigned, so it only moves
    // forward: at position 100 with offset 20 the target is 120.
    FSIZE_t position = from_start ? offset : f_tell(fil) + offset;
    set_result(file, f_lseek(fil, position));
    return file->error_id == FSE_OK;
}

uint64_t storage_ext_file_tell(StorageData* storage, File* file) {
    // f_tell cannot fail, so the error is reset here; internal_error_id keeps whatever the
    // previous call left.
    file->error_id = FSE_OK;
    return f_tell(file_object(storage, file));
}

bool storage_ext_file_truncate(StorageData* storage, File* file) {
    set_result(file, f_truncate(file_object(storage, file)));
    return file->error_id == FSE_OK;
}

uint64_t storage_ext_file_size(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    return f_size(file_object(storage, file));
}

bool storage_ext_file_sync(StorageData* storage, File* file) {
    set_result(file, f_sync(file_object(storage, file)));
    return file->error_id == FSE_OK;
}

bool storage_ext_file_eof(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    file->internal_error_id = 0;
    return f_eof(file_object(storage, file));
}

/* Directories. */

bool storage_ext_dir_open(StorageData* storage, File* file, const char* path) {
    // Handled like file open: the DIR is attached first so dir close frees it even after a failed
    // f_opendir.
    DIR* dir = static_cast<DIR*>(calloc(1, sizeof(DIR)));
    storage_set_storage_file_data(file, dir, storage);
    FRESULT result = f_opendir(dir, path);
    if(result != FR_OK) memset(dir, 0, sizeof(DIR));
    set_result(file, result);
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_close(StorageData* storage, File* file) {
    DIR* dir = dir_object(storage, file);
    set_result(file, f_closedir(dir));
    free(dir);
    storage_set_storage_file_data(file, NULL, storage);
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    // FILINFO holds a 256-byte name: on the heap rather than the service's stack,
    // which already carries FatFs's own long-name buffer during the call.
    FILINFO* entry = static_cast<FILINFO*>(calloc(1, sizeof(FILINFO)));
    // The entry comes from calloc, so if f_readdir fails the name copied out is empty and the
    // sizes are zero.
    set_result(file, f_readdir(dir_object(storage, file), entry));
    if(fileinfo != NULL) fill_file_info(fileinfo, entry);
    if(name != NULL) copy_name(name, name_length, entry->fname);
    // FatFs reports the end of a directory as success with an empty name; it is turned into
    // FSE_NOT_EXIST so a listing loop can stop on a false return.
    if(file->error_id == FSE_OK && entry->fname[0] == '\0') file->error_id = FSE_NOT_EXIST;
    free(entry);
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_rewind(StorageData* storage, File* file) {
    // f_readdir with a NULL entry rewinds the directory to its first entry instead of reading one.
    set_result(file, f_readdir(dir_object(storage, file), NULL));
    return file->error_id == FSE_OK;
}

/* Paths. */

FS_Error storage_ext_common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    (void)storage;
    FILINFO* entry = static_cast<FILINFO*>(calloc(1, sizeof(FILINFO)));
    FRESULT result = f_stat(path, entry);
    // FileInfo is filled even when f_stat fails, from the zeroed entry, so callers must check the
    // returned error before trusting it.
    if(fileinfo != NULL) fill_file_info(fileinfo, entry);
    free(entry);
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_remove(StorageData* storage, const char* path) {
    (void)storage;
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_mkdir(StorageData* storage, const char* path) {
    (void)storage;
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(
    StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    (void)fs_path;
    DWORD free_clusters = 0;
    FATFS* fs = NULL;
    // fs_path is ignored; the figures are always for this back end's own volume. f_getfree also
    // returns the volume's FATFS object, which holds the cluster count and size used below.
    FS_Error error = storage_ext_parse_error(f_getfree(sd_data(storage)->path, &free_clusters, &fs));
    if(error != FSE_OK) return error;
    // Sector counts fit in 32 bits (the card's sector numbers do); the byte counts
    // need 64.
    const uint32_t total_sectors = (fs->n_fatent - 2) * fs->csize;
    const uint32_t free_sectors = free_clusters * fs->csize;
    // The byte counts use the fixed SD_SECTOR_SIZE rather than asking the disk for its sector
    // size.
    if(total_space != NULL) *total_space = (uint64_t)total_sectors * SD_SECTOR_SIZE;
    if(free_space != NULL) *free_space = (uint64_t)free_sectors * SD_SECTOR_SIZE;
    return FSE_OK;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The comparison is ASCII case-insensitive, like FAT names, so "0:/Foo" matches "0:/FOO". A path
// that is a prefix of the other ends at a terminator facing a character and compares unequal.
bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    for(; *path1 != '\0' && *path2 != '\0'; path1++, path2++) {
        if(ascii_lower(*path1) != ascii_lower(*path2)) return false;
    }
    return *path1 == *path2;
}

/* The volume. */

FS_Error storage_ext_mount_proxy(StorageData* storage) {
    // The table entries point to these wrappers, which forward to the extern "C" mount and unmount
    // below.
    return storage_ext_mount(storage);
}

FS_Error storage_ext_unmount_proxy(StorageData* storage) {
    return storage_ext_unmount(storage);
}

FS_Error storage_ext_format(StorageData* storage) {
    SDData* data = sd_data(storage);
    // A 512-byte work area is enough for f_mkfs, which just runs in more passes than with a larger
    // buffer; FM_ANY lets FatFs choose the FAT type for the volume size.
    void* work = malloc(SD_WORK_BUFFER_SIZE);
    const MKFS_PARM options = {FM_ANY, 0, 0, 0, 0};
    FRESULT result = f_mkfs(data->path, &options, work, SD_WORK_BUFFER_SIZE);
    free(work);

    // The status records how far formatting got: NotAccessible if mkfs failed, NoFS if the label
    // failed, NotMounted if the remount failed, and OK only when all three steps succeeded.
    storage->status = StorageStatusNotAccessible;
    if(result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusNoFS;
    // The label goes to this volume only: "0:Corvid SD" or "1:Corvid SD".
    char label[sizeof(STORAGE_EXT_LABEL) + 2] = {data->path[0], data->path[1]};
    strcpy(label + 2, STORAGE_EXT_LABEL);
    result = f_setlabel(label);
    if(result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusNotMounted;
    // The volume is remounted with forced mounting (opt 1) so the fresh filesystem is read in at
    // once rather than on first access.
    result = f_mount(data->fs, data->path, 1);
    if(result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusOK;
    return FSE_OK;
}

FS_Error sd_card_info(StorageData* storage, SDInfo* info) {
    SDData* data = sd_data(storage);
    // Zeroing first means that every field the failed steps below do not reach stays zero, label
    // and sizes included.
    memset(info, 0, sizeof(SDInfo));

    FRESULT result = f_getlabel(data->path, info->label, NULL);
    if(result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = NULL;
        result = f_getfree(data->path, &free_clusters, &fs);
        if(result == FR_OK) {
            switch(fs->fs_type) {
            case FS_FAT12:
                info->fs_type = FST_FAT12;
                break;
            case FS_FAT16:
                info->fs_type = FST_FAT16;
                break;
            case FS_FAT32:
                info->fs_type = FST_FAT32;
                break;
            case FS_EXFAT:
                info->fs_type = FST_EXFAT;
                break;
            default:
                info->fs_type = FST_UNKNOWN;
                break;
            }
            // Whole multiples of 512 KiB, rounded down.
            info->kb_total = (fs->n_fatent - 2) * fs->csize / 1024 * 512;
            info->kb_free = free_clusters * fs->csize / 1024 * 512;
            info->cluster_size = fs->csize;
            info->sector_size = SD_SECTOR_SIZE;
        }
    }

    TarnHalSdInfo card;
    // The card's identity comes from the HAL whether or not the filesystem queries succeeded, and
    // its outcome has no effect on the returned error, which comes from FatFs alone.
    if(tarn_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_info(StorageData* storage, SDInfo* info) {
    return sd_card_info(storage, info);
}

const char* storage_ext_prefix(StorageData* storage) {
    return sd_data(storage)->path;
}

// storage_ext_init installs this table as storage->fs_api, and the storage service calls the back
// end only through it.
const FS_Api fs_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_ext_mount_proxy,
            .unmount = storage_ext_unmount_proxy,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

// Makes one volume of the new layout; `step` names it in the log.
FS_Error make_exfat(const char* path) {
    // Unlike format, this forces exFAT, uses the same one-sector work area and logs the FatFs code
    // on failure.
    void* work = malloc(SD_WORK_BUFFER_SIZE);
    const MKFS_PARM options = {FM_EXFAT, 0, 0, 0, 0};
    FRESULT result = f_mkfs(path, &options, work, SD_WORK_BUFFER_SIZE);
    free(work);
    if(result != FR_OK) {
        TARN_LOG_E(TAG, "f_mkfs \"%s\" failed: %d", path, result);
    }
    return storage_ext_parse_error(result);
}

} // namespace

extern "C" {

void storage_ext_reset(void) {
    FATFS_UnLinkAll();
}

void storage_ext_init(StorageData* storage, size_t logical_unit_number) {
    SDData* data = static_cast<SDData*>(calloc(1, sizeof(SDData)));
    // FATFS and path are allocated here, ahead of any mount, because f_mount registers data->fs as
    // the work area for data->path.
    data->fs = static_cast<FATFS*>(calloc(1, sizeof(FATFS)));
    // The four bytes hold a volume path such as "0:/" and its terminator; the buffer starts zeroed
    // and is handed to fatfs_init along with the unit number.
    data->path = static_cast<char*>(calloc(1, SD_VOLUME_PATH_SIZE));
    storage->data = data;
    storage->fs_api = &fs_api;
    fatfs_init(data->path, logical_unit_number);
}

FS_Error storage_ext_init_bsp(void) {
    // The HAL reports success as true, which becomes 0 here and failure 1.
    return tarn_hal_sdmmc_init_card() ? 0 : 1;
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* data = sd_data(storage);
    // Forced mounting (opt 1) reads the volume now, so a missing or unreadable filesystem is
    // reported here rather than at the first file access.
    FS_Error error = storage_ext_parse_error(f_mount(data->fs, data->path, 1));
    if(error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_ext_unmount(StorageData* storage) {
    SDData* data = sd_data(storage);
    // Passing NULL deregisters the work area for this path; opt 0 means nothing on the card is
    // accessed, and the status becomes NotReady.
    FS_Error error = storage_ext_parse_error(f_mount(NULL, data->path, 0));
    if(error == FSE_OK) storage->status = StorageStatusNotReady;
    return error;
}

FS_Error storage_ext_mk_partititons(void) {
    LBA_t sector_count = 0;
    // Physical drive 0 is asked for its size in sectors, and the partition table is then written
    // to the same drive.
    DRESULT disk_result = disk_ioctl(0, GET_SECTOR_COUNT, &sector_count);
    if(disk_result != RES_OK) {
        TARN_LOG_E(TAG, "disk_ioctl failed: %d", disk_result);
        return FSE_INTERNAL;
    }
    // The main partition is what is left after the backup partition; on a card no
    // larger than the backup partition that would wrap around to a huge size.
    if(sector_count <= STORAGE_EXT_BACKUP_SECTORS) {
        TARN_LOG_E(TAG, "card too small to partition: %lu sectors", (unsigned long)sector_count);
        return FSE_INVALID_PARAMETER;
    }

    // The backup partition comes first and the main partition takes the rest; the two trailing
    // zeros leave the remaining table entries unused. With 1000000 sectors, the main partition
    // gets 1000000 - STORAGE_EXT_BACKUP_SECTORS.
    const LBA_t sizes[4] = {STORAGE_EXT_BACKUP_SECTORS, sector_count - STORAGE_EXT_BACKUP_SECTORS, 0, 0};
    void* work = malloc(SD_WORK_BUFFER_SIZE);
    FRESULT result = f_fdisk(0, sizes, work);
    free(work);
    if(result != FR_OK) {
        TARN_LOG_E(TAG, "f_fdisk failed: %d", result);
        return storage_ext_parse_error(result);
    }

    // Both volumes are formatted as exFAT in order; if the first fails, the second is left
    // untouched and the first error is returned.
    FS_Error error = make_exfat("0:/");
    if(error != FSE_OK) return error;
    return make_exfat("1:/");
}

} // extern "C"
