// Volume table, bounded disk access, the sector window, mounting and syncing.

#include "ff_internal.h"

namespace fatfs {
namespace {

// Registered volume objects. f_mount only ever stores into this table and never
// reads through an old pointer, so a restarted system that mounts before use is
// safe even though the table outlives it.
FATFS* g_volumes[FF_VOLUMES];
// Mount generation; objects opened under an older generation are refused.
WORD g_mount_generation;

enum class BootKind { Fat, Exfat, OtherBoot, NotBoot };

bool is_power_of_two(DWORD v) {
    return v != 0 && (v & (v - 1)) == 0;
}

BootKind classify_boot(const BYTE* b) {
    if(ld16(b + bpb::kSignature) != 0xAA55) {
        return BootKind::NotBoot;
    }
    if(std::memcmp(b + 3, "EXFAT   ", 8) == 0) {
        return BootKind::Exfat;
    }
    // A FAT boot sector starts with a jump and carries a plausible BPB; an MBR does not.
    const bool jump = b[0] == 0xE9 || (b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE8;
    const WORD bps = ld16(b + bpb::kBytesPerSec);
    const BYTE spc = b[bpb::kSecPerClus];
    const BYTE nfats = b[bpb::kNumFats];
    if(jump && bps == kSectorSize && is_power_of_two(spc) && ld16(b + bpb::kRsvdSecCnt) != 0 &&
        (nfats == 1 || nfats == 2)) {
        return BootKind::Fat;
    }
    return BootKind::OtherBoot;
}

// Reads one sector of the physical drive into the window, before the volume's
// bounds are known; `limit` is the drive size (0: unknown).
FRESULT read_raw(FATFS* fs, LBA_t sect, LBA_t limit) {
    fs->winsect = kNoSector;
    if(limit != 0 && sect >= limit) {
        return FR_NO_FILESYSTEM;
    }
    if(disk_read(fs->pdrv, fs->win, sect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// A FAT32 FAT that calls a cluster of the root directory free would have the
// next allocation hand it out and overwrite the tree (fsck.fat sees only that
// the two FATs differ), so such a volume is not mounted. A chain that loops or
// leaves the volume is left to the directory reads, which report it.
FRESULT require_root_chain_allocated(FATFS* fs) {
    DWORD c = static_cast<DWORD>(fs->dirbase);
    LoopGuard guard;
    for(DWORD walked = 0; walked < fs->n_fatent; ++walked) {
        DWORD next;
        FF_TRY(fat_read(fs, c, &next));
        if(next == 0) {
            return FR_NO_FILESYSTEM;
        }
        if(next >= 0x0FFFFFF8 || !cluster_valid(fs, next) || guard.revisits(next)) {
            return FR_OK;
        }
        c = next;
    }
    return FR_OK;
}

FRESULT mount_fat(FATFS* fs, LBA_t base, LBA_t limit_sectors) {
    const BYTE* b = fs->win;
    const DWORD csize = b[bpb::kSecPerClus];
    const DWORD rsvd = ld16(b + bpb::kRsvdSecCnt);
    const DWORD nfats = b[bpb::kNumFats];
    const DWORD root_entries = ld16(b + bpb::kRootEntCnt);
    DWORD total = ld16(b + bpb::kTotSec16);
    if(total == 0) {
        total = ld32(b + bpb::kTotSec32);
    }
    DWORD fat_size = ld16(b + bpb::kFatSz16);
    if(fat_size == 0) {
        fat_size = ld32(b + bpb::kFatSz32);
    }
    if(csize == 0 || csize > 128 || fat_size == 0 || total == 0 || root_entries % (kSectorSize / kEntrySize) != 0) {
        return FR_NO_FILESYSTEM;
    }
    if(limit_sectors != 0 && total > limit_sectors) {
        return FR_NO_FILESYSTEM; // the volume claims more than its partition or drive holds
    }
    const QWORD root_sectors = root_entries * kEntrySize / kSectorSize;
    const QWORD meta = rsvd + static_cast<QWORD>(nfats) * fat_size + root_sectors;
    if(meta >= total) {
        return FR_NO_FILESYSTEM;
    }
    const DWORD nclst = static_cast<DWORD>((total - meta) / csize);
    BYTE type;
    if(nclst == 0 || nclst > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    } else if(nclst <= 4084) {
        type = FS_FAT12;
    } else if(nclst <= 65524) {
        type = FS_FAT16;
    } else {
        type = FS_FAT32;
    }
    const QWORD fat_bytes_needed = type == FS_FAT12   ? (static_cast<QWORD>(nclst) + 2) * 3 / 2 + 1
                                   : type == FS_FAT16 ? (static_cast<QWORD>(nclst) + 2) * 2
                                                      : (static_cast<QWORD>(nclst) + 2) * 4;
    if(static_cast<QWORD>(fat_size) * kSectorSize < fat_bytes_needed) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fatent = nclst + 2;
    fs->csize = static_cast<WORD>(csize);
    fs->n_fats = static_cast<BYTE>(nfats);
    fs->fsize = fat_size;
    fs->volbase = base;
    fs->volsize = total;
    fs->fatbase = base + rsvd;
    fs->database = base + static_cast<LBA_t>(meta);
    fs->last_clst = 0xFFFFFFFF;
    fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    if(type == FS_FAT32) {
        const DWORD root = ld32(b + bpb::kRootClus32);
        if(root_entries != 0 || ld16(b + bpb::kFsVer32) != 0 || root < 2 || root >= fs->n_fatent) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = root;
        fs->n_rootdir = 0;
        // FSInfo is trusted only where the standard puts it, and only as a hint.
        if(ld16(b + bpb::kFsInfo32) == 1 && rsvd > 1) {
            FF_TRY(read_raw(fs, base + 1, 0));
            if(ld32(fs->win + fsinfo::kLeadSig) == fsinfo::kLeadValue &&
                ld32(fs->win + fsinfo::kStrucSig) == fsinfo::kStrucValue &&
                ld32(fs->win + fsinfo::kTrailSig) == fsinfo::kTrailValue) {
                fs->fsi_flag = 0;
                const DWORD nfree = ld32(fs->win + fsinfo::kFreeCount);
                const DWORD next = ld32(fs->win + fsinfo::kNxtFree);
                if(nfree <= nclst) {
                    fs->free_clst = nfree;
                }
                if(cluster_valid(fs, next)) {
                    fs->last_clst = next;
                }
            }
        }
    } else {
        if(root_entries == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->n_rootdir = static_cast<WORD>(root_entries);
        fs->dirbase = fs->fatbase + static_cast<LBA_t>(nfats) * fat_size;
    }
    fs->fs_type = type;
    if(type == FS_FAT32) {
        FF_TRY(require_root_chain_allocated(fs));
    }
    return FR_OK;
}

// The allocation bitmap and up-case table entries of the root directory.
struct SystemEntries {
    bool bitmap = false;
    DWORD bitmap_clst = 0;
    QWORD bitmap_len = 0;
    bool upcase = false;
    DWORD upcase_clst = 0;
    QWORD upcase_len = 0;
};

FRESULT find_system_entries(FATFS* fs, SystemEntries* found) {
    DWORD clst = static_cast<DWORD>(fs->dirbase);
    LoopGuard guard;
    for(DWORD walked = 0; walked < fs->n_fatent; ++walked) {
        const LBA_t first = cluster_sector(fs, clst);
        if(first == 0) {
            return FR_NO_FILESYSTEM;
        }
        for(DWORD s = 0; s < fs->csize; ++s) {
            FF_TRY(window_load(fs, first + s));
            for(UINT off = 0; off < kSectorSize; off += kEntrySize) {
                const BYTE* e = fs->win + off;
                if(e[0] == xent::kEnd) {
                    return FR_OK;
                }
                if(e[0] == xent::kBitmap && (e[1] & 1) == 0 && !found->bitmap) {
                    found->bitmap = true;
                    found->bitmap_clst = ld32(e + xent::kFirstCluster);
                    found->bitmap_len = ld64(e + xent::kDataLength);
                } else if(e[0] == xent::kUpcase && !found->upcase) {
                    found->upcase = true;
                    found->upcase_clst = ld32(e + xent::kFirstCluster);
                    found->upcase_len = ld64(e + xent::kDataLength);
                }
                if(found->bitmap && found->upcase) {
                    return FR_OK;
                }
            }
        }
        DWORD next;
        FF_TRY(fat_read(fs, clst, &next));
        if(next >= 0xFFFFFFF8) {
            return FR_OK;
        }
        if(!cluster_valid(fs, next) || guard.revisits(next)) {
            return FR_NO_FILESYSTEM;
        }
        clst = next;
    }
    return FR_NO_FILESYSTEM;
}

FRESULT require_used(FATFS* fs, DWORD clst) {
    bool used = false;
    FF_TRY(bitmap_is_used(fs, clst, &used));
    return used ? FR_OK : FR_NO_FILESYSTEM;
}

// Finds the allocation bitmap in the root directory and checks that it covers
// the cluster heap in one contiguous run (the layout every formatter writes).
// The bitmap must mark its own clusters, the up-case table and the root
// directory's chain as used: a bitmap that calls them free would have the next
// allocation overwrite them, so such a volume is not mounted.
FRESULT mount_exfat_bitmap(FATFS* fs) {
    SystemEntries found;
    FF_TRY(find_system_entries(fs, &found));
    if(!found.bitmap) {
        return FR_NO_FILESYSTEM;
    }
    const DWORD fc = found.bitmap_clst;
    const DWORD heap = fs->n_fatent - 2;
    if(!cluster_valid(fs, fc) || found.bitmap_len < (heap + 7) / 8) {
        return FR_NO_FILESYSTEM;
    }
    const DWORD need = clusters_for(fs, (heap + 7) / 8);
    if(need > fs->n_fatent - fc) {
        return FR_NO_FILESYSTEM;
    }
    for(DWORD k = 0; k + 1 < need; ++k) {
        DWORD next;
        FF_TRY(fat_read(fs, fc + k, &next));
        if(next != fc + k + 1) {
            return FR_NO_FILESYSTEM;
        }
    }
    fs->bitbase = cluster_sector(fs, fc);
    for(DWORD k = 0; k < need; ++k) {
        FF_TRY(require_used(fs, fc + k));
    }

    // The up-case table: one run by its FAT chain, or by position where the
    // FAT does not chain it.
    DWORD upcase_run = 0;
    if(found.upcase) {
        const DWORD count = clusters_for(fs, found.upcase_len);
        if(!cluster_valid(fs, found.upcase_clst) || count == 0 || count > fs->n_fatent - found.upcase_clst) {
            return FR_NO_FILESYSTEM;
        }
        DWORD c = found.upcase_clst;
        bool contiguous = true;
        for(DWORD k = 0; k < count; ++k) {
            FF_TRY(require_used(fs, c));
            if(k + 1 == count) {
                break;
            }
            DWORD next;
            FF_TRY(fat_read(fs, c, &next));
            if(next == 0 || next == c + 1) {
                next = c + 1;
            } else if(!cluster_valid(fs, next)) {
                return FR_NO_FILESYSTEM;
            } else {
                contiguous = false;
            }
            c = next;
        }
        upcase_run = contiguous ? count : 1;
    }

    // The root directory's chain.
    DWORD c = static_cast<DWORD>(fs->dirbase);
    LoopGuard guard;
    for(DWORD walked = 0;; ++walked) {
        if(walked >= fs->n_fatent) {
            return FR_NO_FILESYSTEM;
        }
        FF_TRY(require_used(fs, c));
        DWORD next;
        FF_TRY(fat_read(fs, c, &next));
        if(next >= 0xFFFFFFF8) {
            break;
        }
        if(!cluster_valid(fs, next) || guard.revisits(next)) {
            return FR_NO_FILESYSTEM;
        }
        c = next;
    }

    fs->bitmap_clst = fc;
    fs->bitmap_nclst = need;
    fs->upcase_clst = found.upcase_clst;
    fs->upcase_nclst = upcase_run;
    return FR_OK;
}

FRESULT mount_exfat(FATFS* fs, LBA_t base, LBA_t limit_sectors) {
    const BYTE* b = fs->win;
    for(UINT i = exbs::kMustBeZero; i < exbs::kPartitionOffset; ++i) {
        if(b[i] != 0) {
            return FR_NO_FILESYSTEM;
        }
    }
    const QWORD length = ld64(b + exbs::kVolumeLength);
    const DWORD fat_offset = ld32(b + exbs::kFatOffset);
    const DWORD fat_length = ld32(b + exbs::kFatLength);
    const DWORD heap_offset = ld32(b + exbs::kClusterHeapOffset);
    const DWORD nclst = ld32(b + exbs::kClusterCount);
    const DWORD root = ld32(b + exbs::kRootCluster);
    const BYTE shift = b[exbs::kSectorsPerClusterShift];
    if(b[exbs::kRevision + 1] != 1 || b[exbs::kBytesPerSectorShift] != 9 || shift > 16 || b[exbs::kNumberOfFats] != 1) {
        return FR_NO_FILESYSTEM;
    }
    // 32-bit sector numbers: the whole volume must lie below 2^32.
    if(length == 0 || length > 0xFFFFFFFFull - base || (limit_sectors != 0 && length > limit_sectors)) {
        return FR_NO_FILESYSTEM;
    }
    const DWORD csize = 1u << shift;
    if(fat_offset < 24 || fat_length == 0 || static_cast<QWORD>(fat_offset) + fat_length > heap_offset || nclst == 0 ||
        nclst > 0xFFFFFFF5 || static_cast<QWORD>(fat_length) * (kSectorSize / 4) < nclst + 2ull ||
        heap_offset + static_cast<QWORD>(nclst) * csize > length) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fatent = nclst + 2;
    fs->csize = static_cast<WORD>(csize);
    fs->n_fats = 1;
    fs->fsize = fat_length;
    fs->volbase = base;
    fs->volsize = static_cast<LBA_t>(length);
    fs->fatbase = base + fat_offset;
    fs->database = base + heap_offset;
    fs->n_rootdir = 0;
    fs->last_clst = 0xFFFFFFFF;
    fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    if(!cluster_valid(fs, root)) {
        return FR_NO_FILESYSTEM;
    }
    fs->dirbase = root;
    fs->bitmap_clst = fs->bitmap_nclst = 0;
    fs->upcase_clst = fs->upcase_nclst = 0;
    fs->fs_type = FS_EXFAT; // cluster and FAT helpers need the type while the bitmap is sought
    const FRESULT res = mount_exfat_bitmap(fs);
    if(res != FR_OK) {
        fs->fs_type = 0;
        return res == FR_DISK_ERR ? FR_DISK_ERR : FR_NO_FILESYSTEM;
    }
    return FR_OK;
}

// Mounts the volume whose boot sector is at `base`, `limit` sectors long at most.
FRESULT mount_at(FATFS* fs, LBA_t base, LBA_t limit, LBA_t drive_sectors) {
    FF_TRY(read_raw(fs, base, drive_sectors));
    const BootKind kind = classify_boot(fs->win);
    fs->volbase = base;
    fs->volsize = limit; // bounds the reads made while mounting
    FRESULT res = FR_NO_FILESYSTEM;
    if(kind == BootKind::Fat) {
        res = mount_fat(fs, base, limit);
    } else if(kind == BootKind::Exfat) {
        res = mount_exfat(fs, base, limit);
    }
    if(res != FR_OK) {
        fs->fs_type = 0;
    }
    return res;
}

FRESULT mount_find(FATFS* fs, BYTE part) {
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = kNoSector;
    LBA_t drive = 0; // 0: size unknown
    LBA_t count = 0;
    if(disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &count) == RES_OK) {
        drive = count;
    }
    if(part > 4) {
        return FR_NO_FILESYSTEM;
    }
    FF_TRY(read_raw(fs, 0, drive));
    const BootKind kind = classify_boot(fs->win);
    if(part == 0 && (kind == BootKind::Fat || kind == BootKind::Exfat)) {
        return mount_at(fs, 0, drive != 0 ? drive : 0xFFFFFFFF, drive);
    }
    if(kind != BootKind::OtherBoot) {
        return FR_NO_FILESYSTEM; // no partition table
    }
    LBA_t starts[4];
    LBA_t sizes[4];
    BYTE types[4];
    for(UINT i = 0; i < 4; ++i) {
        const BYTE* pte = fs->win + 446 + i * 16;
        types[i] = pte[4];
        starts[i] = ld32(pte + 8);
        sizes[i] = ld32(pte + 12);
    }
    FRESULT res = FR_NO_FILESYSTEM;
    for(UINT i = part == 0 ? 0 : part - 1; i < 4; ++i) {
        const bool usable = types[i] != 0 && types[i] != 0xEE && starts[i] != 0 && sizes[i] != 0 &&
                            starts[i] <= 0xFFFFFFFF - sizes[i] && (drive == 0 || starts[i] + sizes[i] <= drive);
        if(usable) {
            res = mount_at(fs, starts[i], sizes[i], drive);
            if(res == FR_OK || res == FR_DISK_ERR) {
                return res;
            }
        }
        if(part != 0) {
            break;
        }
    }
    return res;
}

} // namespace

DWORD clock_now() {
#if FF_FS_NORTC
    return (static_cast<DWORD>(FF_NORTC_YEAR - 1980) << 25) | (static_cast<DWORD>(FF_NORTC_MON) << 21) |
           (static_cast<DWORD>(FF_NORTC_MDAY) << 16);
#else
    return get_fattime();
#endif
}

int volume_number(const TCHAR** path) {
    const TCHAR* p = *path;
    if(p == nullptr) {
        return -1;
    }
    const TCHAR* t = p;
    while(static_cast<BYTE>(*t) >= ' ' && *t != ':') {
        ++t;
    }
    if(*t != ':') {
        return 0; // no drive prefix: the default volume
    }
    // Only a single digit names a volume; any other text before ':' is a bad drive.
    if(t - p == 1 && p[0] >= '0' && p[0] <= '9' && p[0] - '0' < FF_VOLUMES) {
        *path = t + 1;
        return p[0] - '0';
    }
    return -1;
}

FATFS* volume_registered(int vol) {
    return vol >= 0 && vol < FF_VOLUMES ? g_volumes[vol] : nullptr;
}

FRESULT volume_mount(const TCHAR** path, FATFS** rfs, bool for_write) {
    *rfs = nullptr;
    const int vol = volume_number(path);
    if(vol < 0) {
        return FR_INVALID_DRIVE;
    }
    FATFS* fs = g_volumes[vol];
    if(fs == nullptr) {
        return FR_NOT_ENABLED;
    }
    *rfs = fs;
    if(fs->fs_type != 0) {
        const DSTATUS st = disk_status(fs->pdrv);
        if((st & STA_NOINIT) == 0) {
            return for_write && (st & STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK;
        }
    }
    fs->fs_type = 0;
    fs->ldrv = static_cast<BYTE>(vol);
#if FF_MULTI_PARTITION
    fs->pdrv = VolToPart[vol].pd;
    const BYTE part = VolToPart[vol].pt;
#else
    fs->pdrv = static_cast<BYTE>(vol);
    const BYTE part = 0;
#endif
    scache_off(fs); // the card may have been changed since the last mount
    const DSTATUS st = disk_initialize(fs->pdrv);
    if(st & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if(for_write && (st & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    FF_TRY(mount_find(fs, part));
    if(++g_mount_generation == 0) {
        ++g_mount_generation;
    }
    fs->id = g_mount_generation;
    chainpos_drop(fs);
    fs->scache.on = 1;
    return FR_OK;
}

FRESULT volume_check_object(const FFOBJID* obj, FATFS** rfs) {
    if(rfs != nullptr) {
        *rfs = nullptr;
    }
    if(obj == nullptr || obj->fs == nullptr) {
        return FR_INVALID_OBJECT;
    }
    // Only a volume object that is registered now is looked into.
    bool registered = false;
    for(FATFS* v : g_volumes) {
        registered = registered || v == obj->fs;
    }
    FATFS* fs = obj->fs;
    if(!registered || fs->fs_type == 0 || fs->id != obj->id || (disk_status(fs->pdrv) & STA_NOINIT)) {
        return FR_INVALID_OBJECT;
    }
    if(rfs != nullptr) {
        *rfs = fs;
    }
    return FR_OK;
}

FRESULT volume_read(FATFS* fs, BYTE* buf, LBA_t sect, UINT count) {
    if(count == 0 || sect < fs->volbase || count > fs->volsize || sect - fs->volbase > fs->volsize - count) {
        return FR_INT_ERR;
    }
    if(disk_read(fs->pdrv, buf, sect, count) != RES_OK) {
        dcache_drop(fs); // nothing is answered from memory once the card failed
        scache_off(fs);
        return FR_DISK_ERR;
    }
    return FR_OK;
}

FRESULT volume_write(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count) {
    if(count == 0 || sect < fs->volbase || count > fs->volsize || sect - fs->volbase > fs->volsize - count) {
        return FR_INT_ERR;
    }
    if(disk_write(fs->pdrv, buf, sect, count) != RES_OK) {
        dcache_drop(fs); // what the card holds is no longer known
        chainpos_drop(fs);
        scache_off(fs);
        return FR_DISK_ERR;
    }
    // Copies follow every write, whoever makes it (a file's data sectors too,
    // should a damaged chain point them at a folder).
    FFSECTCACHE* c = &fs->scache;
    for(UINT i = 0; c->on && i < FF_SECTOR_CACHE; ++i) {
        if(c->sect[i] != kNoSector && c->sect[i] >= sect && c->sect[i] - sect < count) {
            std::memcpy(c->data[i], buf + (c->sect[i] - sect) * kSectorSize, kSectorSize);
        }
    }
    return FR_OK;
}

void scache_off(FATFS* fs) {
    fs->scache.on = 0;
    for(UINT i = 0; i < FF_SECTOR_CACHE; ++i) {
        fs->scache.sect[i] = kNoSector;
    }
}

namespace {

// A copy of `sect` into the window, or false. A card the driver no longer
// calls ready is asked (and fails) as without copies.
bool scache_load(FATFS* fs, LBA_t sect, UINT* victim) {
    FFSECTCACHE* c = &fs->scache;
    *victim = 0;
    if(!c->on) {
        return false;
    }
    for(UINT i = 0; i < FF_SECTOR_CACHE; ++i) {
        if(c->sect[i] == sect) {
            if(disk_status(fs->pdrv) & STA_NOINIT) {
                scache_off(fs);
                return false;
            }
            std::memcpy(fs->win, c->data[i], kSectorSize);
            c->used[i] = ++c->clock;
            return true;
        }
        if(c->sect[i] == kNoSector || (c->sect[*victim] != kNoSector && c->used[i] < c->used[*victim])) {
            *victim = i;
        }
    }
    return false;
}

} // namespace

FRESULT window_flush(FATFS* fs) {
    if(!fs->wflag) {
        return FR_OK;
    }
    FF_TRY(volume_write(fs, fs->win, fs->winsect, 1));
    // The second FAT mirrors the first.
    if(fs->n_fats == 2 && fs->winsect >= fs->fatbase && fs->winsect - fs->fatbase < fs->fsize) {
        FF_TRY(volume_write(fs, fs->win, fs->winsect + fs->fsize, 1));
    }
    fs->wflag = 0;
    return FR_OK;
}

FRESULT window_load(FATFS* fs, LBA_t sect) {
    if(sect == fs->winsect) {
        return FR_OK;
    }
    FF_TRY(window_flush(fs));
    UINT victim;
    if(scache_load(fs, sect, &victim)) {
        fs->winsect = sect;
        return FR_OK;
    }
    const FRESULT res = volume_read(fs, fs->win, sect, 1);
    fs->winsect = res == FR_OK ? sect : kNoSector;
    FFSECTCACHE* c = &fs->scache;
    if(res == FR_OK && c->on) {
        std::memcpy(c->data[victim], fs->win, kSectorSize);
        c->sect[victim] = sect;
        c->used[victim] = ++c->clock;
    }
    return res;
}

FRESULT window_load_from_card(FATFS* fs, LBA_t sect) {
    FF_TRY(window_flush(fs));
    fs->winsect = kNoSector;
    FF_TRY(volume_read(fs, fs->win, sect, 1));
    fs->winsect = sect;
    FFSECTCACHE* c = &fs->scache;
    for(UINT i = 0; c->on && i < FF_SECTOR_CACHE; ++i) {
        if(c->sect[i] == sect) {
            std::memcpy(c->data[i], fs->win, kSectorSize);
        }
    }
    return FR_OK;
}

FRESULT window_zero(FATFS* fs, LBA_t sect, UINT count) {
    FF_TRY(window_flush(fs));
    std::memset(fs->win, 0, sizeof fs->win);
    fs->winsect = kNoSector;
    for(UINT i = 0; i < count; ++i) {
        FF_TRY(volume_write(fs, fs->win, sect + i, 1));
        fs->winsect = sect + i;
    }
    return FR_OK;
}

FRESULT volume_sync(FATFS* fs) {
    FF_TRY(window_flush(fs));
    if(fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        FF_TRY(window_load(fs, fs->volbase + 1));
        st32(fs->win + fsinfo::kFreeCount, fs->free_clst);
        st32(fs->win + fsinfo::kNxtFree, fs->last_clst);
        fs->wflag = 1;
        FF_TRY(window_flush(fs));
        fs->fsi_flag = 0;
    }
    if(disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) != RES_OK) {
        scache_off(fs);
        return FR_DISK_ERR;
    }
    return FR_OK;
}

} // namespace fatfs

using namespace fatfs;

extern "C" FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* rp = path;
    const int vol = volume_number(&rp);
    if(vol < 0) {
        return FR_INVALID_DRIVE;
    }
    g_volumes[vol] = nullptr; // the old object is forgotten, not touched
    if(fs == nullptr) {
        return FR_OK;
    }
    fs->fs_type = 0;
    fs->ldrv = static_cast<BYTE>(vol);
    fs->wflag = 0;
    fs->winsect = kNoSector;
    scache_off(fs);
    g_volumes[vol] = fs;
    if(opt != 1) {
        return FR_OK;
    }
    FATFS* mounted;
    return volume_mount(&path, &mounted, false);
}

extern "C" FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FF_TRY(volume_mount(&path, &fs, false));
    if(fs->free_clst > fs->n_fatent - 2) {
        DWORD nfree;
        FF_TRY(volume_count_free(fs, &nfree));
        fs->free_clst = nfree;
        if(fs->fs_type == FS_FAT32 && fs->fsi_flag == 0) {
            fs->fsi_flag = 1;
        }
    }
    if(nclst != nullptr) {
        *nclst = fs->free_clst;
    }
    if(fatfs != nullptr) {
        *fatfs = fs;
    }
    return FR_OK;
}
