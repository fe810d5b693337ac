/**
 * @file ff_gen_drv.h
 * Registry of disk drivers under FatFs: each registered driver becomes one
 * physical drive, numbered in registration order, and FatFs's disk functions
 * (diskio.h) dispatch to it.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <diskio.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The five disk functions of one driver; `lun` is the unit it was registered with. */
typedef struct {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} Diskio_drvTypeDef;

/** Slots in the registry, one per FatFs volume. */
#define FATFS_DRIVER_SLOTS 2

/**
 * Registers `driver` for unit `lun` in the next free slot n and writes the volume
 * path "n:/" into `path` (at least 4 bytes). 0 on success, 1 when every slot is
 * taken (nothing changes then).
 */
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* driver, char* path, uint8_t lun);

/** Empties the registry; the storage service starts every run from here. */
void FATFS_UnLinkAll(void);

/** Number of registered drivers. */
uint8_t FATFS_GetAttachedDriversNbr(void);

#ifdef __cplusplus
}
#endif
