// Directory and path functions: f_opendir, f_readdir, f_closedir, f_stat,
// f_unlink, f_mkdir.

#include "ff_internal.h"

namespace fatfs {
namespace {

BYTE found_attr(DIR* dp, const NameWork* nw) {
    if(dp->obj.fs->fs_type == FS_EXFAT) {
        return nw->set[xent::kAttributes];
    }
    return dir_load(dp) == FR_OK ? dp->dir[dirent::kAttr] : 0;
}

// The object (first cluster and size) described by the entry just found.
FRESULT found_object(DIR* dp, const NameWork* nw, FFOBJID* obj) {
    FATFS* fs = dp->obj.fs;
    if(fs->fs_type == FS_EXFAT) {
        exfat_set_object(dp, nw->set, obj);
        return FR_OK;
    }
    FF_TRY(dir_load(dp));
    *obj = FFOBJID{};
    obj->fs = fs;
    obj->id = fs->id;
    obj->attr = dp->dir[dirent::kAttr];
    obj->sclust = ld16(dp->dir + dirent::kFstClusLo) |
                  (fs->fs_type == FS_FAT32 ? static_cast<DWORD>(ld16(dp->dir + dirent::kFstClusHi)) << 16 : 0);
    obj->objsize = ld32(dp->dir + dirent::kFileSize);
    return FR_OK;
}

FRESULT open_dir(DIR* dp, const TCHAR* path) {
    FATFS* fs;
    FF_TRY(volume_mount(&path, &fs, false));
    NameWorkHolder holder;
    NameWork* nw = holder.get();
    if(nw == nullptr) {
        return FR_NOT_ENOUGH_CORE;
    }
    dp->obj.fs = fs;
    FF_TRY(follow_path(dp, path, nw));
    if(!(dp->fn[kNsFlag] & kNsNoName)) {
        if(!(found_attr(dp, nw) & AM_DIR)) {
            return FR_NO_PATH; // a file, not a directory
        }
        FF_TRY(dir_enter(dp, nw));
    }
    dp->obj.id = fs->id;
    return dir_seek(dp, 0);
}

FRESULT stat_path(const TCHAR* path, FILINFO* fno) {
    FATFS* fs;
    FF_TRY(volume_mount(&path, &fs, false));
    NameWorkHolder holder;
    NameWork* nw = holder.get();
    if(nw == nullptr) {
        return FR_NOT_ENOUGH_CORE;
    }
    DIR dj;
    dj.obj.fs = fs;
    FF_TRY(follow_path(&dj, path, nw));
    if(dj.fn[kNsFlag] & kNsNoName) {
        return FR_INVALID_NAME; // the root directory has no entry
    }
    if(fno == nullptr) {
        return FR_OK;
    }
    if(fs->fs_type != FS_EXFAT && dj.blk_ofs != 0xFFFFFFFF) {
        // Report the long name as stored, not as it was typed.
        FF_TRY(dir_seek(&dj, dj.blk_ofs));
        FF_TRY(dir_read(&dj, nw, false));
    }
    if(fs->fs_type != FS_EXFAT) {
        FF_TRY(dir_load(&dj));
    }
    entry_info(&dj, nw, fno);
    return FR_OK;
}

FRESULT unlink_path(const TCHAR* path) {
    FATFS* fs;
    FF_TRY(volume_mount(&path, &fs, true));
    NameWorkHolder holder;
    NameWork* nw = holder.get();
    if(nw == nullptr) {
        return FR_NOT_ENOUGH_CORE;
    }
    DIR dj;
    dj.obj.fs = fs;
    FF_TRY(follow_path(&dj, path, nw));
    if(dj.fn[kNsFlag] & kNsNoName) {
        return FR_INVALID_NAME; // the root directory cannot be removed
    }
    const BYTE attr = found_attr(&dj, nw);
    if(attr & AM_RDO) {
        return FR_DENIED;
    }
    FFOBJID obj;
    FF_TRY(found_object(&dj, nw, &obj));
    if(attr & AM_DIR) {
        DIR sub = dj;
        FF_TRY(dir_enter(&sub, nw));
        bool empty;
        FF_TRY(dir_is_empty(&sub, nw, &empty));
        if(!empty) {
            return FR_DENIED;
        }
    }
    // The entry goes first: a failure in between leaves lost clusters, never a
    // name pointing at freed ones.
    FF_TRY(dir_remove(&dj));
    if(attr & AM_DIR) {
        dcache_drop(fs); // its clusters may come back as another folder
    }
    if(obj.sclust != 0) {
        FF_TRY(chain_free(&obj, obj.sclust, 0));
    }
    return volume_sync(fs);
}

FRESULT make_dir(const TCHAR* path) {
    FATFS* fs;
    FF_TRY(volume_mount(&path, &fs, true));
    NameWorkHolder holder;
    NameWork* nw = holder.get();
    if(nw == nullptr) {
        return FR_NOT_ENOUGH_CORE;
    }
    DIR dj;
    dj.obj.fs = fs;
    FRESULT res = follow_path(&dj, path, nw);
    if(res == FR_OK) {
        return FR_EXIST;
    }
    if(res != FR_NO_FILE) {
        return res;
    }
    FFOBJID sub{};
    sub.fs = fs;
    DWORD dcl;
    FF_TRY(chain_stretch(&sub, 0, 0, &dcl));
    if(dcl == 0) {
        return FR_DENIED; // volume full
    }
    sub.sclust = dcl;
    sub.objsize = cluster_bytes(fs);
    res = window_zero(fs, cluster_sector(fs, dcl), fs->csize);
    const DWORD now = clock_now();
    if(res == FR_OK && fs->fs_type != FS_EXFAT) {
        // "." and ".." (".." of a child of the root names cluster 0).
        res = window_load(fs, cluster_sector(fs, dcl));
        if(res == FR_OK) {
            const DWORD parent = dj.obj.sclust == fs->dirbase && fs->fs_type == FS_FAT32 ? 0 : dj.obj.sclust;
            for(UINT i = 0; i < 2; ++i) {
                BYTE* e = fs->win + i * kEntrySize;
                std::memset(e, ' ', 11);
                e[0] = '.';
                e[1] = i == 1 ? '.' : ' ';
                e[dirent::kAttr] = AM_DIR;
                st32(e + dirent::kCrtTime, now);
                st16(e + dirent::kLstAccDate, static_cast<WORD>(now >> 16));
                st32(e + dirent::kWrtTime, now);
                const DWORD c = i == 0 ? dcl : parent;
                st16(e + dirent::kFstClusLo, static_cast<WORD>(c));
                st16(e + dirent::kFstClusHi, fs->fs_type == FS_FAT32 ? static_cast<WORD>(c >> 16) : 0);
            }
            fs->wflag = 1;
        }
    }
    if(res == FR_OK) {
        res = dir_register(&dj, nw, AM_DIR, dcl, fs->fs_type == FS_EXFAT ? cluster_bytes(fs) : 0);
    }
    if(res != FR_OK) {
        chain_free(&sub, dcl, 0); // give the cluster back; the first error is the one reported
        window_flush(fs);
        return res;
    }
    return volume_sync(fs);
}

} // namespace
} // namespace fatfs

using namespace fatfs;

extern "C" FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if(dp == nullptr) {
        return FR_INVALID_OBJECT;
    }
    FRESULT res = open_dir(dp, path);
    if(res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if(res != FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

extern "C" FRESULT f_closedir(DIR* dp) {
    FF_TRY(volume_check_object(dp != nullptr ? &dp->obj : nullptr, nullptr));
    dp->obj.fs = nullptr;
    return FR_OK;
}

extern "C" FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FF_TRY(volume_check_object(dp != nullptr ? &dp->obj : nullptr, nullptr));
    if(fno == nullptr) {
        return dir_seek(dp, 0); // rewind
    }
    NameWorkHolder holder;
    NameWork* nw = holder.get();
    if(nw == nullptr) {
        return FR_NOT_ENOUGH_CORE;
    }
    FRESULT res = dir_read(dp, nw, false);
    if(res == FR_NO_FILE) {
        fno->fname[0] = 0; // end of the directory
        fno->altname[0] = 0;
        return FR_OK;
    }
    FF_TRY(res);
    if(dp->obj.fs->fs_type != FS_EXFAT) {
        FF_TRY(dir_load(dp));
    }
    entry_info(dp, nw, fno);
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

extern "C" FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    return stat_path(path, fno);
}

extern "C" FRESULT f_unlink(const TCHAR* path) {
    return unlink_path(path);
}

extern "C" FRESULT f_mkdir(const TCHAR* path) {
    return make_dir(path);
}
