/**
 * @file crc32_calc.h
 * CRC-32 (reflected polynomial 0xEDB88320, as zlib and IEEE 802.3) of a buffer or
 * of a whole open file.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Progress of a file CRC in percent. */
typedef void (*FileCrcProgressCb)(const uint8_t progress, void* context);

/**
 * Continues `crc` over `size` bytes; start with 0. Feeding a buffer in pieces, each
 * call taking the previous result, gives the same value as one call.
 */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

/**
 * CRC of the whole of an open file, read from its start in 512-byte blocks.
 * `progress_cb` (may be null) is called at most once per 512 bytes. The file is
 * left where the reading stopped.
 */
uint32_t crc32_calc_file(File* file, const FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
