// Lookup cache of one folder: keys of the names its entries answer to and the
// first free entry, so that creating many files in one folder does not read the
// whole folder for every lookup and every allocation.
//
// The cache may only err on the safe side: a key too many (a removed name, a
// hash collision) makes a lookup scan the folder as without the cache, and
// `first_free` only ever names an entry at or before the first free one. It is
// filled by one scan after a lookup in the folder missed, kept up to date by
// the entries this library creates and removes there, and dropped when
// anything else may have changed the folder: another mount, a label change, a
// folder removed (its clusters may come back as another folder), a failed
// write, a full key table (then it still gives the first free entry).

#include "ff_internal.h"

namespace fatfs {
namespace {

constexpr UINT kSlots = FF_DIR_CACHE_SLOTS;
constexpr UINT kMaxKeys = kSlots / 2;
constexpr DWORD kNoBlock = 0xFFFFFFFF;
static_assert((kSlots & (kSlots - 1)) == 0, "the slot count is a power of two");

DWORD mix(DWORD x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

DWORD nonzero(DWORD key) {
    return key == 0 ? 1 : key;
}

// The 11 bytes of a short name, compared byte for byte by lookups.
DWORD key_short(const BYTE* sfn) {
    DWORD h = 0x811C9DC5u;
    for(UINT i = 0; i < 11; ++i) {
        h = (h ^ sfn[i]) * 0x01000193u;
    }
    return nonzero(mix(h));
}

// A long name (FAT or exFAT), compared without regard to case: the sum of one term per
// character (its position and upper-case form) and one for the length, so the
// entries of a name can add their parts in any order.
DWORD long_term(UINT pos, WCHAR c) {
    return mix((static_cast<DWORD>(pos) << 16) ^ ff_wtoupper(c) ^ 0x9E3779B9u);
}
DWORD long_end(UINT len) {
    return mix(static_cast<DWORD>(len) * 0x85EBCA6Bu + 0x27D4EB2Fu);
}

DWORD key_long(const WCHAR* lfn) {
    const UINT len = name_length(lfn);
    DWORD sum = long_end(len);
    for(UINT i = 0; i < len; ++i) {
        sum += long_term(i, lfn[i]);
    }
    return nonzero(sum);
}

UINT slot_of(DWORD key) {
    return static_cast<UINT>(mix(key ^ 0x5BD1E995u)) & (kSlots - 1);
}

bool has_key(const FFDIRCACHE* c, DWORD key) {
    for(UINT i = slot_of(key);; i = (i + 1) & (kSlots - 1)) {
        if(c->keys[i] == key) {
            return true;
        }
        if(c->keys[i] == 0) {
            return false;
        }
    }
}

void add_key(FFDIRCACHE* c, DWORD key) {
    if(!c->complete) {
        return;
    }
    if(c->count >= kMaxKeys) {
        c->complete = 0; // full: only the first free entry is still known
        return;
    }
    UINT i = slot_of(key);
    while(c->keys[i] != 0) {
        if(c->keys[i] == key) {
            return;
        }
        i = (i + 1) & (kSlots - 1);
    }
    c->keys[i] = key;
    ++c->count;
}

bool is_exfat(const DIR* dp) {
    return dp->obj.fs->fs_type == FS_EXFAT;
}

// Scans a FAT folder as dir_find does, adding the key of every short name and
// of every long name a lookup could match; notes the first free entry.
FRESULT scan_fat(DIR* dp, FFDIRCACHE* c) {
    FF_TRY(dir_seek(dp, 0));
    BYTE ord = 0xFF;
    BYTE sum = 0;
    bool usable = false; // the long-name block so far can match some name
    DWORD key = 0;
    for(;;) {
        FF_TRY(dir_load(dp));
        const BYTE* e = dp->dir;
        const BYTE ch = e[0];
        if((ch == 0 || ch == dirent::kDeleted) && c->first_free == kNoBlock) {
            c->first_free = dp->dptr;
        }
        if(ch == 0) {
            return FR_OK;
        }
        const BYTE a = e[dirent::kAttr] & dirent::kAttrMask;
        if(ch == dirent::kDeleted || (a != dirent::kAttrLfn && (a & dirent::kAttrVolume))) {
            ord = 0xFF;
        } else if(a == dirent::kAttrLfn) {
            BYTE n = ch;
            const bool last = n & lfnent::kLast;
            if(last) {
                n &= static_cast<BYTE>(~lfnent::kLast);
                ord = n;
                sum = e[lfnent::kChksum];
                usable = true;
                key = 0;
            }
            if(n == ord && ord != 0 && sum == e[lfnent::kChksum]) {
                // What lfn_compare accepts: a cluster field of 0, characters up to the
                // name's length without a 0, a 0 right after it in the last entry.
                usable = usable && ld16(e + lfnent::kFstClusLo) == 0 && n <= 20;
                const UINT start = (n - 1u) * lfnent::kCharsPerEntry;
                static const BYTE kOffsets[lfnent::kCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                UINT k = 0;
                for(; k < lfnent::kCharsPerEntry && usable; ++k) {
                    const WCHAR w = ld16(e + kOffsets[k]);
                    if(w == 0) {
                        break;
                    }
                    key += long_term(start + k, w);
                }
                if(last) {
                    usable = usable && k > 0;
                    key += long_end(start + k);
                } else {
                    usable = usable && k == lfnent::kCharsPerEntry;
                }
                --ord;
            } else {
                ord = 0xFF;
            }
        } else {
            add_key(c, key_short(e));
            if(ord == 0 && sum == sfn_checksum(e) && usable) {
                add_key(c, nonzero(key));
            }
            ord = 0xFF;
        }
        const FRESULT res = dir_next(dp, false);
        if(res == FR_NO_FILE) {
            if(c->first_free == kNoBlock) {
                c->first_free = dp->dptr + kEntrySize;
            }
            return FR_OK;
        }
        FF_TRY(res);
    }
}

// Scans an exFAT folder as dir_find does, adding the key of every set's name
// (read from its name entries, as exfat_set_name_equal reads it; the hash the
// stream entry records is too weak to tell similar names apart); notes the
// first entry not in use. An interrupted set counts as free, as for lookups.
FRESULT scan_exfat(DIR* dp, FFDIRCACHE* c) {
    FF_TRY(dir_seek(dp, 0));
    for(;;) {
        FF_TRY(dir_load(dp));
        BYTE t = dp->dir[0];
        if(!(t & xent::kInUse) && c->first_free == kNoBlock) {
            c->first_free = dp->dptr;
        }
        if(t == xent::kEnd) {
            return FR_OK;
        }
        UINT torn = 0;
        if(t == xent::kFile) {
            FF_TRY(exfat_interrupted_set(dp, &torn));
            FF_TRY(dir_load(dp));
            if(torn != 0 && c->first_free == kNoBlock) {
                c->first_free = dp->dptr; // free space, as the allocation sees it
            }
        }
        if(t == xent::kFile && torn == 0) {
            const UINT secondaries = dp->dir[xent::kSecondaryCount];
            const BYTE attr = dp->dir[xent::kAttributes];
            FF_TRY(dir_next(dp, false));
            FF_TRY(dir_load(dp));
            FF_TRY(exfat_check_stream(dp->obj.fs, attr, secondaries, dp->dir));
            const UINT len = dp->dir[xent::kNameLength];
            DWORD key = long_end(len);
            UINT named = 0; // characters of the name read so far
            for(UINT i = 0;; ++i) {
                t = dp->dir[0];
                if(!(t & xent::kInUse) && c->first_free == kNoBlock) {
                    c->first_free = dp->dptr;
                }
                // Secondary i (0: the stream) holds characters (i - 1) * 15 on.
                for(UINT k = 0; i >= 1 && k < xent::kCharsPerEntry && named < len; ++k, ++named) {
                    key += long_term(named, ld16(dp->dir + xent::kNameChars + k * 2));
                }
                if(i + 1 >= secondaries) {
                    break;
                }
                FF_TRY(dir_next(dp, false));
                FF_TRY(dir_load(dp));
            }
            if(named == len) {
                add_key(c, nonzero(key));
            } else {
                c->complete = 0; // a set too short for its name: let lookups judge it
            }
        }
        const FRESULT res = dir_next(dp, false);
        if(res == FR_NO_FILE) {
            if(c->first_free == kNoBlock) {
                c->first_free = static_cast<DWORD>(dp->obj.objsize);
            }
            return FR_OK;
        }
        FF_TRY(res);
    }
}

} // namespace

void dcache_drop(FATFS* fs) {
    fs->dcache.valid = 0;
}

FFDIRCACHE* dcache_of(const DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FFDIRCACHE* c = &fs->dcache;
    if(!c->valid || c->id != fs->id || fs->fs_type == 0 || c->sclust != dp->obj.sclust) {
        return nullptr;
    }
    return c;
}

void dcache_build(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FFDIRCACHE* c = &fs->dcache;
    c->valid = 0;
    c->complete = 1;
    c->count = 0;
    c->first_free = kNoBlock;
    std::memset(c->keys, 0, sizeof(c->keys));
    const FRESULT res = is_exfat(dp) ? scan_exfat(dp, c) : scan_fat(dp, c);
    if(res != FR_OK || c->first_free == kNoBlock) {
        return;
    }
    c->id = fs->id;
    c->sclust = dp->obj.sclust;
    c->valid = 1;
}

bool dcache_may_hold(const DIR* dp, const NameWork* nw) {
    const FFDIRCACHE* c = dcache_of(dp);
    if(c == nullptr || !c->complete) {
        return true;
    }
    if(has_key(c, key_long(nw->lfn))) {
        return true;
    }
    return !is_exfat(dp) && !(dp->fn[kNsFlag] & kNsLoss) && has_key(c, key_short(dp->fn));
}

bool dcache_may_hold_short(const DIR* dp) {
    const FFDIRCACHE* c = dcache_of(dp);
    return c == nullptr || !c->complete || has_key(c, key_short(dp->fn));
}

void dcache_added(DIR* dp, const NameWork* nw, bool long_entries) {
    FFDIRCACHE* c = dcache_of(dp);
    if(c == nullptr) {
        return;
    }
    if(is_exfat(dp)) {
        add_key(c, key_long(nw->lfn));
        return;
    }
    add_key(c, key_short(dp->fn));
    if(long_entries) {
        add_key(c, key_long(nw->lfn));
    }
}

DWORD dcache_alloc_start(const DIR* dp) {
    const FFDIRCACHE* c = dcache_of(dp);
    return c == nullptr ? 0 : c->first_free;
}

void dcache_allocated(const DIR* dp, DWORD first, UINT nent) {
    FFDIRCACHE* c = dcache_of(dp);
    if(c != nullptr && first == c->first_free) {
        c->first_free = first + nent * kEntrySize;
    }
}

void dcache_freed(const DIR* dp, DWORD first) {
    FFDIRCACHE* c = dcache_of(dp);
    if(c != nullptr && first < c->first_free) {
        c->first_free = first;
    }
}

} // namespace fatfs
