// Volume labels: f_getlabel, f_setlabel.
//
// The label lives in a root directory entry (FAT: an entry with the volume
// attribute, 11 code-page bytes in upper case; exFAT: a label entry with up to
// 11 UTF-16 characters). On FAT the boot sector keeps a copy, which is updated
// too so that both places agree for other tools.

#include "ff_internal.h"

namespace fatfs {
namespace {

constexpr UINT kLabelChars = 11;
constexpr UINT kExfatLabelCount = 1; // character count byte of the label entry
constexpr UINT kExfatLabelText = 2;

FRESULT find_label(DIR* dj, FATFS* fs, NameWork* nw) {
    dir_open_root(dj, fs);
    FF_TRY(dir_root_size(dj));
    FF_TRY(dir_seek(dj, 0));
    const FRESULT res = dir_read(dj, nw, true);
    if(res == FR_OK) {
        FF_TRY(dir_load(dj));
    }
    return res;
}

// Parses the label text into UTF-16 (exFAT) or 11 padded code-page bytes (FAT).
FRESULT parse_label(const FATFS* fs, const TCHAR* text, WCHAR* wide, UINT* wide_len, BYTE* oem) {
    UINT n = 0;
    std::memset(oem, ' ', kLabelChars);
    for(; static_cast<BYTE>(text[n]) >= ' '; ++n) {
        const BYTE c = static_cast<BYTE>(text[n]);
        if(n >= kLabelChars) {
            return FR_INVALID_NAME;
        }
        WCHAR wc = ff_oem2uni(c, FF_CODE_PAGE);
        if(wc == 0 || (wc < 0x80 && std::strchr("\"*/:<>?\\|\x7F", static_cast<int>(wc)) != nullptr)) {
            return FR_INVALID_NAME;
        }
        if(fs->fs_type == FS_EXFAT) {
            wide[n] = wc;
            continue;
        }
        if(wc < 0x80 && std::strchr("+,.;=[]", static_cast<int>(wc)) != nullptr) {
            return FR_INVALID_NAME; // not allowed in a FAT short name
        }
        const WCHAR up = ff_uni2oem(ff_wtoupper(wc), FF_CODE_PAGE);
        if(up == 0) {
            return FR_INVALID_NAME;
        }
        oem[n] = static_cast<BYTE>(up);
    }
    while(n > 0 && text[n - 1] == ' ') {
        oem[--n] = ' ';
    }
    if(fs->fs_type != FS_EXFAT && oem[0] == ' ' && n > 0) {
        return FR_INVALID_NAME; // a FAT label cannot start with a space
    }
    if(oem[0] == dirent::kDeleted) {
        oem[0] = 0x05;
    }
    *wide_len = n;
    return FR_OK;
}

// Keeps the boot sector's copy of a FAT label (and the FAT32 backup) in step.
FRESULT update_boot_label(FATFS* fs, const BYTE* oem, bool empty) {
    const bool fat32 = fs->fs_type == FS_FAT32;
    const UINT sig = fat32 ? bpb::kBootSig32 : bpb::kBootSig16;
    const UINT lab = fat32 ? bpb::kVolLab32 : bpb::kVolLab16;
    FF_TRY(window_load(fs, fs->volbase));
    if(fs->win[sig] != 0x29) {
        return FR_OK; // no extended boot record: nowhere to keep a copy
    }
    const WORD backup = fat32 ? ld16(fs->win + bpb::kBkBootSec32) : 0;
    std::memcpy(fs->win + lab, empty ? reinterpret_cast<const BYTE*>("NO NAME    ") : oem, kLabelChars);
    fs->wflag = 1;
    if(backup != 0 && backup < fs->fatbase - fs->volbase) {
        BYTE copy[kLabelChars];
        std::memcpy(copy, fs->win + lab, kLabelChars);
        FF_TRY(window_load(fs, fs->volbase + backup));
        if(ld16(fs->win + bpb::kSignature) == 0xAA55 && fs->win[sig] == 0x29) {
            std::memcpy(fs->win + lab, copy, kLabelChars);
            fs->wflag = 1;
        }
    }
    return FR_OK;
}

FRESULT get_label(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FF_TRY(volume_mount(&path, &fs, false));
    if(label != nullptr) {
        NameWorkHolder holder;
        NameWork* nw = holder.get();
        if(nw == nullptr) {
            return FR_NOT_ENOUGH_CORE;
        }
        DIR dj;
        const FRESULT res = find_label(&dj, fs, nw);
        label[0] = 0;
        if(res == FR_OK) {
            const BYTE* e = dj.dir;
            UINT n = 0;
            if(fs->fs_type == FS_EXFAT) {
                const UINT count = e[kExfatLabelCount] <= kLabelChars ? e[kExfatLabelCount] : kLabelChars;
                for(UINT i = 0; i < count; ++i) {
                    const WCHAR oem = ff_uni2oem(ld16(e + kExfatLabelText + i * 2), FF_CODE_PAGE);
                    label[n++] = static_cast<TCHAR>(oem != 0 ? oem : '?');
                }
            } else {
                for(UINT i = 0; i < kLabelChars; ++i) {
                    label[n++] = static_cast<TCHAR>(i == 0 && e[0] == 0x05 ? dirent::kDeleted : e[i]);
                }
                while(n > 0 && label[n - 1] == ' ') {
                    --n;
                }
            }
            label[n] = 0;
        } else if(res != FR_NO_FILE) {
            return res;
        }
    }
    if(vsn != nullptr) {
        FF_TRY(window_load(fs, fs->volbase));
        const UINT at = fs->fs_type == FS_EXFAT   ? exbs::kSerial
                        : fs->fs_type == FS_FAT32 ? bpb::kVolId32
                                                  : bpb::kVolId16;
        *vsn = ld32(fs->win + at);
    }
    return FR_OK;
}

FRESULT set_label(const TCHAR* label) {
    FATFS* fs;
    FF_TRY(volume_mount(&label, &fs, true));
    dcache_drop(fs); // the label entry comes and goes in the root folder
    WCHAR wide[kLabelChars];
    UINT len;
    BYTE oem[kLabelChars];
    FF_TRY(parse_label(fs, label, wide, &len, oem));
    NameWorkHolder holder;
    NameWork* nw = holder.get();
    if(nw == nullptr) {
        return FR_NOT_ENOUGH_CORE;
    }
    DIR dj;
    const FRESULT found = find_label(&dj, fs, nw);
    if(found != FR_OK && found != FR_NO_FILE) {
        return found;
    }
    if(found == FR_NO_FILE) {
        if(len == 0) {
            return fs->fs_type == FS_EXFAT ? FR_OK : volume_sync(fs);
        }
        FF_TRY(dir_alloc(&dj, 1));
        FF_TRY(dir_load(&dj));
    }
    BYTE* e = dj.dir;
    if(fs->fs_type == FS_EXFAT) {
        std::memset(e, 0, kEntrySize);
        // An empty label stays as an unused label entry.
        e[0] = len != 0 ? xent::kLabel : static_cast<BYTE>(xent::kLabel & ~xent::kInUse);
        e[kExfatLabelCount] = static_cast<BYTE>(len);
        for(UINT i = 0; i < len; ++i) {
            st16(e + kExfatLabelText + i * 2, wide[i]);
        }
        fs->wflag = 1;
    } else {
        if(len == 0) {
            e[0] = dirent::kDeleted;
        } else {
            std::memset(e, 0, kEntrySize);
            std::memcpy(e, oem, kLabelChars);
            e[dirent::kAttr] = dirent::kAttrVolume;
            st32(e + dirent::kWrtTime, clock_now());
        }
        fs->wflag = 1;
        FF_TRY(update_boot_label(fs, oem, len == 0));
    }
    return volume_sync(fs);
}

} // namespace
} // namespace fatfs

using namespace fatfs;

extern "C" FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    return get_label(path, label, vsn);
}

extern "C" FRESULT f_setlabel(const TCHAR* label) {
    return set_label(label);
}
