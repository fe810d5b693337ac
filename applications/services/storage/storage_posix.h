/**
 * @file storage_posix.h
 * Descriptor table of the POSIX-style file layer: small numbers for open Files.
 * The service creates it at start-up, as the storage service's start-up sequence
 * asks; no part of the updater opens files through it.
 */
#pragma once

#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StoragePosix StoragePosix;

/** Creates the process-wide table for `storage`; it must not exist yet. */
void storage_posix_init(Storage* storage);

/** The table, or NULL before the service created it. */
StoragePosix* storage_posix_get(void);

/** Forgets the table of an earlier run (the system starts from scratch). */
void storage_posix_reset(void);

/** Number of descriptors in use. */
uint32_t storage_posix_descriptor_count(const StoragePosix* posix);

#ifdef __cplusplus
}
#endif
