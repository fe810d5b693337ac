/*
 * Build configuration of the FAT/exFAT library, in FatFs's option names so the
 * real FatFs can take its place with the same file.
 *
 * The values are the ones the SD card back end relies on: two volumes on one
 * card (MBR partitions 1 and 2, mapped through VolToPart), long names with the
 * work buffer on the caller's stack, exFAT, 512-byte sectors, code page 437,
 * no current directory, no locking (one thread calls the library), fast seek,
 * one sector buffer per file, labels, mkfs and fdisk.
 */
#ifndef FFCONF_DEF
#define FFCONF_DEF 80286 /* revision of the option set this file follows */

/* ---- Function set ---- */
#define FF_FS_READONLY 0  /* 0: read and write */
#define FF_FS_MINIMIZE 0  /* 0: full basic function set */
#define FF_USE_FIND 0     /* f_findfirst/f_findnext: not offered */
#define FF_USE_MKFS 1     /* f_mkfs */
#define FF_USE_FASTSEEK 1 /* cluster link map for f_lseek/f_read/f_write */
#define FF_USE_EXPAND 0   /* f_expand: not offered */
#define FF_USE_CHMOD 0    /* f_chmod/f_utime: not offered */
#define FF_USE_LABEL 1    /* f_getlabel/f_setlabel */
#define FF_USE_FORWARD 0  /* f_forward: not offered */
#define FF_USE_STRFUNC 0  /* f_gets/f_putc/f_puts/f_printf: not offered */

/* ---- Locale and names ---- */
#define FF_CODE_PAGE 437 /* API strings are code page 437 (US OEM) */
#define FF_USE_LFN 2     /* long names; 2: work buffer on the caller's stack, 3: ff_memalloc */
#define FF_MAX_LFN 255   /* longest name in UTF-16 units */
#define FF_LFN_UNICODE 0 /* 0: API strings in the OEM code page (TCHAR is char) */
#define FF_LFN_BUF 255   /* FILINFO.fname capacity, without the NUL */
#define FF_SFN_BUF 12    /* FILINFO.altname capacity, without the NUL */
#define FF_FS_RPATH 0    /* no current directory: every path starts at a volume root */

/* ---- Drives and volumes ---- */
#define FF_VOLUMES 2          /* "0:" and "1:" */
#define FF_STR_VOLUME_ID 0    /* volumes are named by number only */
#define FF_MULTI_PARTITION 1  /* volumes map to partitions through VolToPart[] */
#define FF_MIN_SS 512         /* sector size is fixed ... */
#define FF_MAX_SS 512         /* ... at 512 bytes */
#define FF_LBA64 0            /* 32-bit sector numbers, MBR only */
#define FF_MIN_GPT 0x10000000 /* unused with FF_LBA64 0 */
#define FF_USE_TRIM 1         /* mkfs announces the area it reformats with CTRL_TRIM */

/* ---- System ---- */
#define FF_FS_TINY 0            /* each FIL has its own sector buffer */
#define FF_FS_EXFAT 1           /* exFAT, with 64-bit file sizes and positions */
#define FF_SECTOR_CACHE 16      /* clean copies of FAT, bitmap and folder sectors kept in each FATFS */
#define FF_DIR_CACHE_SLOTS 4096 /* folder lookup cache in each FATFS: 4-byte slots, at most half filled */
#define FF_FS_NORTC 0           /* time stamps come from get_fattime() ... */
#define FF_NORTC_MON 2          /* ... which the glue answers with 2024-02-23 00:00:00 */
#define FF_NORTC_MDAY 23
#define FF_NORTC_YEAR 2024
#define FF_FS_NOFSINFO 0   /* trust the FAT32 FSInfo free count and next-free hint */
#define FF_FS_LOCK 0       /* no file sharing control: the storage service keeps its own list */
#define FF_FS_REENTRANT 0  /* no locking: only the storage service thread calls the library */
#define FF_FS_TIMEOUT 1000 /* unused without re-entrancy */

#endif /* FFCONF_DEF */
