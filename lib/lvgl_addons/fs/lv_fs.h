/**
 * @file lv_fs.h
 * The graphics library's file-system driver (drive letter 'C') over the Storage API:
 * "C:/ext/a.png" reaches the storage service as "/ext/a.png".
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Opens the record "storage" (kept open for ever) and registers the driver with the library.
 *  Call once, after lv_init, from a thread. */
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif
