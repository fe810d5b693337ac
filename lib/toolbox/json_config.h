/**
 * @file json_config.h
 * A small JSON settings file read and written one integer key at a time. A missing
 * or unparsable file counts as empty and is rewritten when the config is freed.
 * Uses the "storage" record.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1, /**< no file, no valid JSON, or no such key */
    JsonConfigStatusError = 2,   /**< the file could not be read or written */
} JsonConfigStatus;

typedef struct JsonConfig JsonConfig;

JsonConfig* json_config_alloc(void);

/** Writes the object back if it changed, then releases everything; the write-back's status. */
JsonConfigStatus json_config_free(JsonConfig* config);

/** Loads the file (created when absent). A config is opened once. */
JsonConfigStatus json_config_open(JsonConfig* config, const char* file_path);

/**
 * The integer under `key`. When it is missing, `default_value` (may be null) is
 * stored under the key and returned in `value`; without a default `value` is left alone.
 */
JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int* value, const int* default_value);

/** Sets `key` to `value`; written to the file when the config is freed. */
JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int value);

/** Opens the file, reads one key as json_config_read_int does and closes it again. */
JsonConfigStatus json_config_read_single_int(
    const char* file_path, const char* key, int* value, const int* default_value);

/** Opens the file, sets one key and writes it back; the status of the write. */
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int value);

#ifdef __cplusplus
}
#endif
