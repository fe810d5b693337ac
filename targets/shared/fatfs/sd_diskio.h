/**
 * @file sd_diskio.h
 * The SD card as a FatFs disk driver, over the SD host's block functions.
 */
#pragma once

#include "ff_gen_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Limit of one block transfer. */
#define SD_DISKIO_TIMEOUT_MS 10000U

extern const Diskio_drvTypeDef sd_fatfs_driver;

#ifdef __cplusplus
}
#endif
