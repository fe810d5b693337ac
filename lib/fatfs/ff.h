/*
 * FAT12/16/32 and exFAT file system with the FatFs application interface.
 *
 * This is the project's own implementation of the subset of FatFs (R0.15
 * interface) that the storage service uses; names, types, result codes, flags
 * and observable behaviour are FatFs's, so the real FatFs can replace it.
 * See README.md for the subset and the design.
 *
 * The members of FATFS, FIL, DIR and FFOBJID are the library's working state:
 * applications read them only through the macros below (f_size, f_tell, ...)
 * and the members FatFs documents as readable (FATFS.fs_type, .csize, .n_fatent,
 * .free_clst; FILINFO in full).
 */
#ifndef FF_DEFINED
#define FF_DEFINED 80286 /* revision of the interface this header follows */

#ifdef __cplusplus
extern "C" {
#endif

#include <stdint.h>

#include "ffconf.h"

#if FF_DEFINED != FFCONF_DEF
#error Wrong configuration file (ffconf.h).
#endif

/* Integer types of the interface */
typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef WORD WCHAR;

/* API strings: code page 437 bytes */
typedef char TCHAR;
#define _T(x) x
#define _TEXT(x) x

/* File sizes and positions: 64-bit with exFAT */
#if FF_FS_EXFAT
typedef QWORD FSIZE_t;
#else
typedef DWORD FSIZE_t;
#endif

/* Sector numbers */
#if FF_LBA64
typedef QWORD LBA_t;
#else
typedef DWORD LBA_t;
#endif

/* Volume to partition map, defined by the application (the storage glue) */
#if FF_MULTI_PARTITION
typedef struct {
    BYTE pd; /* physical drive */
    BYTE pt; /* partition: 0 = auto detect, 1-4 = MBR partition */
} PARTITION;
extern PARTITION VolToPart[]; /* one entry per volume, FF_VOLUMES entries */
#endif

/* Lookup cache of the folder last created in (internal; see README "Folder cache") */
typedef struct {
    BYTE valid;                     /* 1: describes folder `sclust` of mount generation `id` */
    BYTE complete;                  /* 1: `keys` holds a key of every name the folder answers to */
    WORD id;                        /* mount generation it was built under */
    WORD count;                     /* keys stored */
    DWORD sclust;                   /* the folder's first cluster (0: the FAT12/16 root area) */
    DWORD first_free;               /* byte offset: every entry before it is in use */
    DWORD keys[FF_DIR_CACHE_SLOTS]; /* name keys, open addressing; 0: empty slot */
} FFDIRCACHE;

/* Where a walk along one cluster chain last ended (internal): a later walk of
   the same chain to that cluster or beyond starts there instead of reading
   the FAT from the chain's start again */
typedef struct {
    WORD id;      /* mount generation it was found under; 0: none */
    DWORD sclust; /* the chain's first cluster */
    DWORD index;  /* position of `clst` in the chain */
    DWORD clst;   /* the cluster at that position */
} FFCHAINPOS;

/* Clean copies of sectors that passed through the window (internal): each
   equals what the card holds. Off from the first disk error until the next
   mount, so a card that failed is always asked again */
typedef struct {
    BYTE on;                     /* 1: the volume is mounted and no disk error came since */
    DWORD clock;                 /* use counter, for replacing the oldest copy */
    LBA_t sect[FF_SECTOR_CACHE]; /* 0xFFFFFFFF: slot empty */
    DWORD used[FF_SECTOR_CACHE]; /* last use */
    BYTE data[FF_SECTOR_CACHE][FF_MAX_SS];
} FFSECTCACHE;

/* File system object: one per mounted volume */
typedef struct {
    BYTE fs_type;    /* FS_FAT12, FS_FAT16, FS_FAT32, FS_EXFAT, or 0 when not mounted */
    BYTE pdrv;       /* physical drive */
    BYTE ldrv;       /* logical drive (volume) number */
    BYTE n_fats;     /* number of FATs (1 or 2) */
    BYTE wflag;      /* win[] holds changes not yet written */
    BYTE fsi_flag;   /* FAT32 FSInfo: bit 7 unusable, bit 0 needs writing */
    WORD id;         /* mount generation; objects opened under another generation are stale */
    WORD n_rootdir;  /* FAT12/16: root directory entries */
    WORD csize;      /* sectors per cluster */
    DWORD last_clst; /* allocation hint: last allocated cluster */
    DWORD free_clst; /* free clusters, 0xFFFFFFFF when not known */
    DWORD n_fatent;  /* clusters + 2: valid cluster numbers are 2 .. n_fatent - 1 */
    DWORD fsize;     /* sectors per FAT (exFAT: sectors of the FAT) */
    LBA_t volbase;   /* first sector of the volume */
    LBA_t volsize;   /* sectors in the volume: no access leaves volbase .. volbase + volsize */
    LBA_t fatbase;   /* first sector of the (first) FAT */
    LBA_t dirbase;   /* FAT12/16: first root directory sector; FAT32/exFAT: root cluster */
    LBA_t database;  /* first sector of cluster 2 */
#if FF_FS_EXFAT
    LBA_t bitbase;                   /* exFAT: first sector of the allocation bitmap */
    DWORD bitmap_clst, bitmap_nclst; /* exFAT: the bitmap's own clusters (one run) */
    DWORD upcase_clst, upcase_nclst; /* exFAT: the up-case table's run (0 clusters: none) */
#endif
    LBA_t winsect;       /* sector held in win[], 0xFFFFFFFF when none */
    BYTE win[FF_MAX_SS]; /* sector window for FAT, directory and bitmap access */
    FFSECTCACHE scache;  /* recently used FAT, bitmap and folder sectors */
    FFCHAINPOS chainpos; /* end of the last chain walk (see chain_at) */
    FFDIRCACHE dcache;   /* names and first free entry of one folder */
} FATFS;

/* Identity of a file or directory on a volume */
typedef struct {
    FATFS* fs;       /* volume, null when the object is not open */
    WORD id;         /* mount generation of the volume when opened */
    BYTE attr;       /* AM_* attributes */
    BYTE stat;       /* exFAT: 2 = clusters are contiguous and the FAT chain is not used */
    DWORD sclust;    /* first cluster, 0 when the object has no data */
    FSIZE_t objsize; /* size in bytes (directories: exFAT only) */
#if FF_FS_EXFAT
    FSIZE_t valid_size; /* exFAT: bytes written so far; beyond it the file reads as zeros */
    DWORD c_scl;        /* exFAT: first cluster of the directory holding the entry set */
    DWORD c_size;       /* exFAT: size of that directory in bytes */
    BYTE c_stat;        /* exFAT: that directory's contiguity (as stat) */
    DWORD c_ofs;        /* exFAT: offset of the entry set in that directory */
#endif
} FFOBJID;

/* Open file */
typedef struct {
    FFOBJID obj;    /* object identity (must be first) */
    BYTE flag;      /* FA_* access flags and internal state */
    BYTE err;       /* sticky error: the file refuses further work once set */
    FSIZE_t fptr;   /* read/write position */
    DWORD clust;    /* cluster holding fptr (0 when fptr is 0) */
    LBA_t sect;     /* sector held in buf[], 0 when none */
    LBA_t dir_sect; /* FAT: sector of the short directory entry */
    UINT dir_ofs;   /* FAT: byte offset of that entry in its sector */
#if FF_USE_FASTSEEK
    DWORD* cltbl; /* cluster link map, null when not used */
#endif
#if !FF_FS_TINY
    BYTE buf[FF_MAX_SS]; /* partial-sector buffer */
#endif
} FIL;

/* Open directory */
typedef struct {
    FFOBJID obj; /* object identity (must be first) */
    DWORD dptr;  /* byte offset of the current entry */
    DWORD clust; /* cluster of the current entry (0: FAT12/16 root area) */
    LBA_t sect;  /* sector of the current entry, 0 at the end */
    BYTE* dir;   /* the current entry in the volume's win[] */
    BYTE fn[12]; /* short name being looked up or created, plus status */
#if FF_USE_LFN
    DWORD blk_ofs; /* offset of the first entry of the current entry block, 0xFFFFFFFF if none */
#endif
    DWORD loop_mark; /* loop detection along the directory's chain: the cluster remembered ... */
    DWORD loop_span; /* ... how many steps until the next one is remembered ... */
    DWORD loop_step; /* ... and the steps taken since */
} DIR;

/* Entry information returned by f_readdir and f_stat */
typedef struct {
    FSIZE_t fsize; /* size in bytes */
    WORD fdate;    /* modification date */
    WORD ftime;    /* modification time */
    BYTE fattrib;  /* AM_* attributes */
#if FF_USE_LFN
    TCHAR altname[FF_SFN_BUF + 1]; /* short name (FAT), empty on exFAT */
    TCHAR fname[FF_LFN_BUF + 1];   /* name; empty at the end of a directory */
#else
    TCHAR fname[12 + 1];
#endif
} FILINFO;

/* Format options of f_mkfs */
typedef struct {
    BYTE fmt;      /* FM_* */
    BYTE n_fat;    /* number of FATs (1 or 2; 0 = 1) */
    UINT align;    /* data area alignment in sectors (0 = from GET_BLOCK_SIZE) */
    UINT n_root;   /* FAT12/16 root directory entries (0 = 512) */
    DWORD au_size; /* cluster size in bytes (0 = by volume size) */
} MKFS_PARM;

/* Results (FatFs order) */
typedef enum {
    FR_OK = 0,              /* (0) succeeded */
    FR_DISK_ERR,            /* (1) a hard error in the low level disk I/O layer */
    FR_INT_ERR,             /* (2) assertion failed: inconsistent volume or state */
    FR_NOT_READY,           /* (3) the physical drive does not work */
    FR_NO_FILE,             /* (4) could not find the file */
    FR_NO_PATH,             /* (5) could not find the path */
    FR_INVALID_NAME,        /* (6) the path name format is invalid */
    FR_DENIED,              /* (7) access denied or directory full */
    FR_EXIST,               /* (8) the object exists */
    FR_INVALID_OBJECT,      /* (9) the file/directory object is invalid */
    FR_WRITE_PROTECTED,     /* (10) the physical drive is write protected */
    FR_INVALID_DRIVE,       /* (11) the logical drive number is invalid */
    FR_NOT_ENABLED,         /* (12) the volume has no work area */
    FR_NO_FILESYSTEM,       /* (13) no valid FAT volume */
    FR_MKFS_ABORTED,        /* (14) f_mkfs could not make the volume */
    FR_TIMEOUT,             /* (15) timeout waiting for access */
    FR_LOCKED,              /* (16) refused by the sharing policy */
    FR_NOT_ENOUGH_CORE,     /* (17) LFN buffer or link map could not be had */
    FR_TOO_MANY_OPEN_FILES, /* (18) too many open files */
    FR_INVALID_PARAMETER    /* (19) a parameter is invalid */
} FRESULT;

/* File and directory functions */
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);

/* Volume functions */
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)

/* Supplied by the application (the storage glue) */
#if !FF_FS_NORTC
DWORD get_fattime(void); /* bits 31-25 year-1980, 24-21 month, 20-16 day, 15-11 hour, 10-5 minute, 4-0 second/2 */
#endif

/* Supplied by the library */
#if FF_USE_LFN >= 1
WCHAR ff_oem2uni(WCHAR oem, WORD cp); /* OEM code to Unicode, 0 if not convertible */
WCHAR ff_uni2oem(DWORD uni, WORD cp); /* Unicode to OEM code, 0 if not convertible */
DWORD ff_wtoupper(DWORD uni);         /* Unicode upper case */
#endif
#if FF_USE_LFN == 3
void* ff_memalloc(UINT msize); /* long-name work buffer, from the system heap */
void ff_memfree(void* mblock);
#endif

/* Flags and constants */
#if FF_USE_FASTSEEK
#define CREATE_LINKMAP ((FSIZE_t)0 - 1) /* f_lseek: build the cluster link map */
#endif

/* f_open modes */
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

/* f_mkfs formats */
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

/* File system types (FATFS.fs_type) */
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

/* Attributes (FILINFO.fattrib) */
#define AM_RDO 0x01 /* read only */
#define AM_HID 0x02 /* hidden */
#define AM_SYS 0x04 /* system */
#define AM_DIR 0x10 /* directory */
#define AM_ARC 0x20 /* archive */

#ifdef __cplusplus
}
#endif

#endif /* FF_DEFINED */
