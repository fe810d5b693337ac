// Internal interface between the parts of the FAT/exFAT library.
//
// Layering, bottom up:
//   volume.cpp     volume table, bounded disk access, sector window, mount, sync
//   fat_chain.cpp  FAT entries, cluster chains, exFAT allocation bitmap
//   exfat_set.cpp  exFAT directory entry sets (checksum, hash, load, store)
//   directory.cpp  directory cursor, entry search/creation/removal, path walk
//   names.cpp      path segments, short names, long-name entries, entry info
//   file.cpp       f_open .. f_sync
//   dir_ops.cpp    f_opendir .. f_unlink, f_mkdir, f_stat
//   label.cpp      f_getlabel, f_setlabel
//   mkfs.cpp       f_mkfs, f_fdisk
//   codepage.cpp   code page 437 and Unicode upper case
//
// Every function returns FRESULT. Anything read from the card is checked where it
// is used: a cluster number, a chain, a size or an entry set that does not fit
// the volume gives FR_INT_ERR (or FR_NO_FILESYSTEM at mount), and every sector
// the library reads or writes is checked against the volume's bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diskio.h"
#include "ff.h"

namespace fatfs {

#define FF_TRY(expr)                                                                                                   \
    do {                                                                                                               \
        const FRESULT ff_try_res = (expr);                                                                             \
        if(ff_try_res != FR_OK) {                                                                                      \
            return ff_try_res;                                                                                         \
        }                                                                                                              \
    } while(0)

constexpr UINT kSectorSize = 512;
constexpr LBA_t kNoSector = 0xFFFFFFFF;
constexpr UINT kEntrySize = 32;

// ---- Little-endian fields ----
inline WORD ld16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD ld32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}
inline QWORD ld64(const BYTE* p) {
    return ld32(p) | (static_cast<QWORD>(ld32(p + 4)) << 32);
}
inline void st16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void st32(BYTE* p, DWORD v) {
    st16(p, static_cast<WORD>(v));
    st16(p + 2, static_cast<WORD>(v >> 16));
}
inline void st64(BYTE* p, QWORD v) {
    st32(p, static_cast<DWORD>(v));
    st32(p + 4, static_cast<DWORD>(v >> 32));
}

// ---- On-disk layout: FAT boot sector and directory entries ----
namespace bpb {
constexpr UINT kBytesPerSec = 11, kSecPerClus = 13, kRsvdSecCnt = 14, kNumFats = 16, kRootEntCnt = 17, kTotSec16 = 19,
               kMedia = 21, kFatSz16 = 22, kSecPerTrk = 24, kNumHeads = 26, kHiddSec = 28, kTotSec32 = 32;
constexpr UINT kDrvNum16 = 36, kBootSig16 = 38, kVolId16 = 39, kVolLab16 = 43, kFilSysType16 = 54;
constexpr UINT kFatSz32 = 36, kExtFlags32 = 40, kFsVer32 = 42, kRootClus32 = 44, kFsInfo32 = 48, kBkBootSec32 = 50,
               kDrvNum32 = 64, kBootSig32 = 66, kVolId32 = 67, kVolLab32 = 71, kFilSysType32 = 82;
constexpr UINT kSignature = 510;
} // namespace bpb

namespace fsinfo {
constexpr UINT kLeadSig = 0, kStrucSig = 484, kFreeCount = 488, kNxtFree = 492, kTrailSig = 508;
constexpr DWORD kLeadValue = 0x41615252, kStrucValue = 0x61417272, kTrailValue = 0xAA550000;
} // namespace fsinfo

namespace exbs { // exFAT boot sector
constexpr UINT kMustBeZero = 11, kPartitionOffset = 64, kVolumeLength = 72, kFatOffset = 80, kFatLength = 84,
               kClusterHeapOffset = 88, kClusterCount = 92, kRootCluster = 96, kSerial = 100, kRevision = 104,
               kVolumeFlags = 106, kBytesPerSectorShift = 108, kSectorsPerClusterShift = 109, kNumberOfFats = 110,
               kDriveSelect = 111, kPercentInUse = 112;
}

namespace dirent { // FAT short entry
constexpr UINT kName = 0, kAttr = 11, kNtRes = 12, kCrtTime10 = 13, kCrtTime = 14, kCrtDate = 16, kLstAccDate = 18,
               kFstClusHi = 20, kWrtTime = 22, kWrtDate = 24, kFstClusLo = 26, kFileSize = 28;
constexpr BYTE kDeleted = 0xE5;
constexpr BYTE kNtLowerBody = 0x08, kNtLowerExt = 0x10;
constexpr BYTE kAttrVolume = 0x08, kAttrLfn = 0x0F, kAttrMask = 0x3F;
} // namespace dirent

namespace lfnent { // FAT long-name entry
constexpr UINT kOrd = 0, kAttr = 11, kType = 12, kChksum = 13, kFstClusLo = 26;
constexpr BYTE kLast = 0x40;
constexpr UINT kCharsPerEntry = 13;
} // namespace lfnent

namespace xent { // exFAT directory entries
constexpr BYTE kEnd = 0x00, kBitmap = 0x81, kUpcase = 0x82, kLabel = 0x83, kFile = 0x85, kGuid = 0xA0, kStream = 0xC0,
               kName = 0xC1, kInUse = 0x80;
// File entry
constexpr UINT kSecondaryCount = 1, kSetChecksum = 2, kAttributes = 4, kCreateTs = 8, kModifyTs = 12, kAccessTs = 16,
               kCreate10ms = 20, kModify10ms = 21, kCreateUtc = 22, kModifyUtc = 23, kAccessUtc = 24;
// Stream extension entry
constexpr UINT kFlags = 1, kNameLength = 3, kNameHash = 4, kValidDataLength = 8, kFirstCluster = 20, kDataLength = 24;
constexpr BYTE kAllocPossible = 0x01, kNoFatChain = 0x02;
// File name entry
constexpr UINT kNameChars = 2, kCharsPerEntry = 15;
// Set limits: file + stream + 17 name entries carry 255 characters
constexpr UINT kMaxSetEntries = 19;
} // namespace xent

// exFAT object state: clusters contiguous, FAT chain not used
constexpr BYTE kObjContiguous = 2;

// Internal FIL.flag bits above FatFs's access flags
constexpr BYTE kFaSeekEnd = 0x20;
constexpr BYTE kFaModified = 0x40;
constexpr BYTE kFaDirty = 0x80;

// FAT directories hold at most 65,536 entries (2 MiB); exFAT ones 256 MiB
constexpr DWORD kMaxFatDirBytes = 0x200000;
constexpr DWORD kMaxExfatDirBytes = 0x10000000;

// ---- volume.cpp ----
FRESULT volume_mount(const TCHAR** path, FATFS** rfs, bool for_write);
FRESULT volume_check_object(const FFOBJID* obj, FATFS** rfs);
int volume_number(const TCHAR** path);
FATFS* volume_registered(int vol);
FRESULT volume_read(FATFS* fs, BYTE* buf, LBA_t sect, UINT count);
FRESULT volume_write(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count);
FRESULT window_flush(FATFS* fs);
FRESULT window_load(FATFS* fs, LBA_t sect);
FRESULT window_zero(FATFS* fs, LBA_t sect, UINT count);
FRESULT volume_sync(FATFS* fs);
inline DWORD cluster_bytes(const FATFS* fs) {
    return static_cast<DWORD>(fs->csize) * kSectorSize;
}
inline bool cluster_valid(const FATFS* fs, DWORD clst) {
    return clst >= 2 && clst < fs->n_fatent;
}
// First sector of a cluster; 0 when the number is not a cluster of this volume.
inline LBA_t cluster_sector(const FATFS* fs, DWORD clst) {
    return cluster_valid(fs, clst) ? fs->database + static_cast<LBA_t>(clst - 2) * fs->csize : 0;
}
DWORD clock_now();

// Brent's cycle detection along a cluster chain: constant memory, and any loop
// is noticed within a few turns of it, long before a walk's outer bound.
struct LoopGuard {
    DWORD mark = 0;
    DWORD span = 1;
    DWORD step = 0;
    // Records a step to `clst`; true when the walk has come round to a remembered cluster.
    bool revisits(DWORD clst) {
        if(clst == mark) {
            return true;
        }
        if(++step == span) {
            mark = clst;
            span <<= 1;
            step = 0;
        }
        return false;
    }
};

// ---- fat_chain.cpp ----
FRESULT fat_read(FATFS* fs, DWORD clst, DWORD* value);
FRESULT fat_write(FATFS* fs, DWORD clst, DWORD value);
void chainpos_drop(FATFS* fs); // forgets where the last chain walk ended
// ---- volume.cpp: sector copies ----
// Empties the copies and keeps them off until the next successful mount.
void scache_off(FATFS* fs);
// Loads `sect` into the window from the card itself, never from a copy.
FRESULT window_load_from_card(FATFS* fs, LBA_t sect);
// Clusters an object of this many bytes occupies.
DWORD clusters_for(const FATFS* fs, QWORD bytes);
// exFAT: a cluster of the volume's own structures (allocation bitmap, up-case
// table, first cluster of the root directory), which no file may own.
bool exfat_system_cluster(const FATFS* fs, DWORD clst);
// exFAT: whether the allocation bitmap marks `clst` as used.
FRESULT bitmap_is_used(FATFS* fs, DWORD clst, bool* used);
// Next cluster of an object's chain; *next = 0 at the end. A broken chain gives FR_INT_ERR.
FRESULT chain_next(const FFOBJID* obj, DWORD clst, DWORD* next);
// Cluster number `index` of an object (0 = first), walking from its start.
FRESULT chain_at(const FFOBJID* obj, DWORD index, DWORD* clst);
// Cluster after `clst` (0: the first), allocating one when the chain ends there.
// `owned` is the number of clusters the object already holds. *out = 0 when the volume is full.
FRESULT chain_stretch(FFOBJID* obj, DWORD clst, DWORD owned, DWORD* out);
// Frees `clst` and every later cluster of the object; `prev` (if not 0) becomes the last cluster.
// The object's size must still describe the chain being freed.
FRESULT chain_free(FFOBJID* obj, DWORD clst, DWORD prev);
FRESULT volume_count_free(FATFS* fs, DWORD* nfree);

// ---- names and lookups ----
struct NameWork {
    WCHAR lfn[FF_MAX_LFN + 1];                   // name being looked up, or read
    BYTE set[xent::kMaxSetEntries * kEntrySize]; // exFAT entry set of the current entry
};

// The long-name work area of one call: on the caller's stack (FF_USE_LFN 2) or
// from ff_memalloc (FF_USE_LFN 3).
class NameWorkHolder {
public:
#if FF_USE_LFN == 3
    NameWorkHolder() : nw_(static_cast<NameWork*>(ff_memalloc(sizeof(NameWork)))) {}
    ~NameWorkHolder() {
        if(nw_ != nullptr) {
            ff_memfree(nw_);
        }
    }
    NameWork* get() {
        return nw_;
    } // null: FR_NOT_ENOUGH_CORE

private:
    NameWork* nw_;
#else
    NameWork* get() {
        return &nw_;
    }

private:
    NameWork nw_;
#endif
};

// Status bits kept in DIR.fn[kNsFlag]
constexpr UINT kNsFlag = 11;
constexpr BYTE kNsLoss = 0x01;   // the short name is a lossy conversion: needs a numbered tail
constexpr BYTE kNsLfn = 0x02;    // long-name entries are needed
constexpr BYTE kNsLast = 0x04;   // last segment of the path
constexpr BYTE kNsBody = 0x08;   // short name body in lower case (NT flag)
constexpr BYTE kNsExt = 0x10;    // short name extension in lower case (NT flag)
constexpr BYTE kNsNoName = 0x80; // the path names the root directory itself

// ---- directory.cpp ----
void dir_open_root(DIR* dp, FATFS* fs);
FRESULT dir_root_size(DIR* dp);
FRESULT dir_seek(DIR* dp, DWORD ofs);
FRESULT dir_load(DIR* dp);
FRESULT dir_next(DIR* dp, bool stretch);
FRESULT dir_alloc(DIR* dp, UINT nent);
FRESULT dir_read(DIR* dp, NameWork* nw, bool volume_label);
FRESULT dir_find(DIR* dp, NameWork* nw);
FRESULT dir_register(DIR* dp, NameWork* nw, BYTE attr, DWORD sclust, DWORD dir_bytes);
FRESULT dir_remove(DIR* dp);
FRESULT dir_enter(DIR* dp, NameWork* nw);
FRESULT follow_path(DIR* dp, const TCHAR* path, NameWork* nw);
FRESULT dir_is_empty(DIR* sub, NameWork* nw, bool* empty);

// ---- dir_cache.cpp: the lookup cache of one folder ----
void dcache_drop(FATFS* fs);
// The cache when it describes dp's folder, else null.
FFDIRCACHE* dcache_of(const DIR* dp);
// Scans dp's folder into the cache (after a lookup there missed); on an error no cache is left.
void dcache_build(DIR* dp);
// False when no entry of dp's folder can answer to the looked-up name (nw->lfn, dp->fn).
bool dcache_may_hold(const DIR* dp, const NameWork* nw);
// False when no entry of dp's folder has the short name dp->fn.
bool dcache_may_hold_short(const DIR* dp);
// After entries for nw->lfn / dp->fn were created in dp's folder.
void dcache_added(DIR* dp, const NameWork* nw, bool long_entries);
// Where an entry search may start (0: the beginning), and the search's result.
DWORD dcache_alloc_start(const DIR* dp);
void dcache_allocated(const DIR* dp, DWORD first, UINT nent);
// After entries from byte offset `first` on were freed in dp's folder.
void dcache_freed(const DIR* dp, DWORD first);
// ---- names.cpp ----
FRESULT name_parse(DIR* dp, NameWork* nw, const TCHAR** path);
UINT name_length(const WCHAR* lfn);
bool name_equal_ci(WCHAR a, WCHAR b);
BYTE sfn_checksum(const BYTE* sfn);
FRESULT sfn_make_unique(DIR* dp, NameWork* nw);
bool lfn_compare(const WCHAR* lfn, const BYTE* ent);
bool lfn_collect(WCHAR* lfn, const BYTE* ent);
void lfn_store(const WCHAR* lfn, BYTE* ent, BYTE ord, BYTE sum);
void entry_info(const DIR* dp, const NameWork* nw, FILINFO* fno);

// ---- exfat_set.cpp ----
WORD exfat_set_checksum(const BYTE* set);
WORD exfat_name_hash(const WCHAR* name, UINT len);
FRESULT exfat_load_set(DIR* dp, BYTE* set);
// Whether the set whose File entry is at dp was cut short while being written:
// its entries in the right order (Stream, then Name entries) up to an entry not
// in use, before the count the File entry claims. *in_use is the number of its
// entries still marked in use, 0 when the set is not an interrupted one. dp
// does not move, but dp->dir must be loaded again.
FRESULT exfat_interrupted_set(const DIR* dp, UINT* in_use);
// Marks `count` entries from dp's on as not in use (writable volumes only).
FRESULT exfat_release_entries(const DIR* dp, UINT count);
// Checks what the File and Stream Extension entries say, without the rest of the set.
FRESULT exfat_check_stream(const FATFS* fs, BYTE attr, UINT secondaries, const BYTE* stream);
FRESULT exfat_store_set(DIR* dp, const BYTE* set);
void exfat_build_set(BYTE* set, const WCHAR* name, BYTE attr, DWORD sclust, DWORD bytes, DWORD now);
bool exfat_set_name_equal(const BYTE* set, const WCHAR* name);
void exfat_set_object(const DIR* dp, const BYTE* set, FFOBJID* obj);
FRESULT exfat_locate_set(DIR* dp, const FFOBJID* obj, BYTE* set);
FRESULT exfat_update_dir_size(const FFOBJID* dir);

} // namespace fatfs
