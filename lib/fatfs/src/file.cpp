// Open files: f_open, f_read, f_write, f_lseek, f_truncate, f_sync, f_close.
//
// Position bookkeeping: fptr is the position, clust the cluster holding the
// byte before it (0 at position 0), so the next cluster is looked up only when
// an access actually crosses into it. buf holds one sector (fp->sect, 0 for
// none); whenever fptr is inside a sector, buf holds that sector. Whole
// sectors move between the caller's buffer and the card directly.
//
// exFAT keeps a valid length beside the size: bytes past it were never
// written and read as zeros, and a write past it first zero-fills the gap.
// Any error during a transfer is kept in fp->err and refuses further work on
// the file, as FatFs does.

#include "ff_internal.h"

namespace fatfs {
namespace {

FRESULT abort_file(FIL* fp, FRESULT res) {
    fp->err = static_cast<BYTE>(res);
    return res;
}

FRESULT buf_flush(FIL* fp, FATFS* fs) {
    if(fp->flag & kFaDirty) {
        FF_TRY(volume_write(fs, fp->buf, fp->sect, 1));
        fp->flag &= static_cast<BYTE>(~kFaDirty);
    }
    return FR_OK;
}

// Zeroes the bytes of `data` (file bytes from `pos`, `n` long) past the valid length.
void zero_invalid(const FIL* fp, BYTE* data, FSIZE_t pos, UINT n) {
    const FSIZE_t valid = fp->obj.valid_size;
    if(pos + n <= valid) {
        return;
    }
    const UINT from = pos >= valid ? 0 : static_cast<UINT>(valid - pos);
    std::memset(data + from, 0, n - from);
}

// Whole-sector transfers that follow each other on the card are merged into
// one disk call: on the SD card one multi-block command instead of many.
struct DirectRun {
    LBA_t sect = 0;
    UINT count = 0;
    BYTE* data = nullptr;
    FSIZE_t pos = 0; // file position of its first byte

    // Adds `count` sectors at `sect` for the bytes at `data`; false if they do not follow on.
    bool extend(LBA_t s, UINT n, BYTE* d) {
        if(count == 0 || s != sect + count || d != data + static_cast<size_t>(count) * kSectorSize) {
            return false;
        }
        count += n;
        return true;
    }
    void start(LBA_t s, UINT n, BYTE* d, FSIZE_t p) {
        sect = s;
        count = n;
        data = d;
        pos = p;
    }
    UINT bytes() const { return count * kSectorSize; }
};

// Makes buf hold `sect`, whose first byte is file byte `sect_pos`.
FRESULT buf_load(FIL* fp, FATFS* fs, LBA_t sect, FSIZE_t sect_pos) {
    if(fp->sect == sect) {
        return FR_OK;
    }
    FF_TRY(buf_flush(fp, fs));
    fp->sect = 0;
    if(sect_pos < fp->obj.valid_size) {
        FF_TRY(volume_read(fs, fp->buf, sect, 1));
    }
    zero_invalid(fp, fp->buf, sect_pos, kSectorSize);
    fp->sect = sect;
    return FR_OK;
}

FRESULT read_run(FIL* fp, FATFS* fs, DirectRun* run) {
    if(run->count == 0) {
        return FR_OK;
    }
    if(run->pos < fp->obj.valid_size) {
        FF_TRY(volume_read(fs, run->data, run->sect, run->count));
    }
    zero_invalid(fp, run->data, run->pos, run->bytes());
    if((fp->flag & kFaDirty) && fp->sect >= run->sect && fp->sect - run->sect < run->count) {
        std::memcpy(run->data + (fp->sect - run->sect) * kSectorSize, fp->buf, kSectorSize); // newer than the card
    }
    run->count = 0;
    return FR_OK;
}

FRESULT write_run(FATFS* fs, DirectRun* run) {
    if(run->count == 0) {
        return FR_OK;
    }
    const FRESULT res = volume_write(fs, run->data, run->sect, run->count);
    run->count = 0;
    return res;
}

#if FF_USE_FASTSEEK
// Cluster holding file byte `ofs`, from the link map; 0 when the map does not cover it.
DWORD linkmap_cluster(const FIL* fp, FSIZE_t ofs) {
    const DWORD* tbl = fp->cltbl;
    const DWORD words = tbl[0];
    QWORD cl = ofs / cluster_bytes(fp->obj.fs);
    for(DWORD i = 1; i + 1 < words; i += 2) {
        const DWORD run = tbl[i];
        if(run == 0) {
            return 0;
        }
        if(cl < run) {
            const DWORD c = tbl[i + 1] + static_cast<DWORD>(cl);
            return cluster_valid(fp->obj.fs, c) ? c : 0;
        }
        cl -= run;
    }
    return 0;
}

FRESULT linkmap_create(FIL* fp) {
    FATFS* fs = fp->obj.fs;
    DWORD* tbl = fp->cltbl;
    const DWORD capacity = tbl[0];
    DWORD used = 2; // size word and terminator
    DWORD w = 1;
    DWORD clst = fp->obj.sclust;
    const DWORD total = clusters_for(fs, fp->obj.objsize);
    DWORD seen = 0;
    LoopGuard guard;
    while(clst != 0 && seen < total) {
        // One run of consecutive clusters.
        const DWORD start = clst;
        DWORD run = 0;
        DWORD next;
        do {
            ++run;
            ++seen;
            FF_TRY(chain_next(&fp->obj, clst, &next));
            if(next != 0 && guard.revisits(next)) {
                return FR_INT_ERR;
            }
            clst = next;
        } while(next == start + run && seen < total);
        used += 2;
        if(used <= capacity) {
            tbl[w++] = run;
            tbl[w++] = start;
        }
    }
    tbl[0] = used;
    if(used > capacity) {
        return FR_NOT_ENOUGH_CORE;
    }
    tbl[w] = 0;
    return FR_OK;
}
#endif

// Cluster to read at a cluster boundary (the one holding fptr).
FRESULT read_cluster(FIL* fp, DWORD* clst) {
#if FF_USE_FASTSEEK
    if(fp->cltbl != nullptr) {
        *clst = linkmap_cluster(fp, fp->fptr);
        return *clst != 0 ? FR_OK : FR_INT_ERR;
    }
#endif
    if(fp->fptr == 0) {
        *clst = fp->obj.sclust;
        return cluster_valid(fp->obj.fs, *clst) ? FR_OK : FR_INT_ERR;
    }
    FF_TRY(chain_next(&fp->obj, fp->clust, clst));
    return *clst != 0 ? FR_OK : FR_INT_ERR; // the chain ends before the size does
}

// Cluster to write at a cluster boundary, allocated if the file ends there; 0 when full.
FRESULT write_cluster(FIL* fp, DWORD* clst) {
    FATFS* fs = fp->obj.fs;
#if FF_USE_FASTSEEK
    if(fp->cltbl != nullptr) {
        *clst = linkmap_cluster(fp, fp->fptr); // a mapped file does not grow
        return FR_OK;
    }
#endif
    const QWORD index = fp->fptr / cluster_bytes(fs);
    if(index >= fs->n_fatent) {
        *clst = 0;
        return FR_OK;
    }
    FF_TRY(chain_stretch(&fp->obj, fp->fptr == 0 ? 0 : fp->clust, static_cast<DWORD>(index), clst));
    if(*clst != 0 && fp->obj.sclust == 0) {
        fp->obj.sclust = *clst;
    }
    return FR_OK;
}

FRESULT check_chain_end(FIL* fp) {
    const FATFS* fs = fp->obj.fs;
#if FF_USE_FASTSEEK
    if(fp->cltbl != nullptr) {
        return FR_OK;
    }
#endif
    if(fs->fs_type == FS_EXFAT && fp->obj.stat == kObjContiguous) {
        return FR_OK; // no chain
    }
    DWORD next;
    FF_TRY(chain_next(&fp->obj, fp->clust, &next));
    return next == 0 ? FR_OK : FR_INT_ERR;
}

LBA_t position_sector(const FIL* fp) {
    const FATFS* fs = fp->obj.fs;
    return cluster_sector(fs, fp->clust) + static_cast<LBA_t>((fp->fptr / kSectorSize) & (fs->csize - 1u));
}

// Zero-fills file bytes [valid length, fptr) so that raising the valid length
// over a gap left by a seek exposes zeros, not old card contents.
FRESULT fill_gap(FIL* fp, FATFS* fs) {
    FSIZE_t pos = fp->obj.valid_size;
    const FSIZE_t end = fp->fptr;
    if(pos >= end) {
        return FR_OK;
    }
    FF_TRY(buf_flush(fp, fs));
    const DWORD bcs = cluster_bytes(fs);
    DWORD clst;
    FF_TRY(chain_at(&fp->obj, static_cast<DWORD>(pos / bcs), &clst));
    bool first = true;
    LoopGuard guard;
    while(pos < end) {
        if(!first && pos % bcs == 0) {
            DWORD next;
            FF_TRY(chain_next(&fp->obj, clst, &next));
            if(next == 0 || guard.revisits(next)) {
                return FR_INT_ERR;
            }
            clst = next;
        }
        first = false;
        const LBA_t sect = cluster_sector(fs, clst) + static_cast<LBA_t>((pos % bcs) / kSectorSize);
        const FSIZE_t sect_pos = pos - pos % kSectorSize;
        if(sect_pos < fp->obj.valid_size) {
            FF_TRY(buf_load(fp, fs, sect, sect_pos)); // keeps the valid head, zeroes the rest
        } else {
            std::memset(fp->buf, 0, kSectorSize);
        }
        FF_TRY(volume_write(fs, fp->buf, sect, 1));
        fp->sect = sect;
        pos = sect_pos + kSectorSize;
    }
    fp->obj.valid_size = end;
    return FR_OK;
}

void note_growth(FIL* fp) {
    if(fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
    }
    if(fp->fptr > fp->obj.valid_size) {
        fp->obj.valid_size = fp->fptr;
    }
}

// Resets an existing file to empty (FA_CREATE_ALWAYS): the entry first, then the chain.
FRESULT truncate_to_empty(DIR* dj, NameWork* nw, FATFS* fs) {
    const DWORD now = clock_now();
    FFOBJID old{};
    if(fs->fs_type == FS_EXFAT) {
        exfat_set_object(dj, nw->set, &old);
        BYTE* set = nw->set;
        BYTE* stream = set + kEntrySize;
        st16(set + xent::kAttributes, AM_ARC);
        st32(set + xent::kCreateTs, now);
        st32(set + xent::kModifyTs, now);
        st32(set + xent::kAccessTs, now);
        stream[xent::kFlags] = xent::kAllocPossible;
        st32(stream + xent::kFirstCluster, 0);
        st64(stream + xent::kDataLength, 0);
        st64(stream + xent::kValidDataLength, 0);
        st16(set + xent::kSetChecksum, exfat_set_checksum(set));
        FF_TRY(exfat_store_set(dj, set));
    } else {
        FF_TRY(dir_load(dj));
        BYTE* e = dj->dir;
        old.fs = fs;
        old.sclust = ld16(e + dirent::kFstClusLo) |
                     (fs->fs_type == FS_FAT32 ? static_cast<DWORD>(ld16(e + dirent::kFstClusHi)) << 16 : 0);
        old.objsize = ld32(e + dirent::kFileSize);
        e[dirent::kAttr] = AM_ARC;
        st32(e + dirent::kCrtTime, now);
        st32(e + dirent::kWrtTime, now);
        st16(e + dirent::kFstClusLo, 0);
        st16(e + dirent::kFstClusHi, 0);
        st32(e + dirent::kFileSize, 0);
        fs->wflag = 1;
    }
    if(old.sclust != 0) {
        FF_TRY(chain_free(&old, old.sclust, 0));
    }
    return FR_OK;
}

FRESULT open_file(FIL* fp, const TCHAR* path, BYTE mode) {
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    FATFS* fs;
    FF_TRY(volume_mount(&path, &fs, (mode & static_cast<BYTE>(~FA_READ)) != 0));
    NameWorkHolder holder;
    NameWork* nw = holder.get();
    if(nw == nullptr) {
        return FR_NOT_ENOUGH_CORE;
    }
    DIR dj;
    dj.obj.fs = fs;
    FRESULT res = follow_path(&dj, path, nw);
    if(res == FR_OK && (dj.fn[kNsFlag] & kNsNoName)) {
        return FR_INVALID_NAME; // the root directory itself
    }
    BYTE attr = 0;
    if(res == FR_OK) {
        if(fs->fs_type == FS_EXFAT) {
            attr = nw->set[xent::kAttributes];
        } else {
            FF_TRY(dir_load(&dj));
            attr = dj.dir[dirent::kAttr];
        }
    }
    if(mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if(res != FR_OK) {
            if(res != FR_NO_FILE) {
                return res;
            }
            FF_TRY(dir_register(&dj, nw, AM_ARC, 0, 0));
            FF_TRY(window_flush(fs));
            mode |= FA_CREATE_ALWAYS; // a new file: its time stamp is written on close
        } else if(attr & (AM_RDO | AM_DIR)) {
            return FR_DENIED;
        } else if(mode & FA_CREATE_NEW) {
            return FR_EXIST;
        } else if(mode & FA_CREATE_ALWAYS) {
            FF_TRY(truncate_to_empty(&dj, nw, fs));
            FF_TRY(window_flush(fs));
        }
    } else {
        FF_TRY(res);
        // An existing file opens on the card's word, not on a copy in memory: the
        // sector of its entry is read again (a card that died since the last
        // command fails the open, as it would without copies).
        FF_TRY(window_load_from_card(fs, dj.sect));
        if(attr & AM_DIR) {
            return FR_NO_FILE;
        }
        if((mode & FA_WRITE) && (attr & AM_RDO)) {
            return FR_DENIED;
        }
    }
    if(mode & FA_CREATE_ALWAYS) {
        mode |= kFaModified;
    }
    if(fs->fs_type == FS_EXFAT) {
        exfat_set_object(&dj, nw->set, &fp->obj);
        fp->dir_sect = 0;
        fp->dir_ofs = 0;
    } else {
        FF_TRY(dir_load(&dj));
        const BYTE* e = dj.dir;
        fp->obj = FFOBJID{};
        fp->obj.fs = fs;
        fp->obj.attr = e[dirent::kAttr];
        fp->obj.sclust = ld16(e + dirent::kFstClusLo) |
                         (fs->fs_type == FS_FAT32 ? static_cast<DWORD>(ld16(e + dirent::kFstClusHi)) << 16 : 0);
        fp->obj.objsize = ld32(e + dirent::kFileSize);
        fp->obj.valid_size = fp->obj.objsize;
        fp->dir_sect = dj.sect;
        fp->dir_ofs = dj.dptr % kSectorSize;
    }
    fp->obj.id = fs->id;
    fp->flag = static_cast<BYTE>(mode & ~kFaSeekEnd);
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
#if FF_USE_FASTSEEK
    fp->cltbl = nullptr;
#endif
    if(fp->obj.objsize != 0 && !cluster_valid(fs, fp->obj.sclust)) {
        return FR_INT_ERR; // data without a first cluster
    }
    if((mode & kFaSeekEnd) && fp->obj.objsize > 0) {
        return f_lseek(fp, fp->obj.objsize);
    }
    return FR_OK;
}

} // namespace
} // namespace fatfs

using namespace fatfs;

extern "C" FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if(fp == nullptr) {
        return FR_INVALID_OBJECT;
    }
    const FRESULT res = open_file(fp, path, mode);
    if(res != FR_OK) {
        fp->obj.fs = nullptr;
    }
    return res;
}

extern "C" FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    UINT done = 0;
    if(br != nullptr) {
        *br = 0;
    }
    FATFS* fs;
    FF_TRY(volume_check_object(fp != nullptr ? &fp->obj : nullptr, &fs));
    if(fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    if(!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    const FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if(btr > remain) {
        btr = static_cast<UINT>(remain);
    }
    BYTE* out = static_cast<BYTE*>(buff);
    DirectRun run;
    while(btr > 0) {
        UINT n;
        const UINT csect = static_cast<UINT>((fp->fptr / kSectorSize) & (fs->csize - 1u));
        if(fp->fptr % cluster_bytes(fs) == 0) {
            DWORD clst;
            const FRESULT res = read_cluster(fp, &clst);
            if(res != FR_OK) {
                return abort_file(fp, res);
            }
            fp->clust = clst;
        }
        const LBA_t sect = position_sector(fp);
        if(fp->fptr % kSectorSize == 0 && btr >= kSectorSize) {
            // Whole sectors straight into the caller's buffer, up to the end of the cluster.
            UINT cc = btr / kSectorSize;
            if(csect + cc > fs->csize) {
                cc = fs->csize - csect;
            }
            n = cc * kSectorSize;
            if(!run.extend(sect, cc, out)) {
                const FRESULT res = read_run(fp, fs, &run);
                if(res != FR_OK) {
                    return abort_file(fp, res);
                }
                run.start(sect, cc, out, fp->fptr);
            }
        } else {
            FRESULT res = read_run(fp, fs, &run);
            if(res == FR_OK) {
                res = buf_load(fp, fs, sect, fp->fptr - fp->fptr % kSectorSize);
            }
            if(res != FR_OK) {
                return abort_file(fp, res);
            }
            const UINT off = static_cast<UINT>(fp->fptr % kSectorSize);
            n = kSectorSize - off < btr ? kSectorSize - off : btr;
            std::memcpy(out, fp->buf + off, n);
        }
        out += n;
        fp->fptr += n;
        done += n;
        btr -= n;
    }
    const FRESULT res = read_run(fp, fs, &run);
    if(res != FR_OK) {
        return abort_file(fp, res);
    }
    if(br != nullptr) {
        *br = done;
    }
    if(done > 0 && fp->fptr == fp->obj.objsize) {
        // At the end of the file the chain must end too: one that goes on (too
        // long, or looping back into the file) means the data just read is not
        // the file's.
        const FRESULT res = check_chain_end(fp);
        if(res != FR_OK) {
            return abort_file(fp, res);
        }
    }
    return FR_OK;
}

extern "C" FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    UINT done = 0;
    if(bw != nullptr) {
        *bw = 0;
    }
    FATFS* fs;
    FF_TRY(volume_check_object(fp != nullptr ? &fp->obj : nullptr, &fs));
    if(fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    if(!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    if(fs->fs_type != FS_EXFAT && fp->fptr + btw > 0xFFFFFFFF) {
        btw = static_cast<UINT>(0xFFFFFFFF - fp->fptr); // FAT files end at 4 GiB - 1
    }
    if(fp->fptr > fp->obj.valid_size && btw > 0) {
        const FRESULT res = fill_gap(fp, fs);
        if(res != FR_OK) {
            return abort_file(fp, res);
        }
    }
    // The run only reads its data; BYTE* is shared with the read side.
    BYTE* in = const_cast<BYTE*>(static_cast<const BYTE*>(buff));
    DirectRun run;
    FRESULT res = FR_OK;
    while(btw > 0) {
        UINT n;
        const UINT csect = static_cast<UINT>((fp->fptr / kSectorSize) & (fs->csize - 1u));
        if(fp->fptr % cluster_bytes(fs) == 0) {
            DWORD clst;
            res = write_cluster(fp, &clst);
            if(res != FR_OK) {
                break;
            }
            if(clst == 0) {
                break; // volume full: report the bytes written so far
            }
            fp->clust = clst;
        }
        const LBA_t sect = position_sector(fp);
        if(fp->fptr % kSectorSize == 0 && btw >= kSectorSize) {
            UINT cc = btw / kSectorSize;
            if(csect + cc > fs->csize) {
                cc = fs->csize - csect;
            }
            n = cc * kSectorSize;
            res = buf_flush(fp, fs);
            if(res == FR_OK && !run.extend(sect, cc, in)) {
                res = write_run(fs, &run);
                if(res == FR_OK) {
                    run.start(sect, cc, in, fp->fptr);
                }
            }
            if(res != FR_OK) {
                break;
            }
            if(fp->sect >= sect && fp->sect - sect < cc) {
                std::memcpy(fp->buf, in + (fp->sect - sect) * kSectorSize, kSectorSize); // keep buf current
            }
        } else {
            res = write_run(fs, &run);
            if(res == FR_OK) {
                res = buf_load(fp, fs, sect, fp->fptr - fp->fptr % kSectorSize);
            }
            if(res != FR_OK) {
                break;
            }
            const UINT off = static_cast<UINT>(fp->fptr % kSectorSize);
            n = kSectorSize - off < btw ? kSectorSize - off : btw;
            std::memcpy(fp->buf + off, in, n);
            fp->flag |= kFaDirty;
        }
        in += n;
        fp->fptr += n;
        done += n;
        btw -= n;
        note_growth(fp);
    }
    const UINT pending = run.bytes();
    if(res == FR_OK) {
        res = write_run(fs, &run);
    }
    if(res != FR_OK) {
        if(bw != nullptr) {
            *bw = done >= pending ? done - pending : 0; // what reached the card
        }
        return abort_file(fp, res);
    }
    fp->flag |= kFaModified;
    if(bw != nullptr) {
        *bw = done;
    }
    // Allocation changes stay in the window until f_sync/f_close (or until the
    // window moves): writing the same FAT or bitmap sector after every call
    // would wear the card.
    return FR_OK;
}

extern "C" FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FF_TRY(volume_check_object(fp != nullptr ? &fp->obj : nullptr, &fs));
    if(fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    const DWORD bcs = cluster_bytes(fs);
#if FF_USE_FASTSEEK
    if(fp->cltbl != nullptr) {
        if(ofs == CREATE_LINKMAP) {
            const FRESULT res = linkmap_create(fp);
            return res == FR_OK || res == FR_NOT_ENOUGH_CORE ? res : abort_file(fp, res);
        }
        if(ofs > fp->obj.objsize) {
            ofs = fp->obj.objsize; // a mapped file does not grow
        }
        fp->fptr = ofs;
        if(ofs > 0) {
            fp->clust = linkmap_cluster(fp, ofs - 1);
            if(fp->clust == 0) {
                return abort_file(fp, FR_INT_ERR);
            }
            if(ofs % kSectorSize != 0) {
                const FRESULT res = buf_load(fp, fs, position_sector(fp), ofs - ofs % kSectorSize);
                if(res != FR_OK) {
                    return abort_file(fp, res);
                }
            }
        }
        return FR_OK;
    }
#endif
    if(ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) {
        ofs = fp->obj.objsize; // a read-only file is not extended
    }
    if(fs->fs_type != FS_EXFAT && ofs > 0xFFFFFFFF) {
        ofs = 0xFFFFFFFF;
    }
    const FSIZE_t from = fp->fptr;
    fp->fptr = 0;
    if(ofs > 0) {
        DWORD clst;
        FSIZE_t rest = ofs;
        if(from > 0 && (ofs - 1) / bcs >= (from - 1) / bcs) {
            // Forward within or beyond the current cluster: go on from it.
            fp->fptr = (from - 1) - (from - 1) % bcs;
            rest = ofs - fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            if(clst == 0 && (fp->flag & FA_WRITE)) {
                const FRESULT res = chain_stretch(&fp->obj, 0, 0, &clst);
                if(res != FR_OK) {
                    return abort_file(fp, res);
                }
                fp->obj.sclust = clst;
            } else if(clst != 0 && !cluster_valid(fs, clst)) {
                return abort_file(fp, FR_INT_ERR);
            }
            fp->clust = clst;
        }
        if(clst != 0) {
            LoopGuard guard;
            while(rest > bcs) {
                DWORD next;
                FRESULT res;
                if(fp->flag & FA_WRITE) {
                    res = chain_stretch(&fp->obj, clst, static_cast<DWORD>(fp->fptr / bcs) + 1, &next);
                    if(res == FR_OK && next == 0) {
                        rest = bcs; // volume full: stop at the end of the last cluster
                        break;
                    }
                } else {
                    res = chain_next(&fp->obj, clst, &next);
                    if(res == FR_OK && next == 0) {
                        res = FR_INT_ERR;
                    }
                }
                if(res == FR_OK && guard.revisits(next)) {
                    res = FR_INT_ERR; // the chain loops
                }
                if(res != FR_OK) {
                    return abort_file(fp, res);
                }
                rest -= bcs;
                fp->fptr += bcs;
                clst = next;
                fp->clust = clst;
            }
            fp->fptr += rest;
        }
    }
    if(fp->fptr > fp->obj.objsize) {
        // Extended by seeking. exFAT leaves the valid length where it is, so the
        // new part reads as zeros; FAT has no such notion (as in FatFs).
        fp->obj.objsize = fp->fptr;
        if(fs->fs_type != FS_EXFAT) {
            fp->obj.valid_size = fp->obj.objsize;
        }
        fp->flag |= kFaModified;
    }
    if(fp->fptr % kSectorSize != 0) {
        const FRESULT res = buf_load(fp, fs, position_sector(fp), fp->fptr - fp->fptr % kSectorSize);
        if(res != FR_OK) {
            return abort_file(fp, res);
        }
    }
    const FRESULT res = window_flush(fs);
    return res != FR_OK ? abort_file(fp, res) : FR_OK;
}

extern "C" FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FF_TRY(volume_check_object(fp != nullptr ? &fp->obj : nullptr, &fs));
    if(fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    if(!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    if(fp->fptr >= fp->obj.objsize) {
        return FR_OK;
    }
    FRESULT res = buf_flush(fp, fs);
    if(res == FR_OK && fp->obj.sclust != 0) {
        if(fp->fptr == 0) {
            res = chain_free(&fp->obj, fp->obj.sclust, 0);
            fp->obj.sclust = 0;
        } else {
            DWORD next;
            res = chain_next(&fp->obj, fp->clust, &next);
            if(res == FR_OK && next != 0) {
                res = chain_free(&fp->obj, next, fp->clust);
            }
        }
    }
    if(res != FR_OK) {
        return abort_file(fp, res);
    }
    fp->obj.objsize = fp->fptr;
    if(fp->obj.valid_size > fp->fptr) {
        fp->obj.valid_size = fp->fptr;
    }
    if(fp->fptr % kSectorSize == 0) {
        fp->sect = 0; // the buffered sector may lie in a freed cluster
    } else if(fp->sect == position_sector(fp)) {
        // The buffered sector holds the new end; what follows it is no longer file data.
        const UINT off = static_cast<UINT>(fp->fptr % kSectorSize);
        std::memset(fp->buf + off, 0, kSectorSize - off);
    }
    fp->flag |= kFaModified;
    res = window_flush(fs);
    return res != FR_OK ? abort_file(fp, res) : FR_OK;
}

extern "C" FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FF_TRY(volume_check_object(fp != nullptr ? &fp->obj : nullptr, &fs));
    if(!(fp->flag & kFaModified)) {
        return FR_OK;
    }
    FF_TRY(buf_flush(fp, fs));
    const DWORD now = clock_now();
    if(fs->fs_type == FS_EXFAT) {
        DIR dj;
        BYTE set[xent::kMaxSetEntries * kEntrySize];
        FF_TRY(exfat_locate_set(&dj, &fp->obj, set));
        BYTE* stream = set + kEntrySize;
        set[xent::kAttributes] |= AM_ARC;
        st32(set + xent::kModifyTs, now);
        st32(set + xent::kAccessTs, now);
        set[xent::kModify10ms] = 0;
        const bool has_data = fp->obj.sclust != 0 && fp->obj.objsize != 0;
        stream[xent::kFlags] = static_cast<BYTE>(
            xent::kAllocPossible | (has_data && fp->obj.stat == kObjContiguous ? xent::kNoFatChain : 0));
        st32(stream + xent::kFirstCluster, has_data ? fp->obj.sclust : 0);
        st64(stream + xent::kDataLength, fp->obj.objsize);
        st64(stream + xent::kValidDataLength, fp->obj.valid_size);
        st16(set + xent::kSetChecksum, exfat_set_checksum(set));
        FF_TRY(exfat_store_set(&dj, set));
    } else {
        FF_TRY(window_load(fs, fp->dir_sect));
        BYTE* e = fs->win + fp->dir_ofs;
        const BYTE a = e[dirent::kAttr];
        // The entry must still be a live file entry before it is rewritten.
        if(e[0] == 0 || e[0] == dirent::kDeleted || (a & dirent::kAttrMask) == dirent::kAttrLfn ||
            (a & (AM_DIR | dirent::kAttrVolume))) {
            return FR_INT_ERR;
        }
        e[dirent::kAttr] = static_cast<BYTE>(a | AM_ARC);
        st16(e + dirent::kFstClusLo, static_cast<WORD>(fp->obj.sclust));
        st16(e + dirent::kFstClusHi, fs->fs_type == FS_FAT32 ? static_cast<WORD>(fp->obj.sclust >> 16) : 0);
        st32(e + dirent::kFileSize, static_cast<DWORD>(fp->obj.objsize));
        st32(e + dirent::kWrtTime, now);
        st16(e + dirent::kLstAccDate, static_cast<WORD>(now >> 16));
        fs->wflag = 1;
    }
    FF_TRY(volume_sync(fs));
    fp->flag &= static_cast<BYTE>(~kFaModified);
    return FR_OK;
}

extern "C" FRESULT f_close(FIL* fp) {
    FF_TRY(f_sync(fp));
    fp->obj.fs = nullptr;
    return FR_OK;
}
