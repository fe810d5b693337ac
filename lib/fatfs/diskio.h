/*
 * The block device under the file system, in FatFs's names. The library calls
 * these five functions; the board's glue implements them (on the device the SD
 * card driver, in tests a disk image).
 */
#ifndef DISKIO_DEFINED
#define DISKIO_DEFINED

#ifdef __cplusplus
extern "C" {
#endif

#include "ff.h"

/* Status of a physical drive (bit flags) */
typedef BYTE DSTATUS;

#define STA_NOINIT 0x01  /* drive not initialised */
#define STA_NODISK 0x02  /* no medium */
#define STA_PROTECT 0x04 /* write protected */

/* Result of a disk function */
typedef enum {
    RES_OK = 0, /* 0: successful */
    RES_ERROR,  /* 1: read/write error */
    RES_WRPRT,  /* 2: write protected */
    RES_NOTRDY, /* 3: not ready */
    RES_PARERR  /* 4: invalid parameter */
} DRESULT;

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

/* disk_ioctl commands */
#define CTRL_SYNC 0        /* finish pending writes */
#define GET_SECTOR_COUNT 1 /* LBA_t: number of sectors on the drive */
#define GET_SECTOR_SIZE 2  /* WORD: bytes per sector */
#define GET_BLOCK_SIZE 3   /* DWORD: erase block size in sectors (1 if unknown) */
#define CTRL_TRIM 4        /* LBA_t[2]: first and last sector no longer in use */

#ifdef __cplusplus
}
#endif

#endif /* DISKIO_DEFINED */
