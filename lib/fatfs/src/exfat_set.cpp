// exFAT directory entry sets: a File entry, a Stream Extension entry and the
// File Name entries, protected by a checksum over the whole set.
//
// A set read from the card is checked before anything uses it: the secondary
// count, the entry types in order, the name length against the name entries,
// the checksum, and the cluster range and sizes of the stream.
//
// One damage has a known cause and is not an error: a card sector write cut
// by a power loss can leave the start of a new set (its File entry, perhaps
// the Stream and some Name entries) while the rest of the slots still hold the
// free entries that were there. Such an interrupted set never became a file;
// it counts as free space.

#include "ff_internal.h"

namespace fatfs {
namespace {

UINT set_entries(const BYTE* set) {
    return set[xent::kSecondaryCount] + 1u;
}

} // namespace

WORD exfat_set_checksum(const BYTE* set) {
    const UINT bytes = set_entries(set) * kEntrySize;
    WORD sum = 0;
    for(UINT i = 0; i < bytes; ++i) {
        if(i == xent::kSetChecksum || i == xent::kSetChecksum + 1) {
            continue;
        }
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

WORD exfat_name_hash(const WCHAR* name, UINT len) {
    WORD hash = 0;
    for(UINT i = 0; i < len; ++i) {
        const WCHAR up = static_cast<WCHAR>(ff_wtoupper(name[i]));
        hash = static_cast<WORD>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (up & 0xFF));
        hash = static_cast<WORD>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (up >> 8));
    }
    return hash;
}

FRESULT exfat_load_set(DIR* dp, BYTE* set) {
    FATFS* fs = dp->obj.fs;
    FF_TRY(dir_load(dp));
    std::memcpy(set, dp->dir, kEntrySize);
    const UINT nent = set_entries(set);
    if(set[0] != xent::kFile || nent < 3 || nent > xent::kMaxSetEntries) {
        return FR_INT_ERR;
    }
    dp->blk_ofs = dp->dptr;
    for(UINT i = 1; i < nent; ++i) {
        const FRESULT res = dir_next(dp, false);
        if(res != FR_OK) {
            return res == FR_NO_FILE ? FR_INT_ERR : res; // the set runs past the directory
        }
        FF_TRY(dir_load(dp));
        std::memcpy(set + i * kEntrySize, dp->dir, kEntrySize);
    }
    FF_TRY(exfat_check_stream(fs, set[xent::kAttributes], nent - 1, set + kEntrySize));
    const UINT name_entries = (set[kEntrySize + xent::kNameLength] + xent::kCharsPerEntry - 1) / xent::kCharsPerEntry;
    for(UINT i = 2; i < nent; ++i) {
        const BYTE type = set[i * kEntrySize];
        // Name entries first, then only benign secondaries (vendor entries).
        if(i < 2 + name_entries ? type != xent::kName : type < 0xE0) {
            return FR_INT_ERR;
        }
    }
    if(exfat_set_checksum(set) != ld16(set + xent::kSetChecksum)) {
        return FR_INT_ERR;
    }
    return FR_OK;
}

FRESULT exfat_interrupted_set(const DIR* dp, UINT* in_use) {
    *in_use = 0;
    DIR d = *dp;
    FF_TRY(dir_load(&d));
    const UINT nent = set_entries(d.dir);
    const BYTE attr = d.dir[xent::kAttributes];
    if(d.dir[0] != xent::kFile || nent < 3 || nent > xent::kMaxSetEntries) {
        return FR_OK;
    }
    for(UINT i = 1; i < nent; ++i) {
        const FRESULT res = dir_next(&d, false);
        if(res == FR_NO_FILE) {
            return FR_OK; // runs past the directory: damage, not an interruption
        }
        FF_TRY(res);
        FF_TRY(dir_load(&d));
        const BYTE type = d.dir[0];
        if(!(type & xent::kInUse)) {
            *in_use = i;
            return FR_OK;
        }
        if(type != (i == 1 ? xent::kStream : xent::kName) ||
            (i == 1 && exfat_check_stream(d.obj.fs, attr, nent - 1, d.dir) != FR_OK)) {
            return FR_OK;
        }
    }
    return FR_OK;
}

FRESULT exfat_release_entries(const DIR* dp, UINT count) {
    // Last entry first: a cut in between still leaves an interrupted set.
    for(UINT i = count; i-- > 0;) {
        DIR d = *dp;
        for(UINT k = 0; k < i; ++k) {
            FF_TRY(dir_next(&d, false));
        }
        FF_TRY(dir_load(&d));
        d.dir[0] &= static_cast<BYTE>(~xent::kInUse);
        d.obj.fs->wflag = 1;
    }
    return FR_OK;
}

FRESULT exfat_check_stream(const FATFS* fs, BYTE attr, UINT secondaries, const BYTE* stream) {
    const UINT name_len = stream[xent::kNameLength];
    const UINT name_entries = (name_len + xent::kCharsPerEntry - 1) / xent::kCharsPerEntry;
    if(stream[0] != xent::kStream || name_len == 0 || secondaries < 1 + name_entries ||
        secondaries >= xent::kMaxSetEntries) {
        return FR_INT_ERR;
    }
    const DWORD first = ld32(stream + xent::kFirstCluster);
    const QWORD size = ld64(stream + xent::kDataLength);
    const QWORD valid = ld64(stream + xent::kValidDataLength);
    if(valid > size) {
        return FR_INT_ERR;
    }
    if(size != 0) {
        const DWORD nclst = clusters_for(fs, size);
        if(!cluster_valid(fs, first) || nclst > fs->n_fatent - 2 ||
            ((stream[xent::kFlags] & xent::kNoFatChain) && nclst > fs->n_fatent - first)) {
            return FR_INT_ERR;
        }
    }
    if((attr & AM_DIR) && (size == 0 || size > kMaxExfatDirBytes || size % cluster_bytes(fs) != 0)) {
        return FR_INT_ERR;
    }
    return FR_OK;
}

FRESULT exfat_store_set(DIR* dp, const BYTE* set) {
    const UINT nent = set_entries(set);
    FF_TRY(dir_seek(dp, dp->blk_ofs));
    for(UINT i = 0; i < nent; ++i) {
        FF_TRY(dir_load(dp));
        std::memcpy(dp->dir, set + i * kEntrySize, kEntrySize);
        dp->obj.fs->wflag = 1;
        if(i + 1 < nent) {
            FF_TRY(dir_next(dp, false));
        }
    }
    return FR_OK;
}

void exfat_build_set(BYTE* set, const WCHAR* name, BYTE attr, DWORD sclust, DWORD bytes, DWORD now) {
    const UINT len = name_length(name);
    const UINT name_entries = (len + xent::kCharsPerEntry - 1) / xent::kCharsPerEntry;
    const UINT nent = 2 + name_entries;
    std::memset(set, 0, nent * kEntrySize);
    set[0] = xent::kFile;
    set[xent::kSecondaryCount] = static_cast<BYTE>(nent - 1);
    st16(set + xent::kAttributes, attr);
    st32(set + xent::kCreateTs, now);
    st32(set + xent::kModifyTs, now);
    st32(set + xent::kAccessTs, now);
    BYTE* stream = set + kEntrySize;
    stream[0] = xent::kStream;
    stream[xent::kFlags] = static_cast<BYTE>(xent::kAllocPossible | (sclust != 0 ? xent::kNoFatChain : 0));
    stream[xent::kNameLength] = static_cast<BYTE>(len);
    st16(stream + xent::kNameHash, exfat_name_hash(name, len));
    st64(stream + xent::kValidDataLength, bytes);
    st32(stream + xent::kFirstCluster, sclust);
    st64(stream + xent::kDataLength, bytes);
    for(UINT i = 0; i < len; ++i) {
        BYTE* ent = set + (2 + i / xent::kCharsPerEntry) * kEntrySize;
        ent[0] = xent::kName;
        st16(ent + xent::kNameChars + (i % xent::kCharsPerEntry) * 2, name[i]);
    }
    st16(set + xent::kSetChecksum, exfat_set_checksum(set));
}

bool exfat_set_name_equal(const BYTE* set, const WCHAR* name) {
    const UINT len = set[kEntrySize + xent::kNameLength];
    if(len != name_length(name)) {
        return false;
    }
    for(UINT i = 0; i < len; ++i) {
        const BYTE* ent = set + (2 + i / xent::kCharsPerEntry) * kEntrySize;
        if(!name_equal_ci(ld16(ent + xent::kNameChars + (i % xent::kCharsPerEntry) * 2), name[i])) {
            return false;
        }
    }
    return true;
}

void exfat_set_object(const DIR* dp, const BYTE* set, FFOBJID* obj) {
    const BYTE* stream = set + kEntrySize;
    FFOBJID o{};
    o.fs = dp->obj.fs;
    o.id = dp->obj.id;
    o.attr = static_cast<BYTE>(set[xent::kAttributes] & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC));
    o.stat = (stream[xent::kFlags] & xent::kNoFatChain) ? kObjContiguous : 0;
    o.objsize = ld64(stream + xent::kDataLength);
    o.valid_size = ld64(stream + xent::kValidDataLength);
    o.sclust = o.objsize != 0 ? ld32(stream + xent::kFirstCluster) : 0;
    o.c_scl = dp->obj.sclust;
    o.c_size = static_cast<DWORD>(dp->obj.objsize);
    o.c_stat = dp->obj.stat;
    o.c_ofs = dp->blk_ofs;
    *obj = o;
}

FRESULT exfat_locate_set(DIR* dp, const FFOBJID* obj, BYTE* set) {
    *dp = DIR{};
    dp->obj.fs = obj->fs;
    dp->obj.id = obj->id;
    dp->obj.sclust = obj->c_scl;
    dp->obj.objsize = obj->c_size;
    dp->obj.stat = obj->c_stat;
    dp->obj.attr = AM_DIR;
    FF_TRY(dir_seek(dp, obj->c_ofs));
    return exfat_load_set(dp, set);
}

FRESULT exfat_update_dir_size(const FFOBJID* dir) {
    if(dir->c_scl == 0) {
        return FR_OK; // the root directory's size is its chain; nothing records it
    }
    DIR parent;
    BYTE set[xent::kMaxSetEntries * kEntrySize];
    FF_TRY(exfat_locate_set(&parent, dir, set));
    BYTE* stream = set + kEntrySize;
    stream[xent::kFlags] =
        static_cast<BYTE>(xent::kAllocPossible | (dir->stat == kObjContiguous ? xent::kNoFatChain : 0));
    st32(stream + xent::kFirstCluster, dir->sclust);
    st64(stream + xent::kDataLength, dir->objsize);
    st64(stream + xent::kValidDataLength, dir->objsize);
    st16(set + xent::kSetChecksum, exfat_set_checksum(set));
    return exfat_store_set(&parent, set);
}

} // namespace fatfs
