// Names: path segments to UTF-16 long names and 8.3 short names, long-name
// entries, and the name and attributes reported for an entry.

#include "ff_internal.h"

namespace fatfs {
namespace {

// UTF-16 character positions inside a long-name entry.
constexpr BYTE kLfnCharOffsets[lfnent::kCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr UINT kMaxLfnEntries = 20; // 20 x 13 characters hold 255

bool is_separator(TCHAR c) {
    return c == '/' || c == '\\';
}

bool is_forbidden(WCHAR wc) {
    return wc < 0x80 && std::strchr("\"*:<>?|\x7F", static_cast<int>(wc)) != nullptr;
}

// Builds the 8.3 form of the long name into fn[0..10] and returns the flags
// that say whether it is exact, needs long-name entries, or is lower case.
BYTE make_short_name(const WCHAR* lfn, UINT len, BYTE* fn) {
    std::memset(fn, ' ', 11);
    BYTE flags = 0;
    UINT si = 0;
    while(si < len && lfn[si] == ' ') {
        ++si;
    }
    if(si > 0 || lfn[si] == '.') {
        flags |= kNsLoss | kNsLfn; // leading spaces or dot cannot be kept
    }
    UINT dot = len;
    while(dot > 0 && lfn[dot - 1] != '.') {
        --dot;
    }
    const UINT ext_start = (dot > 0 && dot - 1 > si) ? dot - 1 : len; // index of the extension's dot
    UINT i = 0;
    UINT limit = 8;
    bool in_ext = false;
    BYTE cases = 0; // 1 lower body, 2 upper body, 4 lower ext, 8 upper ext
    for(; si < len; ++si) {
        WCHAR wc = lfn[si];
        if(si == ext_start) {
            i = 8;
            limit = 11;
            in_ext = true;
            continue;
        }
        if(wc == ' ' || wc == '.') {
            flags |= kNsLoss | kNsLfn;
            continue;
        }
        if(i >= limit) {
            flags |= kNsLoss | kNsLfn;
            if(in_ext || ext_start >= len) {
                break;
            }
            si = ext_start - 1; // body full: go on with the extension
            continue;
        }
        if(wc >= 0x80) {
            flags |= kNsLfn; // a short name outside ASCII depends on the reader's code page
            wc = ff_uni2oem(ff_wtoupper(wc), FF_CODE_PAGE);
            if(wc == 0) {
                wc = '_';
                flags |= kNsLoss;
            }
        } else if(std::strchr("+,;=[]", static_cast<int>(wc)) != nullptr) {
            wc = '_';
            flags |= kNsLoss | kNsLfn;
        } else if(wc >= 'A' && wc <= 'Z') {
            cases |= in_ext ? 8 : 2;
        } else if(wc >= 'a' && wc <= 'z') {
            cases |= in_ext ? 4 : 1;
            wc = static_cast<WCHAR>(wc - 0x20);
        }
        fn[i++] = static_cast<BYTE>(wc);
    }
    if(fn[0] == ' ') {
        fn[0] = '_';
        flags |= kNsLoss | kNsLfn;
    }
    if(fn[0] == dirent::kDeleted) {
        fn[0] = 0x05; // a name really starting with 0xE5 is stored as 0x05
    }
    if((cases & 3) == 3 || (cases & 12) == 12) {
        flags |= kNsLfn; // mixed case needs the long name
    }
    if(!(flags & kNsLfn)) {
        if(cases & 1) {
            flags |= kNsBody;
        }
        if(cases & 4) {
            flags |= kNsExt;
        }
    }
    return flags;
}

// Converts a UTF-16 name to code page 437; false if a character has no code.
bool to_oem(const WCHAR* src, UINT len, TCHAR* dst, UINT cap) {
    if(len >= cap) {
        return false;
    }
    for(UINT i = 0; i < len; ++i) {
        const WCHAR c = src[i] < 0x80 ? src[i] : ff_uni2oem(src[i], FF_CODE_PAGE);
        if(c == 0) {
            return false;
        }
        dst[i] = static_cast<TCHAR>(c);
    }
    dst[len] = 0;
    return true;
}

// "NAME.EXT" from a short entry, optionally with its stored lower-case flags.
void short_name_text(const BYTE* e, TCHAR* out, bool apply_case) {
    const BYTE nt = e[dirent::kNtRes];
    UINT j = 0;
    auto put = [&](UINT i, BYTE lower_flag) {
        BYTE c = e[i];
        if(i == 0 && c == 0x05) {
            c = dirent::kDeleted;
        }
        if(apply_case && c >= 'A' && c <= 'Z' && (nt & lower_flag)) {
            c = static_cast<BYTE>(c + 0x20);
        }
        out[j++] = static_cast<TCHAR>(c);
    };
    UINT body = 8;
    while(body > 0 && e[body - 1] == ' ') {
        --body;
    }
    for(UINT i = 0; i < body; ++i) {
        put(i, dirent::kNtLowerBody);
    }
    UINT ext = 11;
    while(ext > 8 && e[ext - 1] == ' ') {
        --ext;
    }
    if(ext > 8) {
        out[j++] = '.';
        for(UINT i = 8; i < ext; ++i) {
            put(i, dirent::kNtLowerExt);
        }
    }
    out[j] = 0;
}

} // namespace

UINT name_length(const WCHAR* lfn) {
    UINT n = 0;
    while(n < FF_MAX_LFN && lfn[n] != 0) {
        ++n;
    }
    return n;
}

bool name_equal_ci(WCHAR a, WCHAR b) {
    return a == b || ff_wtoupper(a) == ff_wtoupper(b);
}

FRESULT name_parse(DIR* dp, NameWork* nw, const TCHAR** path) {
    const TCHAR* p = *path;
    WCHAR* lfn = nw->lfn;
    UINT di = 0;
    for(;;) {
        const BYTE c = static_cast<BYTE>(*p);
        if(c < ' ' || is_separator(static_cast<TCHAR>(c))) {
            break;
        }
        ++p;
        const WCHAR wc = c < 0x80 ? c : ff_oem2uni(c, FF_CODE_PAGE);
        if(wc == 0 || is_forbidden(wc) || di >= FF_MAX_LFN) {
            return FR_INVALID_NAME;
        }
        lfn[di++] = wc;
    }
    while(is_separator(*p)) {
        ++p;
    }
    const BYTE last = static_cast<BYTE>(*p) < ' ' ? kNsLast : 0;
    *path = p;
    // Trailing spaces and dots are not part of a name ("." and ".." end up empty).
    while(di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) {
        --di;
    }
    lfn[di] = 0;
    if(di == 0) {
        return FR_INVALID_NAME;
    }
    dp->fn[kNsFlag] = static_cast<BYTE>(last | make_short_name(lfn, di, dp->fn));
    return FR_OK;
}

BYTE sfn_checksum(const BYTE* sfn) {
    BYTE sum = 0;
    for(UINT i = 0; i < 11; ++i) {
        sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    }
    return sum;
}

bool lfn_compare(const WCHAR* lfn, const BYTE* ent) {
    if(ld16(ent + lfnent::kFstClusLo) != 0) {
        return false;
    }
    const UINT ord = ent[lfnent::kOrd] & 0x3F;
    if(ord == 0 || ord > kMaxLfnEntries) {
        return false;
    }
    const UINT len = name_length(lfn);
    const UINT start = (ord - 1) * lfnent::kCharsPerEntry;
    const bool last = ent[lfnent::kOrd] & lfnent::kLast;
    if(start >= len || (!last && start + lfnent::kCharsPerEntry > len) ||
        (last && start + lfnent::kCharsPerEntry < len)) {
        return false;
    }
    for(UINT k = 0; k < lfnent::kCharsPerEntry; ++k) {
        const UINT pos = start + k;
        const WCHAR c = ld16(ent + kLfnCharOffsets[k]);
        if(pos < len) {
            if(c == 0 || !name_equal_ci(c, lfn[pos])) {
                return false;
            }
        } else if(pos == len && c != 0) {
            return false;
        }
    }
    return true;
}

bool lfn_collect(WCHAR* lfn, const BYTE* ent) {
    if(ld16(ent + lfnent::kFstClusLo) != 0) {
        return false;
    }
    const UINT ord = ent[lfnent::kOrd] & 0x3F;
    if(ord == 0 || ord > kMaxLfnEntries) {
        return false;
    }
    UINT i = (ord - 1) * lfnent::kCharsPerEntry;
    for(UINT k = 0; k < lfnent::kCharsPerEntry; ++k) {
        const WCHAR c = ld16(ent + kLfnCharOffsets[k]);
        if(i > FF_MAX_LFN || (i == FF_MAX_LFN && c != 0)) {
            return false;
        }
        lfn[i++] = c;
        if(c == 0) {
            return true; // the rest is padding
        }
    }
    if(ent[lfnent::kOrd] & lfnent::kLast) {
        if(i > FF_MAX_LFN) {
            return false;
        }
        lfn[i] = 0; // the name fills its last entry exactly
    }
    return true;
}

void lfn_store(const WCHAR* lfn, BYTE* ent, BYTE ord_byte, BYTE sum) {
    const UINT len = name_length(lfn);
    const UINT start = ((ord_byte & 0x3F) - 1u) * lfnent::kCharsPerEntry;
    std::memset(ent, 0, kEntrySize);
    ent[lfnent::kOrd] = ord_byte;
    ent[lfnent::kAttr] = dirent::kAttrLfn;
    ent[lfnent::kChksum] = sum;
    for(UINT k = 0; k < lfnent::kCharsPerEntry; ++k) {
        const UINT pos = start + k;
        const WCHAR c = pos < len ? lfn[pos] : pos == len ? 0x0000 : 0xFFFF;
        st16(ent + kLfnCharOffsets[k], c);
    }
}

void entry_info(const DIR* dp, const NameWork* nw, FILINFO* fno) {
    if(dp->obj.fs->fs_type == FS_EXFAT) {
        const BYTE* set = nw->set;
        const BYTE* stream = set + kEntrySize;
        const UINT len = stream[xent::kNameLength];
        WCHAR name[FF_MAX_LFN + 1];
        for(UINT i = 0; i < len; ++i) {
            name[i] = ld16(
                set + (2 + i / xent::kCharsPerEntry) * kEntrySize + xent::kNameChars + (i % xent::kCharsPerEntry) * 2);
        }
        if(!to_oem(name, len, fno->fname, sizeof fno->fname)) {
            fno->fname[0] = '?'; // the name cannot be shown in this code page
            fno->fname[1] = 0;
        }
        fno->altname[0] = 0;
        fno->fattrib = static_cast<BYTE>(set[xent::kAttributes] & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC));
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(stream + xent::kDataLength);
        const DWORD ts = ld32(set + xent::kModifyTs);
        fno->fdate = static_cast<WORD>(ts >> 16);
        fno->ftime = static_cast<WORD>(ts);
        return;
    }
    const BYTE* e = dp->dir;
    short_name_text(e, fno->altname, false);
    if(dp->blk_ofs == 0xFFFFFFFF || nw->lfn[0] == 0 ||
        !to_oem(nw->lfn, name_length(nw->lfn), fno->fname, sizeof fno->fname)) {
        short_name_text(e, fno->fname, true);
    }
    fno->fattrib = static_cast<BYTE>(e[dirent::kAttr] & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC));
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld32(e + dirent::kFileSize);
    fno->fdate = ld16(e + dirent::kWrtDate);
    fno->ftime = ld16(e + dirent::kWrtTime);
}

} // namespace fatfs
