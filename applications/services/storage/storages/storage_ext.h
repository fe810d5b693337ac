/**
 * @file storage_ext.h
 * The SD card back end: both storages are partitions of the card, served by
 * FatFs volumes "0:/" (backup) and "1:/" (main). Storage service thread only.
 */
#pragma once

#include <stddef.h>

#include "../storage_glue.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Size of partition 1 ("/bkp") in sectors: 256 MiB. */
#define STORAGE_EXT_BACKUP_SECTORS 0x80000U

/** Label that formatting writes on a volume. */
#define STORAGE_EXT_LABEL "Corvid SD"

/** Forgets the volume registrations of an earlier run; before the first init. */
void storage_ext_reset(void);

/** Binds the storage to FatFs volume `logical_unit_number` (0 backup, 1 main). */
void storage_ext_init(StorageData* storage, size_t logical_unit_number);

/** Brings up the card: 0 when it answered, 1 when it did not. */
FS_Error storage_ext_init_bsp(void);

FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);

/** Partitions the whole card (256 MiB backup, the rest main) and formats both as exFAT. */
FS_Error storage_ext_mk_partititons(void);

/** FatFs result to storage error. */
FS_Error storage_ext_parse_error(int fresult);

#ifdef __cplusplus
}
#endif
