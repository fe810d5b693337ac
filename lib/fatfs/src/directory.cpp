// Directory cursor and the entry-level operations built on it: reading,
// looking up, allocating, creating and removing entries, and walking a path.
//
// A DIR walks its directory 32 bytes at a time. dptr is the byte offset of the
// current entry, sect its sector and clust its cluster; dir points into the
// volume's window after dir_load. FAT directories end at the first free-marker
// entry, at the end of their chain, or at 65,536 entries; exFAT directories at
// their recorded size.

#include "ff_internal.h"

namespace fatfs {
namespace {

constexpr DWORD kNoBlock = 0xFFFFFFFF;

bool is_exfat(const DIR* dp) {
    return dp->obj.fs->fs_type == FS_EXFAT;
}

// The FAT12/16 root directory is a fixed area, not a chain.
bool is_fixed_root(const DIR* dp) {
    return dp->obj.sclust == 0 && !is_exfat(dp);
}

DWORD dir_limit(const DIR* dp) {
    if(is_exfat(dp)) {
        return static_cast<DWORD>(dp->obj.objsize);
    }
    return is_fixed_root(dp) ? static_cast<DWORD>(dp->obj.fs->n_rootdir) * kEntrySize : kMaxFatDirBytes;
}

// Looks up only the short name in dp->fn (used to find a free numbered name).
FRESULT dir_find_short(DIR* dp) {
    FF_TRY(dir_seek(dp, 0));
    if(!dcache_may_hold_short(dp)) {
        return FR_NO_FILE;
    }
    for(;;) {
        FF_TRY(dir_load(dp));
        const BYTE c = dp->dir[0];
        if(c == 0) {
            return FR_NO_FILE;
        }
        const BYTE a = dp->dir[dirent::kAttr] & dirent::kAttrMask;
        if(c != dirent::kDeleted && a != dirent::kAttrLfn && !(a & dirent::kAttrVolume) &&
            std::memcmp(dp->dir, dp->fn, 11) == 0) {
            return FR_OK;
        }
        FF_TRY(dir_next(dp, false));
    }
}

} // namespace

void dir_open_root(DIR* dp, FATFS* fs) {
    *dp = DIR{};
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    dp->obj.attr = AM_DIR;
    dp->obj.sclust = fs->fs_type == FS_FAT12 || fs->fs_type == FS_FAT16 ? 0 : fs->dirbase;
    dp->blk_ofs = kNoBlock;
}

FRESULT dir_root_size(DIR* dp) {
    if(!is_exfat(dp)) {
        return FR_OK;
    }
    // The exFAT root records no size: it is as long as its chain.
    FATFS* fs = dp->obj.fs;
    const DWORD max_clusters = kMaxExfatDirBytes / cluster_bytes(fs);
    DWORD clst = dp->obj.sclust;
    LoopGuard guard;
    for(DWORD n = 1; n <= max_clusters; ++n) {
        DWORD next;
        FF_TRY(chain_next(&dp->obj, clst, &next));
        if(next != 0 && guard.revisits(next)) {
            return FR_INT_ERR;
        }
        if(next == 0) {
            dp->obj.objsize = static_cast<QWORD>(n) * cluster_bytes(fs);
            dp->obj.valid_size = dp->obj.objsize;
            return FR_OK;
        }
        clst = next;
    }
    return FR_INT_ERR; // longer than any directory may be: a loop
}

FRESULT dir_seek(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if(ofs % kEntrySize != 0 || ofs >= dir_limit(dp)) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    dp->dir = nullptr;
    dp->loop_mark = 0;
    dp->loop_span = 1;
    dp->loop_step = 0;
    if(is_fixed_root(dp)) {
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / kSectorSize;
        return FR_OK;
    }
    DWORD clst;
    FF_TRY(chain_at(&dp->obj, ofs / cluster_bytes(fs), &clst));
    dp->clust = clst;
    dp->sect = cluster_sector(fs, clst) + (ofs % cluster_bytes(fs)) / kSectorSize;
    return FR_OK;
}

FRESULT dir_load(DIR* dp) {
    if(dp->sect == 0) {
        return FR_INT_ERR;
    }
    FF_TRY(window_load(dp->obj.fs, dp->sect));
    dp->dir = dp->obj.fs->win + dp->dptr % kSectorSize;
    return FR_OK;
}

FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    const DWORD ofs = dp->dptr + kEntrySize;
    dp->dir = nullptr;
    const bool grow = is_exfat(dp) && ofs >= dp->obj.objsize;
    if(!grow && ofs >= dir_limit(dp)) {
        dp->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    if(grow) {
        if(!stretch) {
            dp->sect = 0;
            return FR_NO_FILE;
        }
        if(ofs >= kMaxExfatDirBytes || ofs % cluster_bytes(fs) != 0) {
            return FR_DENIED;
        }
    }
    if(ofs % kSectorSize == 0 && !is_fixed_root(dp) && (ofs / kSectorSize) % fs->csize == 0) {
        // Cluster boundary: follow the chain, or grow the directory by one cluster.
        DWORD next = 0;
        if(!grow) {
            FF_TRY(chain_next(&dp->obj, dp->clust, &next));
            if(next == 0 && is_exfat(dp)) {
                return FR_INT_ERR; // the chain is shorter than the recorded size
            }
            LoopGuard guard{dp->loop_mark, dp->loop_span, dp->loop_step};
            if(next != 0 && guard.revisits(next)) {
                return FR_INT_ERR; // the directory's chain loops
            }
            dp->loop_mark = guard.mark;
            dp->loop_span = guard.span;
            dp->loop_step = guard.step;
        }
        if(next == 0) {
            if(!stretch) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
            FF_TRY(chain_stretch(&dp->obj, dp->clust, ofs / cluster_bytes(fs), &next));
            if(next == 0) {
                return FR_DENIED; // volume full
            }
            FF_TRY(window_zero(fs, cluster_sector(fs, next), fs->csize));
            if(is_exfat(dp)) {
                dp->obj.objsize += cluster_bytes(fs);
                dp->obj.valid_size = dp->obj.objsize;
                FF_TRY(exfat_update_dir_size(&dp->obj));
            }
        }
        dp->clust = next;
        dp->sect = cluster_sector(fs, next);
    } else if(ofs % kSectorSize == 0) {
        ++dp->sect;
    }
    dp->dptr = ofs;
    return FR_OK;
}

FRESULT dir_alloc(DIR* dp, UINT nent) {
    // The folder cache knows where the first free entry is; everything before
    // it is in use, so the search gives the same place from there.
    DWORD start = dcache_alloc_start(dp);
    if(start != 0 && is_exfat(dp) && start >= dir_limit(dp)) {
        start = dir_limit(dp) - kEntrySize; // full: from its last entry it grows
    }
    if(start == 0 || dir_seek(dp, start) != FR_OK) {
        FF_TRY(dir_seek(dp, 0));
    }
    DWORD first = 0;
    UINT run = 0;
    for(;;) {
        FF_TRY(dir_load(dp));
        BYTE c = dp->dir[0];
        if(c == xent::kFile && is_exfat(dp)) {
            // A set cut short by a power loss is given back before its slots are reused.
            UINT torn;
            FF_TRY(exfat_interrupted_set(dp, &torn));
            if(torn != 0) {
                FF_TRY(exfat_release_entries(dp, torn));
            }
            FF_TRY(dir_load(dp));
            c = dp->dir[0];
        }
        const bool free = is_exfat(dp) ? (c & xent::kInUse) == 0 : (c == dirent::kDeleted || c == 0);
        if(free) {
            if(run == 0) {
                first = dp->dptr;
            }
            if(++run == nent) {
                break;
            }
        } else {
            run = 0;
        }
        const FRESULT res = dir_next(dp, true);
        if(res != FR_OK) {
            return res == FR_NO_FILE ? FR_DENIED : res;
        }
    }
    FF_TRY(dir_seek(dp, first));
    dp->blk_ofs = first;
    dcache_allocated(dp, first, nent);
    return FR_OK;
}

FRESULT dir_read(DIR* dp, NameWork* nw, bool volume_label) {
    if(is_exfat(dp)) {
        while(dp->sect != 0) {
            FF_TRY(dir_load(dp));
            const BYTE t = dp->dir[0];
            if(t == xent::kEnd) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
            if(volume_label ? t == xent::kLabel : t == xent::kFile) {
                if(volume_label) {
                    return FR_OK;
                }
                const DIR at_file = *dp;
                const FRESULT res = exfat_load_set(dp, nw->set);
                if(res != FR_INT_ERR) {
                    return res;
                }
                UINT torn;
                FF_TRY(exfat_interrupted_set(&at_file, &torn));
                if(torn == 0) {
                    return FR_INT_ERR;
                }
                *dp = at_file; // free space: go on after it (its secondaries are passed over)
            }
            FF_TRY(dir_next(dp, false));
        }
        return FR_NO_FILE;
    }
    BYTE ord = 0xFF;
    BYTE sum = 0xFF;
    while(dp->sect != 0) {
        FF_TRY(dir_load(dp));
        const BYTE* e = dp->dir;
        const BYTE c = e[0];
        const BYTE a = e[dirent::kAttr] & dirent::kAttrMask;
        if(c == 0) {
            dp->sect = 0;
            return FR_NO_FILE;
        }
        if(c == dirent::kDeleted || c == '.') {
            ord = 0xFF;
        } else if(a == dirent::kAttrLfn) {
            if(!volume_label) {
                BYTE n = c;
                if(n & lfnent::kLast) {
                    sum = e[lfnent::kChksum];
                    n &= static_cast<BYTE>(~lfnent::kLast);
                    ord = n;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (n == ord && sum == e[lfnent::kChksum] && lfn_collect(nw->lfn, e)) ? static_cast<BYTE>(ord - 1)
                                                                                         : static_cast<BYTE>(0xFF);
            }
        } else {
            const bool is_label = (a & ~AM_ARC) == dirent::kAttrVolume;
            if(is_label == volume_label) {
                if(volume_label || !(ord == 0 && sum == sfn_checksum(e))) {
                    nw->lfn[0] = 0; // no valid long name for this entry
                    dp->blk_ofs = kNoBlock;
                }
                return FR_OK;
            }
            ord = 0xFF;
        }
        FF_TRY(dir_next(dp, false));
    }
    return FR_NO_FILE;
}

namespace {

// Compares the exFAT set whose File entry is at dp with the looked-up name:
// FR_OK (nw->set loaded), FR_NO_FILE (dp at the set's last entry) or an
// error. *gap tells that a set passed over has an entry not in use among its
// secondaries: it may be an interrupted set.
// Only sets whose stream entry shows the same name length (and, for an ASCII
// name, the same hash: every up-case table agrees on ASCII) are loaded,
// checksummed and compared in full.
FRESULT match_set(DIR* dp, NameWork* nw, UINT len, bool ascii, WORD hash, bool* gap) {
    *gap = false;
    const DWORD start = dp->dptr;
    const UINT secondaries = dp->dir[xent::kSecondaryCount];
    const BYTE attr = dp->dir[xent::kAttributes];
    const FRESULT res = dir_next(dp, false);
    if(res != FR_OK) {
        return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    FF_TRY(dir_load(dp));
    // Sets passed over are checked as far as their first two entries go.
    FF_TRY(exfat_check_stream(dp->obj.fs, attr, secondaries, dp->dir));
    if(dp->dir[xent::kNameLength] == len && (!ascii || ld16(dp->dir + xent::kNameHash) == hash)) {
        FF_TRY(dir_seek(dp, start));
        FF_TRY(exfat_load_set(dp, nw->set));
        return exfat_set_name_equal(nw->set, nw->lfn) ? FR_OK : FR_NO_FILE;
    }
    for(UINT i = 1; i < secondaries; ++i) {
        const FRESULT skip = dir_next(dp, false);
        if(skip != FR_OK) {
            return skip == FR_NO_FILE ? FR_INT_ERR : skip;
        }
        FF_TRY(dir_load(dp));
        *gap = *gap || !(dp->dir[0] & xent::kInUse);
    }
    return FR_NO_FILE;
}

FRESULT find_by_scan(DIR* dp, NameWork* nw) {
    FF_TRY(dir_seek(dp, 0));
    if(is_exfat(dp)) {
        const UINT len = name_length(nw->lfn);
        bool ascii = true;
        for(UINT i = 0; i < len; ++i) {
            ascii = ascii && nw->lfn[i] < 0x80;
        }
        const WORD hash = exfat_name_hash(nw->lfn, len);
        for(;;) {
            FF_TRY(dir_load(dp));
            const BYTE t = dp->dir[0];
            if(t == xent::kEnd) {
                return FR_NO_FILE;
            }
            if(t == xent::kFile) {
                const DIR at_file = *dp;
                bool gap;
                const FRESULT res = match_set(dp, nw, len, ascii, hash, &gap);
                if(res == FR_OK) {
                    return FR_OK;
                }
                if(res == FR_INT_ERR || gap) {
                    UINT torn;
                    FF_TRY(exfat_interrupted_set(&at_file, &torn));
                    if(torn != 0) {
                        *dp = at_file; // free space: go on after it (its secondaries are passed over)
                    } else if(res == FR_INT_ERR) {
                        return FR_INT_ERR;
                    }
                } else if(res != FR_NO_FILE) {
                    return res;
                }
            }
            FF_TRY(dir_next(dp, false));
        }
    }
    // FAT: a long-name block must run in order with one checksum and end on
    // the short entry it belongs to; the short name alone also matches unless
    // the looked-up name had no exact short form.
    BYTE ord = 0xFF;
    BYTE sum = 0;
    bool match = false;
    DWORD block = kNoBlock;
    for(;;) {
        FF_TRY(dir_load(dp));
        const BYTE* e = dp->dir;
        const BYTE c = e[0];
        if(c == 0) {
            return FR_NO_FILE;
        }
        const BYTE a = e[dirent::kAttr] & dirent::kAttrMask;
        if(c == dirent::kDeleted || (a != dirent::kAttrLfn && (a & dirent::kAttrVolume))) {
            ord = 0xFF;
        } else if(a == dirent::kAttrLfn) {
            BYTE n = c;
            if(n & lfnent::kLast) {
                n &= static_cast<BYTE>(~lfnent::kLast);
                ord = n;
                sum = e[lfnent::kChksum];
                match = true;
                block = dp->dptr;
            }
            if(n == ord && ord != 0 && sum == e[lfnent::kChksum]) {
                match = match && lfn_compare(nw->lfn, e);
                --ord;
            } else {
                ord = 0xFF;
            }
        } else {
            const bool has_lfn = ord == 0 && sum == sfn_checksum(e);
            if((has_lfn && match) || (!(dp->fn[kNsFlag] & kNsLoss) && std::memcmp(e, dp->fn, 11) == 0)) {
                dp->blk_ofs = has_lfn ? block : kNoBlock;
                return FR_OK;
            }
            ord = 0xFF;
        }
        FF_TRY(dir_next(dp, false));
    }
}

FRESULT register_entries(DIR* dp, NameWork* nw, BYTE attr, DWORD sclust, DWORD dir_bytes) {
    const DWORD now = clock_now();
    if(is_exfat(dp)) {
        const UINT len = name_length(nw->lfn);
        FF_TRY(dir_alloc(dp, 2 + (len + xent::kCharsPerEntry - 1) / xent::kCharsPerEntry));
        exfat_build_set(nw->set, nw->lfn, attr, sclust, dir_bytes, now);
        return exfat_store_set(dp, nw->set);
    }
    if(dp->fn[kNsFlag] & kNsLoss) {
        FF_TRY(sfn_make_unique(dp, nw));
    }
    const UINT nlfn =
        (dp->fn[kNsFlag] & kNsLfn) ? (name_length(nw->lfn) + lfnent::kCharsPerEntry - 1) / lfnent::kCharsPerEntry : 0;
    FF_TRY(dir_alloc(dp, nlfn + 1));
    const BYTE sum = sfn_checksum(dp->fn);
    for(UINT ord = nlfn; ord >= 1; --ord) {
        FF_TRY(dir_load(dp));
        lfn_store(nw->lfn, dp->dir, static_cast<BYTE>(ord | (ord == nlfn ? lfnent::kLast : 0)), sum);
        dp->obj.fs->wflag = 1;
        FF_TRY(dir_next(dp, false));
    }
    FF_TRY(dir_load(dp));
    BYTE* e = dp->dir;
    std::memset(e, 0, kEntrySize);
    std::memcpy(e, dp->fn, 11);
    e[dirent::kAttr] = attr;
    e[dirent::kNtRes] = static_cast<BYTE>(dp->fn[kNsFlag] & (kNsBody | kNsExt));
    st32(e + dirent::kCrtTime, now);
    st16(e + dirent::kLstAccDate, static_cast<WORD>(now >> 16));
    st32(e + dirent::kWrtTime, now);
    st16(e + dirent::kFstClusLo, static_cast<WORD>(sclust));
    st16(e + dirent::kFstClusHi, dp->obj.fs->fs_type == FS_FAT32 ? static_cast<WORD>(sclust >> 16) : 0);
    dp->obj.fs->wflag = 1;
    if(nlfn == 0) {
        dp->blk_ofs = kNoBlock;
    }
    return FR_OK;
}

FRESULT remove_entries(DIR* dp) {
    const DWORD last = dp->dptr;
    if(is_exfat(dp)) {
        FF_TRY(dir_seek(dp, dp->blk_ofs));
        FF_TRY(dir_load(dp));
        const UINT nent = dp->dir[xent::kSecondaryCount] + 1u;
        for(UINT i = 0; i < nent; ++i) {
            FF_TRY(dir_load(dp));
            dp->dir[0] &= static_cast<BYTE>(~xent::kInUse);
            dp->obj.fs->wflag = 1;
            if(i + 1 < nent) {
                FF_TRY(dir_next(dp, false));
            }
        }
        return FR_OK;
    }
    FF_TRY(dir_seek(dp, dp->blk_ofs != kNoBlock ? dp->blk_ofs : last));
    for(;;) {
        FF_TRY(dir_load(dp));
        dp->dir[0] = dirent::kDeleted;
        dp->obj.fs->wflag = 1;
        if(dp->dptr >= last) {
            return FR_OK;
        }
        FF_TRY(dir_next(dp, false));
    }
}

} // namespace

FRESULT dir_find(DIR* dp, NameWork* nw) {
    if(!dcache_may_hold(dp, nw)) {
        FF_TRY(dir_seek(dp, 0));
        return FR_NO_FILE;
    }
    const FRESULT res = find_by_scan(dp, nw);
    if(res == FR_NO_FILE && dcache_of(dp) == nullptr) {
        // A miss usually comes before a create: learn this folder once, so the
        // next lookups and allocations in it need not read it all again.
        dcache_build(dp);
    }
    return res;
}

FRESULT dir_register(DIR* dp, NameWork* nw, BYTE attr, DWORD sclust, DWORD dir_bytes) {
    const FRESULT res = register_entries(dp, nw, attr, sclust, dir_bytes);
    if(res != FR_OK) {
        dcache_drop(dp->obj.fs);
        return res;
    }
    dcache_added(dp, nw, (dp->fn[kNsFlag] & kNsLfn) != 0);
    return FR_OK;
}

FRESULT dir_remove(DIR* dp) {
    const DWORD first = is_exfat(dp) || dp->blk_ofs != kNoBlock ? dp->blk_ofs : dp->dptr;
    const FRESULT res = remove_entries(dp);
    if(res != FR_OK) {
        dcache_drop(dp->obj.fs);
        return res;
    }
    dcache_freed(dp, first);
    return FR_OK;
}

FRESULT dir_enter(DIR* dp, NameWork* nw) {
    FATFS* fs = dp->obj.fs;
    if(is_exfat(dp)) {
        FFOBJID sub;
        exfat_set_object(dp, nw->set, &sub);
        dp->obj = sub;
    } else {
        FF_TRY(dir_load(dp));
        DWORD clst = ld16(dp->dir + dirent::kFstClusLo);
        if(fs->fs_type == FS_FAT32) {
            clst |= static_cast<DWORD>(ld16(dp->dir + dirent::kFstClusHi)) << 16;
        }
        const BYTE attr = dp->dir[dirent::kAttr];
        dp->obj = FFOBJID{};
        dp->obj.fs = fs;
        dp->obj.id = fs->id;
        dp->obj.attr = attr;
        dp->obj.sclust = clst;
    }
    if(!cluster_valid(fs, dp->obj.sclust)) {
        return FR_INT_ERR; // a directory always owns at least one cluster
    }
    dp->blk_ofs = kNoBlock;
    return FR_OK;
}

FRESULT follow_path(DIR* dp, const TCHAR* path, NameWork* nw) {
    FATFS* fs = dp->obj.fs;
    while(*path == '/' || *path == '\\') {
        ++path;
    }
    dir_open_root(dp, fs);
    FF_TRY(dir_root_size(dp));
    if(static_cast<BYTE>(*path) < ' ') {
        dp->fn[kNsFlag] = kNsNoName;
        return dir_seek(dp, 0);
    }
    for(;;) {
        FF_TRY(name_parse(dp, nw, &path));
        const BYTE ns = dp->fn[kNsFlag];
        const FRESULT res = dir_find(dp, nw);
        if(res != FR_OK) {
            return res == FR_NO_FILE && !(ns & kNsLast) ? FR_NO_PATH : res;
        }
        if(ns & kNsLast) {
            return FR_OK;
        }
        BYTE attr;
        if(is_exfat(dp)) {
            attr = nw->set[xent::kAttributes];
        } else {
            FF_TRY(dir_load(dp));
            attr = dp->dir[dirent::kAttr];
        }
        if(!(attr & AM_DIR)) {
            return FR_NO_PATH;
        }
        FF_TRY(dir_enter(dp, nw));
    }
}

FRESULT dir_is_empty(DIR* sub, NameWork* nw, bool* empty) {
    FF_TRY(dir_seek(sub, 0));
    const FRESULT res = dir_read(sub, nw, false);
    *empty = res == FR_NO_FILE;
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT sfn_make_unique(DIR* dp, NameWork* nw) {
    BYTE base[11];
    std::memcpy(base, dp->fn, 11);
    // Basis name with a numeric tail: ~1 .. ~4, then a hash of the long name
    // keeps the search short when many names share a prefix.
    WORD hash = 0;
    for(UINT i = 0; nw->lfn[i] != 0; ++i) {
        hash = static_cast<WORD>((hash << 5) + hash + nw->lfn[i]);
    }
    UINT body_len = 8;
    while(body_len > 0 && base[body_len - 1] == ' ') {
        --body_len;
    }
    for(UINT n = 1; n < 100; ++n) {
        char tail[9];
        UINT t = 0;
        if(n >= 5) {
            static const char kHex[] = "0123456789ABCDEF";
            for(int shift = 12; shift >= 0; shift -= 4) {
                tail[t++] = kHex[(hash >> shift) & 0xF];
            }
        }
        tail[t++] = '~';
        const UINT k = n >= 5 ? n - 4 : n;
        if(k >= 10) {
            tail[t++] = static_cast<char>('0' + k / 10);
        }
        tail[t++] = static_cast<char>('0' + k % 10);
        const UINT keep = body_len < 8 - t ? body_len : 8 - t;
        std::memset(dp->fn, ' ', 8);
        std::memcpy(dp->fn, base, keep);
        std::memcpy(dp->fn + keep, tail, t);
        const FRESULT res = dir_find_short(dp);
        if(res == FR_NO_FILE) {
            return FR_OK;
        }
        FF_TRY(res);
    }
    return FR_DENIED;
}

} // namespace fatfs
