// FAT entries, cluster chains and the exFAT allocation bitmap.
//
// A chain read from the card is trusted only as far as it checks out: every
// link must name a cluster of the volume (or end the chain), a free or
// reserved value inside a chain is corruption, and every walk is bounded (by
// the object's size or the number of clusters), so a looping chain ends in
// FR_INT_ERR instead of a hang.

#include "ff_internal.h"

namespace fatfs {
namespace {

DWORD end_of_chain_min(BYTE type) {
    switch(type) {
    case FS_FAT12:
        return 0xFF8;
    case FS_FAT16:
        return 0xFFF8;
    case FS_FAT32:
        return 0x0FFFFFF8;
    default:
        return 0xFFFFFFF8;
    }
}

DWORD end_of_chain_mark(BYTE type) {
    switch(type) {
    case FS_FAT12:
        return 0xFFF;
    case FS_FAT16:
        return 0xFFFF;
    case FS_FAT32:
        return 0x0FFFFFFF;
    default:
        return 0xFFFFFFFF;
    }
}

void note_allocated(FATFS* fs, DWORD clst) {
    fs->last_clst = clst;
    if(fs->free_clst != 0 && fs->free_clst <= fs->n_fatent - 2) {
        --fs->free_clst;
    }
    fs->fsi_flag |= 1;
}

void note_freed(FATFS* fs, DWORD count) {
    if(fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst = fs->free_clst + count <= fs->n_fatent - 2 ? fs->free_clst + count : 0xFFFFFFFF;
    }
    fs->fsi_flag |= 1;
}

// ---- exFAT allocation bitmap ----

FRESULT bitmap_byte(FATFS* fs, DWORD clst, BYTE** byte, BYTE* mask) {
    const DWORD bit = clst - 2;
    FF_TRY(window_load(fs, fs->bitbase + bit / (kSectorSize * 8)));
    *byte = fs->win + (bit % (kSectorSize * 8)) / 8;
    *mask = static_cast<BYTE>(1u << (bit % 8));
    return FR_OK;
}

// Sets or clears `count` bits from `clst`; a bit already in the wanted state
// means the chain and the bitmap disagree, and so does a chain that claims the
// volume's own structures.
FRESULT bitmap_change(FATFS* fs, DWORD clst, DWORD count, bool set) {
    if(!cluster_valid(fs, clst) || count > fs->n_fatent - clst) {
        return FR_INT_ERR;
    }
    for(DWORD i = 0; i < count; ++i) {
        if(exfat_system_cluster(fs, clst + i)) {
            return FR_INT_ERR;
        }
    }
    for(DWORD i = 0; i < count; ++i) {
        BYTE* byte;
        BYTE mask;
        FF_TRY(bitmap_byte(fs, clst + i, &byte, &mask));
        if(((*byte & mask) != 0) == set) {
            return FR_INT_ERR;
        }
        *byte = static_cast<BYTE>(set ? (*byte | mask) : (*byte & ~mask));
        fs->wflag = 1;
    }
    return FR_OK;
}

FRESULT bitmap_find_free(FATFS* fs, DWORD start, DWORD* found) {
    const DWORD total = fs->n_fatent - 2;
    DWORD i = cluster_valid(fs, start) ? start - 2 : 0;
    *found = 0;
    for(DWORD scanned = 0; scanned < total;) {
        BYTE* byte;
        BYTE mask;
        FF_TRY(bitmap_byte(fs, i + 2, &byte, &mask));
        if(*byte == 0xFF && i % 8 == 0 && i + 8 <= total) {
            i += 8;
            scanned += 8;
        } else {
            if((*byte & mask) == 0) {
                *found = i + 2;
                return FR_OK;
            }
            ++i;
            ++scanned;
        }
        if(i >= total) {
            i = 0;
        }
    }
    return FR_OK;
}

// ---- FAT12/16/32 free cluster search ----

FRESULT fat_find_free(FATFS* fs, DWORD start, DWORD* found) {
    const DWORD total = fs->n_fatent - 2;
    DWORD c = cluster_valid(fs, start) ? start : 2;
    *found = 0;
    for(DWORD scanned = 0; scanned < total; ++scanned) {
        DWORD v;
        FF_TRY(fat_read(fs, c, &v));
        if(v == 0) {
            *found = c;
            return FR_OK;
        }
        if(++c >= fs->n_fatent) {
            c = 2;
        }
    }
    return FR_OK;
}

// Allocates one cluster and links it after `last` (0: starts a new chain).
// `existing` is the number of clusters the object holds before this one.
FRESULT allocate_after(FFOBJID* obj, DWORD last, DWORD existing, DWORD* out) {
    FATFS* fs = obj->fs;
    *out = 0;
    // Prefer the cluster right after the last one, to keep files contiguous.
    const DWORD hint = last != 0 ? last + 1 : (cluster_valid(fs, fs->last_clst) ? fs->last_clst + 1 : 2);
    DWORD ncl;
    if(fs->fs_type == FS_EXFAT) {
        FF_TRY(bitmap_find_free(fs, hint, &ncl));
        if(ncl == 0) {
            fs->free_clst = 0;
            return FR_OK;
        }
        FF_TRY(bitmap_change(fs, ncl, 1, true));
        if(last == 0) {
            obj->stat = kObjContiguous;
        } else if(obj->stat == kObjContiguous) {
            if(ncl != last + 1) {
                // The run breaks: from now on the object needs a FAT chain.
                if(existing == 0 || last - obj->sclust != existing - 1) {
                    return FR_INT_ERR;
                }
                for(DWORD i = 0; i + 1 < existing; ++i) {
                    FF_TRY(fat_write(fs, obj->sclust + i, obj->sclust + i + 1));
                }
                FF_TRY(fat_write(fs, last, ncl));
                FF_TRY(fat_write(fs, ncl, end_of_chain_mark(fs->fs_type)));
                obj->stat = 0;
            }
        } else {
            FF_TRY(fat_write(fs, last, ncl));
            FF_TRY(fat_write(fs, ncl, end_of_chain_mark(fs->fs_type)));
        }
    } else {
        FF_TRY(fat_find_free(fs, hint, &ncl));
        if(ncl == 0) {
            fs->free_clst = 0;
            return FR_OK;
        }
        FF_TRY(fat_write(fs, ncl, end_of_chain_mark(fs->fs_type)));
        if(last != 0) {
            FF_TRY(fat_write(fs, last, ncl));
        }
    }
    note_allocated(fs, ncl);
    *out = ncl;
    return FR_OK;
}

} // namespace

bool exfat_system_cluster(const FATFS* fs, DWORD clst) {
    if(fs->fs_type != FS_EXFAT) {
        return false;
    }
    return clst == fs->dirbase || (clst >= fs->bitmap_clst && clst - fs->bitmap_clst < fs->bitmap_nclst) ||
           (clst >= fs->upcase_clst && clst - fs->upcase_clst < fs->upcase_nclst);
}

FRESULT bitmap_is_used(FATFS* fs, DWORD clst, bool* used) {
    if(!cluster_valid(fs, clst)) {
        return FR_INT_ERR;
    }
    BYTE* byte;
    BYTE mask;
    FF_TRY(bitmap_byte(fs, clst, &byte, &mask));
    *used = (*byte & mask) != 0;
    return FR_OK;
}

DWORD clusters_for(const FATFS* fs, QWORD bytes) {
    const QWORD n = (bytes + cluster_bytes(fs) - 1) / cluster_bytes(fs);
    return n > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<DWORD>(n);
}

FRESULT fat_read(FATFS* fs, DWORD clst, DWORD* value) {
    if(!cluster_valid(fs, clst)) {
        return FR_INT_ERR;
    }
    switch(fs->fs_type) {
    case FS_FAT12: {
        DWORD bc = clst + clst / 2;
        FF_TRY(window_load(fs, fs->fatbase + bc / kSectorSize));
        const BYTE lo = fs->win[bc % kSectorSize];
        ++bc;
        FF_TRY(window_load(fs, fs->fatbase + bc / kSectorSize));
        const WORD w = static_cast<WORD>(lo | (fs->win[bc % kSectorSize] << 8));
        *value = (clst & 1) ? (w >> 4) : (w & 0xFFF);
        return FR_OK;
    }
    case FS_FAT16:
        FF_TRY(window_load(fs, fs->fatbase + clst / (kSectorSize / 2)));
        *value = ld16(fs->win + clst % (kSectorSize / 2) * 2);
        return FR_OK;
    case FS_FAT32:
        FF_TRY(window_load(fs, fs->fatbase + clst / (kSectorSize / 4)));
        *value = ld32(fs->win + clst % (kSectorSize / 4) * 4) & 0x0FFFFFFF;
        return FR_OK;
    case FS_EXFAT:
        FF_TRY(window_load(fs, fs->fatbase + clst / (kSectorSize / 4)));
        *value = ld32(fs->win + clst % (kSectorSize / 4) * 4);
        return FR_OK;
    default:
        return FR_INT_ERR;
    }
}

FRESULT fat_write(FATFS* fs, DWORD clst, DWORD value) {
    if(!cluster_valid(fs, clst)) {
        return FR_INT_ERR;
    }
    switch(fs->fs_type) {
    case FS_FAT12: {
        DWORD bc = clst + clst / 2;
        FF_TRY(window_load(fs, fs->fatbase + bc / kSectorSize));
        BYTE* p = fs->win + bc % kSectorSize;
        *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | ((value & 0x0F) << 4)) : static_cast<BYTE>(value);
        fs->wflag = 1;
        ++bc;
        FF_TRY(window_load(fs, fs->fatbase + bc / kSectorSize));
        p = fs->win + bc % kSectorSize;
        *p = (clst & 1) ? static_cast<BYTE>(value >> 4) : static_cast<BYTE>((*p & 0xF0) | ((value >> 8) & 0x0F));
        fs->wflag = 1;
        return FR_OK;
    }
    case FS_FAT16:
        FF_TRY(window_load(fs, fs->fatbase + clst / (kSectorSize / 2)));
        st16(fs->win + clst % (kSectorSize / 2) * 2, static_cast<WORD>(value));
        fs->wflag = 1;
        return FR_OK;
    case FS_FAT32: {
        FF_TRY(window_load(fs, fs->fatbase + clst / (kSectorSize / 4)));
        BYTE* p = fs->win + clst % (kSectorSize / 4) * 4;
        st32(p, (ld32(p) & 0xF0000000) | (value & 0x0FFFFFFF)); // the top four bits are reserved
        fs->wflag = 1;
        return FR_OK;
    }
    case FS_EXFAT:
        FF_TRY(window_load(fs, fs->fatbase + clst / (kSectorSize / 4)));
        st32(fs->win + clst % (kSectorSize / 4) * 4, value);
        fs->wflag = 1;
        return FR_OK;
    default:
        return FR_INT_ERR;
    }
}

FRESULT chain_next(const FFOBJID* obj, DWORD clst, DWORD* next) {
    FATFS* fs = obj->fs;
    *next = 0;
    if(!cluster_valid(fs, clst)) {
        return FR_INT_ERR;
    }
    if(fs->fs_type == FS_EXFAT && obj->stat == kObjContiguous) {
        const DWORD n = clusters_for(fs, obj->objsize);
        if(clst < obj->sclust || clst - obj->sclust >= n) {
            return FR_INT_ERR;
        }
        *next = clst - obj->sclust + 1 < n ? clst + 1 : 0;
        return FR_OK;
    }
    DWORD v;
    FF_TRY(fat_read(fs, clst, &v));
    if(v >= end_of_chain_min(fs->fs_type)) {
        return FR_OK;
    }
    if(!cluster_valid(fs, v)) {
        return FR_INT_ERR; // free, reserved or bad cluster inside a chain
    }
    *next = v;
    return FR_OK;
}

FRESULT chain_at(const FFOBJID* obj, DWORD index, DWORD* clst) {
    FATFS* fs = obj->fs;
    DWORD c = obj->sclust;
    if(!cluster_valid(fs, c)) {
        return FR_INT_ERR;
    }
    if(fs->fs_type == FS_EXFAT && obj->stat == kObjContiguous) {
        if(index >= clusters_for(fs, obj->objsize) || index >= fs->n_fatent - c) {
            return FR_INT_ERR;
        }
        *clst = c + index;
        return FR_OK;
    }
    // Links before the remembered position were read (and checked) by an
    // earlier walk and only change by freeing, which forgets the position.
    DWORD i = 0;
    FFCHAINPOS* pos = &fs->chainpos;
    if(pos->id == fs->id && pos->id != 0 && pos->sclust == c && pos->index <= index && cluster_valid(fs, pos->clst)) {
        i = pos->index;
        c = pos->clst;
    }
    LoopGuard guard;
    for(; i < index; ++i) {
        DWORD next;
        FF_TRY(chain_next(obj, c, &next));
        if(next == 0 || guard.revisits(next)) {
            return FR_INT_ERR; // the chain is shorter than the object, or loops
        }
        c = next;
    }
    if(index != 0) {
        *pos = FFCHAINPOS{fs->id, obj->sclust, index, c};
    }
    *clst = c;
    return FR_OK;
}

void chainpos_drop(FATFS* fs) {
    fs->chainpos.id = 0;
}

FRESULT chain_stretch(FFOBJID* obj, DWORD clst, DWORD next_index, DWORD* out) {
    FATFS* fs = obj->fs;
    *out = 0;
    // The size says how many clusters the object owns. Within them the chain is
    // followed; past them a new cluster is allocated, and a FAT chain that goes
    // on regardless (too long, or looping back into the file) is corruption, not
    // space to reuse.
    const DWORD owned = clusters_for(fs, obj->objsize);
    if(next_index == 0) {
        if(obj->sclust == 0 || (fs->fs_type == FS_EXFAT && owned == 0)) {
            return allocate_after(obj, 0, 0, out);
        }
        if(!cluster_valid(fs, obj->sclust)) {
            return FR_INT_ERR;
        }
        *out = obj->sclust;
        return FR_OK;
    }
    if(next_index < owned) {
        FF_TRY(chain_next(obj, clst, out));
        return *out != 0 ? FR_OK : FR_INT_ERR;
    }
    if(fs->fs_type != FS_EXFAT || obj->stat != kObjContiguous) {
        DWORD next;
        FF_TRY(chain_next(obj, clst, &next));
        if(next != 0) {
            return FR_INT_ERR;
        }
    }
    return allocate_after(obj, clst, next_index, out);
}

FRESULT chain_free(FFOBJID* obj, DWORD clst, DWORD prev) {
    FATFS* fs = obj->fs;
    chainpos_drop(fs); // the freed clusters may come back in another chain
    if(!cluster_valid(fs, clst)) {
        return FR_INT_ERR;
    }
    const bool contiguous = fs->fs_type == FS_EXFAT && obj->stat == kObjContiguous;
    if(prev != 0 && !contiguous) {
        FF_TRY(fat_write(fs, prev, end_of_chain_mark(fs->fs_type)));
    }
    if(fs->fs_type == FS_EXFAT) {
        const DWORD owned = clusters_for(fs, obj->objsize);
        if(contiguous) {
            if(clst < obj->sclust || clst - obj->sclust >= owned) {
                return FR_INT_ERR;
            }
            const DWORD count = owned - (clst - obj->sclust);
            FF_TRY(bitmap_change(fs, clst, count, false));
            note_freed(fs, count);
            return FR_OK;
        }
        DWORD c = clst;
        for(DWORD freed = 0; freed < owned;) {
            FF_TRY(bitmap_change(fs, c, 1, false));
            note_freed(fs, 1);
            ++freed;
            DWORD next;
            FF_TRY(chain_next(obj, c, &next));
            if(next == 0) {
                break;
            }
            c = next;
        }
        return FR_OK;
    }
    DWORD c = clst;
    for(DWORD steps = 0; steps < fs->n_fatent; ++steps) {
        DWORD v;
        FF_TRY(fat_read(fs, c, &v));
        if(v == 0) {
            return FR_INT_ERR; // a free cluster inside the chain (or a loop back into freed ones)
        }
        FF_TRY(fat_write(fs, c, 0));
        note_freed(fs, 1);
        if(v >= end_of_chain_min(fs->fs_type)) {
            return FR_OK;
        }
        if(!cluster_valid(fs, v)) {
            return FR_INT_ERR;
        }
        c = v;
    }
    return FR_INT_ERR;
}

FRESULT volume_count_free(FATFS* fs, DWORD* nfree) {
    DWORD n = 0;
    const DWORD total = fs->n_fatent - 2;
    if(fs->fs_type == FS_EXFAT) {
        DWORD bit = 0;
        for(LBA_t sect = fs->bitbase; bit < total; ++sect) {
            FF_TRY(window_load(fs, sect));
            for(UINT i = 0; i < kSectorSize && bit < total; ++i) {
                const BYTE b = fs->win[i];
                for(UINT k = 0; k < 8 && bit < total; ++k, ++bit) {
                    n += (b >> k) & 1 ? 0 : 1;
                }
            }
        }
    } else if(fs->fs_type == FS_FAT12) {
        for(DWORD c = 2; c < fs->n_fatent; ++c) {
            DWORD v;
            FF_TRY(fat_read(fs, c, &v));
            n += v == 0 ? 1 : 0;
        }
    } else {
        const UINT width = fs->fs_type == FS_FAT16 ? 2 : 4;
        const UINT per_sector = kSectorSize / width;
        for(DWORD c = 2; c < fs->n_fatent; ++c) {
            if(c == 2 || c % per_sector == 0) {
                FF_TRY(window_load(fs, fs->fatbase + c / per_sector));
            }
            const BYTE* p = fs->win + (c % per_sector) * width;
            const DWORD v = width == 2 ? ld16(p) : (ld32(p) & 0x0FFFFFFF);
            n += v == 0 ? 1 : 0;
        }
    }
    *nfree = n;
    return FR_OK;
}

} // namespace fatfs
