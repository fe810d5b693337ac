// Formatting (f_mkfs) and partitioning (f_fdisk).
//
// mkfs writes only inside the volume it makes (plus sector 0 when it updates
// or creates the partition table); every write goes through Target, which
// checks the bounds. Layouts follow the Microsoft FAT and exFAT
// file system standards: cluster sizes from their recommendation tables, the data
// area aligned to the card's erase block, one FAT unless two are asked for.

#include "ff_internal.h"

namespace fatfs {
namespace {

constexpr LBA_t kMinVolume = 128;       // sectors
constexpr LBA_t kMinExfatVolume = 4096; // sectors (2 MiB)
constexpr DWORD kMaxAlign = 32768;      // sectors

struct Target {
    BYTE pdrv;
    LBA_t base;
    LBA_t size;
    BYTE* buf;
    UINT buf_sectors;

    FRESULT write(const BYTE* data, LBA_t rel, UINT count) const {
        if(rel >= size || count > size - rel) {
            return FR_INT_ERR;
        }
        return disk_write(pdrv, data, base + rel, count) == RES_OK ? FR_OK : FR_DISK_ERR;
    }

    FRESULT zero(LBA_t rel, LBA_t count) const {
        std::memset(buf, 0, static_cast<size_t>(buf_sectors) * kSectorSize);
        while(count > 0) {
            const UINT n = count < buf_sectors ? static_cast<UINT>(count) : buf_sectors;
            FF_TRY(write(buf, rel, n));
            rel += n;
            count -= n;
        }
        return FR_OK;
    }
};

LBA_t align_up(LBA_t v, DWORD align) {
    const QWORD r = (static_cast<QWORD>(v) + align - 1) / align * align;
    return r > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<LBA_t>(r);
}

DWORD erase_block(BYTE pdrv) {
    DWORD n = 1;
    if(disk_ioctl(pdrv, GET_BLOCK_SIZE, &n) != RES_OK || n == 0 || n > kMaxAlign || (n & (n - 1)) != 0) {
        n = 1;
    }
    return n;
}

void put_chs(BYTE* p, LBA_t lba) {
    // Geometry 255 heads x 63 sectors; past the CHS range the maximum is stored.
    DWORD c = lba / (255 * 63);
    DWORD h = (lba / 63) % 255;
    DWORD s = lba % 63 + 1;
    if(c > 1023) {
        c = 1023;
        h = 254;
        s = 63;
    }
    p[0] = static_cast<BYTE>(h);
    p[1] = static_cast<BYTE>(s | ((c >> 2) & 0xC0));
    p[2] = static_cast<BYTE>(c);
}

void put_partition(BYTE* mbr, UINT index, BYTE type, LBA_t start, LBA_t size) {
    BYTE* pte = mbr + 446 + index * 16;
    std::memset(pte, 0, 16);
    pte[0] = 0x00;
    put_chs(pte + 1, start);
    pte[4] = type;
    put_chs(pte + 5, start + size - 1);
    st32(pte + 8, start);
    st32(pte + 12, size);
}

// ---- FAT12/16/32 ----

struct FatPlan {
    BYTE type;
    DWORD spc;
    DWORD n_rsv;
    DWORD fat_secs;
    DWORD root_secs;
    DWORD n_clst;
};

bool plan_fat(bool fat32, LBA_t b_vol, LBA_t sz_vol, DWORD spc, UINT n_fat, UINT n_root, DWORD align, FatPlan* out) {
    FatPlan p{};
    p.spc = spc;
    p.n_rsv = fat32 ? 32 : 1;
    p.root_secs = fat32 ? 0 : n_root * kEntrySize / kSectorSize;
    // Size the FAT for the most clusters the volume could have; the final count is no larger.
    const QWORD upper = sz_vol / spc + 2;
    const QWORD fat_bytes = fat32 ? upper * 4 : upper > 4086 ? upper * 2 : (upper * 3 + 1) / 2;
    p.fat_secs = static_cast<DWORD>((fat_bytes + kSectorSize - 1) / kSectorSize);
    QWORD meta = p.n_rsv + static_cast<QWORD>(n_fat) * p.fat_secs + p.root_secs;
    const DWORD pad = static_cast<DWORD>((align - (b_vol + meta) % align) % align);
    p.n_rsv += pad; // the data area starts on an erase block
    meta += pad;
    if(meta >= sz_vol || p.n_rsv > 0xFFFF) {
        return false;
    }
    const QWORD n = (sz_vol - meta) / spc;
    if(fat32) {
        if(n < 65525 || n > 0x0FFFFFF5) {
            return false;
        }
        p.type = FS_FAT32;
    } else if(n == 0 || n > 65524) {
        return false;
    } else {
        p.type = n < 4085 ? FS_FAT12 : FS_FAT16;
    }
    p.n_clst = static_cast<DWORD>(n);
    *out = p;
    return true;
}

DWORD default_fat16_spc(LBA_t sz) {
    static const struct {
        LBA_t upto;
        DWORD spc;
    } kTable[] = {{32680, 2}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {4194304, 64}};
    for(const auto& row : kTable) {
        if(sz <= row.upto) {
            return row.spc;
        }
    }
    return 128;
}

DWORD default_fat32_spc(LBA_t sz) {
    if(sz <= 532480) {
        return 1;
    }
    if(sz <= 16777216) {
        return 8;
    }
    if(sz <= 33554432) {
        return 16;
    }
    return sz <= 67108864 ? 32 : 64;
}

bool choose_fat(
    BYTE allowed, LBA_t b_vol, LBA_t sz_vol, DWORD au, UINT n_fat, UINT n_root, DWORD align, FatPlan* plan) {
    const bool fat32_first = (allowed & FM_FAT32) && (!(allowed & FM_FAT) || sz_vol > 0x100000);
    for(int attempt = 0; attempt < 2; ++attempt) {
        const bool fat32 = (attempt == 0) == fat32_first;
        if(!(allowed & (fat32 ? FM_FAT32 : FM_FAT))) {
            continue;
        }
        if(au != 0) {
            if(plan_fat(fat32, b_vol, sz_vol, au, n_fat, n_root, align, plan)) {
                return true;
            }
            continue;
        }
        if(fat32) {
            // Too few clusters for FAT32: smaller clusters.
            for(DWORD spc = default_fat32_spc(sz_vol); spc >= 1; spc /= 2) {
                if(plan_fat(true, b_vol, sz_vol, spc, n_fat, n_root, align, plan)) {
                    return true;
                }
            }
        } else {
            // Too many clusters for FAT16: larger clusters.
            for(DWORD spc = default_fat16_spc(sz_vol); spc <= 128; spc *= 2) {
                if(plan_fat(false, b_vol, sz_vol, spc, n_fat, n_root, align, plan)) {
                    return true;
                }
            }
        }
    }
    return false;
}

FRESULT write_fat_volume(const Target& t, const FatPlan& p, UINT n_fat, UINT n_root, DWORD serial) {
    const bool fat32 = p.type == FS_FAT32;
    const LBA_t meta = p.n_rsv + static_cast<LBA_t>(n_fat) * p.fat_secs + p.root_secs;
    // Reserved area, FATs, root directory (FAT32: its first cluster) start out empty.
    FF_TRY(t.zero(0, meta + (fat32 ? p.spc : 0)));
    BYTE* b = t.buf;
    std::memset(b, 0, kSectorSize);
    b[0] = 0xEB;
    b[1] = fat32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "MSDOS5.0", 8);
    st16(b + bpb::kBytesPerSec, kSectorSize);
    b[bpb::kSecPerClus] = static_cast<BYTE>(p.spc);
    st16(b + bpb::kRsvdSecCnt, static_cast<WORD>(p.n_rsv));
    b[bpb::kNumFats] = static_cast<BYTE>(n_fat);
    st16(b + bpb::kRootEntCnt, static_cast<WORD>(fat32 ? 0 : n_root));
    if(!fat32 && t.size < 0x10000) {
        st16(b + bpb::kTotSec16, static_cast<WORD>(t.size));
    } else {
        st32(b + bpb::kTotSec32, t.size);
    }
    b[bpb::kMedia] = 0xF8;
    st16(b + bpb::kSecPerTrk, 63);
    st16(b + bpb::kNumHeads, 255);
    st32(b + bpb::kHiddSec, t.base);
    if(fat32) {
        st32(b + bpb::kFatSz32, p.fat_secs);
        st32(b + bpb::kRootClus32, 2);
        st16(b + bpb::kFsInfo32, 1);
        st16(b + bpb::kBkBootSec32, 6);
        b[bpb::kDrvNum32] = 0x80;
        b[bpb::kBootSig32] = 0x29;
        st32(b + bpb::kVolId32, serial);
        std::memcpy(b + bpb::kVolLab32, "NO NAME    ", 11);
        std::memcpy(b + bpb::kFilSysType32, "FAT32   ", 8);
        b[90] = 0xEB; // boot code: stop here
        b[91] = 0xFE;
    } else {
        st16(b + bpb::kFatSz16, static_cast<WORD>(p.fat_secs));
        b[bpb::kDrvNum16] = 0x80;
        b[bpb::kBootSig16] = 0x29;
        st32(b + bpb::kVolId16, serial);
        std::memcpy(b + bpb::kVolLab16, "NO NAME    ", 11);
        std::memcpy(b + bpb::kFilSysType16, p.type == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
        b[62] = 0xEB;
        b[63] = 0xFE;
    }
    st16(b + bpb::kSignature, 0xAA55);
    FF_TRY(t.write(b, 0, 1));
    if(fat32) {
        FF_TRY(t.write(b, 6, 1)); // backup boot sector
        std::memset(b, 0, kSectorSize);
        st32(b + fsinfo::kLeadSig, fsinfo::kLeadValue);
        st32(b + fsinfo::kStrucSig, fsinfo::kStrucValue);
        st32(b + fsinfo::kFreeCount, p.n_clst - 1);
        st32(b + fsinfo::kNxtFree, 2);
        st32(b + fsinfo::kTrailSig, fsinfo::kTrailValue);
        FF_TRY(t.write(b, 1, 1));
        FF_TRY(t.write(b, 7, 1));
        std::memset(b, 0, kSectorSize);
        st16(b + bpb::kSignature, 0xAA55); // third sector of the boot record
        FF_TRY(t.write(b, 2, 1));
        FF_TRY(t.write(b, 8, 1));
    }
    std::memset(b, 0, kSectorSize);
    if(p.type == FS_FAT12) {
        b[0] = 0xF8;
        b[1] = 0xFF;
        b[2] = 0xFF;
    } else if(p.type == FS_FAT16) {
        st32(b, 0xFFFFFFF8);
    } else {
        st32(b + 0, 0x0FFFFFF8);
        st32(b + 4, 0x0FFFFFFF);
        st32(b + 8, 0x0FFFFFFF); // root directory cluster
    }
    for(UINT i = 0; i < n_fat; ++i) {
        FF_TRY(t.write(b, p.n_rsv + static_cast<LBA_t>(i) * p.fat_secs, 1));
    }
    return FR_OK;
}

// ---- exFAT ----

DWORD default_exfat_spc(LBA_t sz) {
    if(sz <= 524288) {
        return 8; // up to 256 MiB: 4 KiB clusters
    }
    return sz <= 67108864 ? 64 : 256; // up to 32 GiB: 32 KiB, above: 128 KiB
}

// The compressed up-case table: mappings in character order, with runs of
// characters that map to themselves written as 0xFFFF and a count.
class UpcaseStream {
public:
    bool next(WORD* v) {
        if(pending_) {
            *v = pending_value_;
            pending_ = false;
            return true;
        }
        if(ch_ > 0xFFFF) {
            return false;
        }
        const DWORD up = map(ch_);
        if(up != ch_) {
            *v = static_cast<WORD>(up);
            ++ch_;
            return true;
        }
        DWORD run = 1;
        while(ch_ + run <= 0xFFFF && run < 0xFFFF && map(ch_ + run) == ch_ + run) {
            ++run;
        }
        if(run >= 2 || ch_ == 0xFFFF) {
            *v = 0xFFFF;
            pending_value_ = static_cast<WORD>(run);
            pending_ = true;
            ch_ += run;
            return true;
        }
        *v = static_cast<WORD>(ch_);
        ++ch_;
        return true;
    }

private:
    static DWORD map(DWORD ch) { return ch >= 0xD800 && ch <= 0xDFFF ? ch : ff_wtoupper(ch); }

    DWORD ch_ = 0;
    bool pending_ = false;
    WORD pending_value_ = 0;
};

DWORD checksum32_add(DWORD sum, BYTE b) {
    return ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b;
}

void upcase_measure(DWORD* bytes, DWORD* sum) {
    UpcaseStream s;
    WORD v;
    *bytes = 0;
    *sum = 0;
    while(s.next(&v)) {
        *sum = checksum32_add(*sum, static_cast<BYTE>(v));
        *sum = checksum32_add(*sum, static_cast<BYTE>(v >> 8));
        *bytes += 2;
    }
}

FRESULT write_exfat_volume(const Target& t, DWORD spc, DWORD align, DWORD serial) {
    const LBA_t b_vol = t.base;
    const LBA_t sz_vol = t.size;
    const DWORD bcs = spc * kSectorSize;
    const LBA_t fat_start = align_up(b_vol + 32, align);
    const QWORD upper = sz_vol / spc + 2;
    const DWORD fat_secs = static_cast<DWORD>((upper * 4 + kSectorSize - 1) / kSectorSize);
    const LBA_t heap_start = align_up(fat_start + fat_secs, align);
    if(fat_start < b_vol || heap_start - b_vol >= sz_vol) {
        return FR_MKFS_ABORTED;
    }
    const DWORD fat_offset = fat_start - b_vol;
    const DWORD heap_offset = heap_start - b_vol;
    const DWORD n_clst = (sz_vol - heap_offset) / spc;
    const DWORD bitmap_bytes = (n_clst + 7) / 8;
    const DWORD nb = (bitmap_bytes + bcs - 1) / bcs;
    DWORD upcase_bytes;
    DWORD upcase_sum;
    upcase_measure(&upcase_bytes, &upcase_sum);
    const DWORD nu = (upcase_bytes + bcs - 1) / bcs;
    const DWORD used = nb + nu + 1; // bitmap, up-case table, root directory
    if(n_clst == 0 || n_clst > 0xFFFFFFF5 || n_clst <= used) {
        return FR_MKFS_ABORTED;
    }
    const DWORD c_bitmap = 2;
    const DWORD c_upcase = c_bitmap + nb;
    const DWORD c_root = c_upcase + nu;
    BYTE* b = t.buf;

    FF_TRY(t.zero(0, heap_offset)); // boot regions and FAT

    // FAT: media and reserved entries, then one chain each for bitmap, up-case table and root.
    const DWORD last_special = c_root;
    for(DWORD c = 0; c <= last_special;) {
        std::memset(b, 0, kSectorSize);
        const DWORD first = c;
        for(; c <= last_special && c < first + kSectorSize / 4; ++c) {
            DWORD v;
            if(c == 0) {
                v = 0xFFFFFFF8;
            } else if(c == 1) {
                v = 0xFFFFFFFF;
            } else if(c == c_upcase - 1 || c == c_root - 1 || c == c_root) {
                v = 0xFFFFFFFF; // last cluster of its object
            } else {
                v = c + 1;
            }
            st32(b + (c - first) * 4, v);
        }
        FF_TRY(t.write(b, fat_offset + first / (kSectorSize / 4), 1));
    }

    // Allocation bitmap: the clusters used above are taken.
    for(DWORD s = 0; s < nb * spc; ++s) {
        std::memset(b, 0, kSectorSize);
        for(DWORD i = 0; i < kSectorSize * 8; ++i) {
            const DWORD bit = s * kSectorSize * 8 + i;
            if(bit < used) {
                b[i / 8] = static_cast<BYTE>(b[i / 8] | (1u << (i % 8)));
            }
        }
        FF_TRY(t.write(b, heap_offset + (c_bitmap - 2) * spc + s, 1));
    }

    // Up-case table.
    {
        UpcaseStream stream;
        for(DWORD s = 0; s < nu * spc; ++s) {
            std::memset(b, 0, kSectorSize);
            WORD v;
            for(UINT i = 0; i < kSectorSize / 2 && stream.next(&v); ++i) {
                st16(b + i * 2, v);
            }
            FF_TRY(t.write(b, heap_offset + (c_upcase - 2) * spc + s, 1));
        }
    }

    // Root directory: an empty label entry, the bitmap and the up-case table.
    FF_TRY(t.zero(heap_offset + (c_root - 2) * spc, spc));
    std::memset(b, 0, kSectorSize);
    b[0] = xent::kLabel;
    b[32] = xent::kBitmap;
    st32(b + 32 + xent::kFirstCluster, c_bitmap);
    st64(b + 32 + xent::kDataLength, bitmap_bytes);
    b[64] = xent::kUpcase;
    st32(b + 64 + 4, upcase_sum);
    st32(b + 64 + xent::kFirstCluster, c_upcase);
    st64(b + 64 + xent::kDataLength, upcase_bytes);
    FF_TRY(t.write(b, heap_offset + (c_root - 2) * spc, 1));

    // Main and backup boot regions (sectors 0-11 and 12-23), each with its checksum sector.
    for(UINT copy = 0; copy < 2; ++copy) {
        DWORD sum = 0;
        for(UINT s = 0; s < 11; ++s) {
            std::memset(b, 0, kSectorSize);
            if(s == 0) {
                b[0] = 0xEB;
                b[1] = 0x76;
                b[2] = 0x90;
                std::memcpy(b + 3, "EXFAT   ", 8);
                st64(b + exbs::kPartitionOffset, b_vol);
                st64(b + exbs::kVolumeLength, sz_vol);
                st32(b + exbs::kFatOffset, fat_offset);
                st32(b + exbs::kFatLength, fat_secs);
                st32(b + exbs::kClusterHeapOffset, heap_offset);
                st32(b + exbs::kClusterCount, n_clst);
                st32(b + exbs::kRootCluster, c_root);
                st32(b + exbs::kSerial, serial);
                st16(b + exbs::kRevision, 0x0100);
                b[exbs::kBytesPerSectorShift] = 9;
                BYTE shift = 0;
                while((1u << shift) < spc) {
                    ++shift;
                }
                b[exbs::kSectorsPerClusterShift] = shift;
                b[exbs::kNumberOfFats] = 1;
                b[exbs::kDriveSelect] = 0x80;
                b[exbs::kPercentInUse] = static_cast<BYTE>(static_cast<QWORD>(used) * 100 / n_clst);
                b[120] = 0xEB; // boot code: stop here
                b[121] = 0xFE;
                st16(b + bpb::kSignature, 0xAA55);
            } else if(s <= 8) {
                st32(b + kSectorSize - 4, 0xAA550000); // extended boot sector signature
            }
            for(UINT i = 0; i < kSectorSize; ++i) {
                if(s == 0 && (i == exbs::kVolumeFlags || i == exbs::kVolumeFlags + 1 || i == exbs::kPercentInUse)) {
                    continue;
                }
                sum = checksum32_add(sum, b[i]);
            }
            FF_TRY(t.write(b, copy * 12 + s, 1));
        }
        for(UINT i = 0; i < kSectorSize; i += 4) {
            st32(b + i, sum);
        }
        FF_TRY(t.write(b, copy * 12 + 11, 1));
    }
    return FR_OK;
}

BYTE partition_type(BYTE fs_type, LBA_t sz_vol) {
    switch(fs_type) {
    case FS_EXFAT:
        return 0x07;
    case FS_FAT32:
        return 0x0C;
    case FS_FAT16:
        return sz_vol < 0x10000 ? 0x04 : 0x06;
    default:
        return 0x01;
    }
}

// Registered volumes whose layout may have changed forget their mount (the next
// call mounts them again): those on partition `part` of the drive, or with
// part 0, every volume of the drive.
void forget_mounts(BYTE pdrv, BYTE part) {
    for(int v = 0; v < FF_VOLUMES; ++v) {
        FATFS* fs = volume_registered(v);
#if FF_MULTI_PARTITION
        const bool affected = VolToPart[v].pd == pdrv && (part == 0 || VolToPart[v].pt == part);
#else
        const bool affected = v == pdrv;
        (void)part;
#endif
        if(fs != nullptr && affected) {
            fs->fs_type = 0;
        }
    }
}

FRESULT make_fs(const TCHAR* path, const MKFS_PARM* opt, BYTE* work, UINT len) {
    const TCHAR* p = path;
    const int vol = volume_number(&p);
    if(vol < 0) {
        return FR_INVALID_DRIVE;
    }
#if FF_MULTI_PARTITION
    const BYTE pdrv = VolToPart[vol].pd;
    const BYTE ipart = VolToPart[vol].pt;
#else
    const BYTE pdrv = static_cast<BYTE>(vol);
    const BYTE ipart = 0;
#endif
    const MKFS_PARM defaults = {FM_ANY, 0, 0, 0, 0};
    if(opt == nullptr) {
        opt = &defaults;
    }
    const BYTE fmt = opt->fmt;
    const BYTE allowed = fmt & FM_ANY;
    const UINT n_fat = opt->n_fat == 2 ? 2 : 1;
    const UINT n_root = opt->n_root >= 16 && opt->n_root <= 32768 && opt->n_root % 16 == 0 ? opt->n_root : 512;
    const DWORD au_bytes = opt->au_size;
    if(allowed == 0 || (au_bytes & (au_bytes - 1)) != 0 || au_bytes > 0x2000000 ||
        (au_bytes != 0 && au_bytes < kSectorSize)) {
        return FR_INVALID_PARAMETER;
    }
    const DWORD au = au_bytes / kSectorSize;
    if(work == nullptr || len < kSectorSize) {
        return work == nullptr ? FR_INVALID_PARAMETER : FR_MKFS_ABORTED;
    }
    // A super-floppy or a new partition table replaces everything on the drive.
    forget_mounts(pdrv, ipart);
    const DSTATUS st = disk_initialize(pdrv);
    if(st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if(st & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    DWORD align = opt->align;
    if(align == 0 || align > kMaxAlign || (align & (align - 1)) != 0) {
        align = erase_block(pdrv);
    }
    LBA_t drive = 0;
    if(disk_ioctl(pdrv, GET_SECTOR_COUNT, &drive) != RES_OK || drive == 0) {
        return FR_DISK_ERR;
    }

    // Where the volume goes.
    LBA_t b_vol;
    LBA_t sz_vol;
    bool new_table = false;
    if(ipart != 0) {
        if(ipart > 4) {
            return FR_MKFS_ABORTED;
        }
        if(disk_read(pdrv, work, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        const BYTE* pte = work + 446 + (ipart - 1) * 16;
        b_vol = ld32(pte + 8);
        sz_vol = ld32(pte + 12);
        if(ld16(work + bpb::kSignature) != 0xAA55 || pte[4] == 0 || b_vol == 0 || sz_vol == 0 || b_vol >= drive ||
            sz_vol > drive - b_vol) {
            return FR_MKFS_ABORTED; // no such partition, or it does not fit the drive
        }
    } else if(fmt & FM_SFD) {
        b_vol = 0;
        sz_vol = drive;
    } else {
        b_vol = align_up(2048, align);
        if(b_vol >= drive) {
            return FR_MKFS_ABORTED;
        }
        sz_vol = drive - b_vol;
        new_table = true;
    }
    if(sz_vol < kMinVolume) {
        return FR_MKFS_ABORTED;
    }
    if(align > sz_vol / 64) {
        align = 1; // alignment would waste too much of a small volume
    }
    LBA_t trim[2] = {b_vol, b_vol + sz_vol - 1};
    disk_ioctl(pdrv, CTRL_TRIM, trim); // a hint only: drivers may refuse it

    const Target t{pdrv, b_vol, sz_vol, work, len / kSectorSize};
    const DWORD serial = clock_now() + b_vol;
    BYTE fs_type;
    const bool exfat_wanted = (allowed & FM_EXFAT) && (allowed == FM_EXFAT || sz_vol >= 0x4000000 || au > 128);
    FatPlan plan{};
    if(!exfat_wanted && choose_fat(allowed, b_vol, sz_vol, au, n_fat, n_root, align, &plan)) {
        FF_TRY(write_fat_volume(t, plan, n_fat, n_root, serial));
        fs_type = plan.type;
    } else if((allowed & FM_EXFAT) && sz_vol >= kMinExfatVolume && (au == 0 || au <= 65536)) {
        FF_TRY(write_exfat_volume(t, au != 0 ? au : default_exfat_spc(sz_vol), align, serial));
        fs_type = FS_EXFAT;
    } else {
        return FR_MKFS_ABORTED;
    }

    // The partition table names the new file system.
    if(ipart != 0 || new_table) {
        if(disk_read(pdrv, work, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        if(new_table) {
            std::memset(work, 0, kSectorSize);
            put_partition(work, 0, partition_type(fs_type, sz_vol), b_vol, sz_vol);
            st16(work + bpb::kSignature, 0xAA55);
        } else {
            work[446 + (ipart - 1) * 16 + 4] = partition_type(fs_type, sz_vol);
        }
        if(disk_write(pdrv, work, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT make_partitions(BYTE pdrv, const LBA_t ptbl[], BYTE* work) {
    if(ptbl == nullptr || work == nullptr) {
        return FR_INVALID_PARAMETER;
    }
    const DSTATUS st = disk_initialize(pdrv);
    if(st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if(st & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    LBA_t drive = 0;
    if(disk_ioctl(pdrv, GET_SECTOR_COUNT, &drive) != RES_OK || drive == 0) {
        return FR_DISK_ERR;
    }
    DWORD align = erase_block(pdrv);
    if(align < 2048) {
        align = 2048; // 1 MiB, as partitioning tools do
    }
    UINT count = 0;
    while(count < 4 && ptbl[count] != 0) {
        ++count;
    }
    if(count == 0) {
        return FR_INVALID_PARAMETER; // nothing to create
    }
    QWORD percent = 0;
    for(UINT i = 0; i < count; ++i) {
        percent += ptbl[i] <= 100 ? ptbl[i] : 0;
    }
    if(percent > 100) {
        return FR_INVALID_PARAMETER;
    }
    // Partitions follow each other from the first aligned sector. A size that
    // does not fit is refused, except that the last one may stop at the end of
    // the drive ("the rest"); nothing is wrapped or silently dropped.
    LBA_t starts[4];
    LBA_t sizes[4];
    QWORD next = align;
    for(UINT i = 0; i < count; ++i) {
        if(next >= drive) {
            return FR_INVALID_PARAMETER;
        }
        const QWORD avail = drive - next;
        QWORD size = ptbl[i] <= 100 ? static_cast<QWORD>(drive) / 100 * ptbl[i] : ptbl[i];
        if(size > avail) {
            if(i + 1 != count) {
                return FR_INVALID_PARAMETER;
            }
            size = avail;
        }
        if(size < kMinVolume) {
            return FR_INVALID_PARAMETER;
        }
        starts[i] = static_cast<LBA_t>(next);
        sizes[i] = static_cast<LBA_t>(size);
        next = (next + size + align - 1) / align * align;
    }
    forget_mounts(pdrv, 0);
    std::memset(work, 0, kSectorSize);
    for(UINT i = 0; i < count; ++i) {
        put_partition(work, i, 0x07, starts[i], sizes[i]); // f_mkfs sets the final type
    }
    st16(work + bpb::kSignature, 0xAA55);
    if(disk_write(pdrv, work, 0, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

} // namespace
} // namespace fatfs

using namespace fatfs;

extern "C" FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
#if FF_USE_LFN == 3
    if(work == nullptr) {
        void* own = ff_memalloc(kSectorSize);
        if(own == nullptr) {
            return FR_NOT_ENOUGH_CORE;
        }
        const FRESULT res = make_fs(path, opt, static_cast<BYTE*>(own), kSectorSize);
        ff_memfree(own);
        return res;
    }
#endif
    return make_fs(path, opt, static_cast<BYTE*>(work), len);
}

extern "C" FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
#if FF_USE_LFN == 3
    if(work == nullptr) {
        void* own = ff_memalloc(kSectorSize);
        if(own == nullptr) {
            return FR_NOT_ENOUGH_CORE;
        }
        const FRESULT res = make_partitions(pdrv, ptbl, static_cast<BYTE*>(own));
        ff_memfree(own);
        return res;
    }
#endif
    return make_partitions(pdrv, ptbl, static_cast<BYTE*>(work));
}
