/**
 * @file fatfs.h
 * FatFs on the SD card: two volumes, "0:/" on partition 1 and "1:/" on partition 2.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Registers the SD driver for `logical_unit_number` and writes its volume path
 * ("0:/" or "1:/") into `path` (4 bytes). */
void fatfs_init(char* path, size_t logical_unit_number);

#ifdef __cplusplus
}
#endif
