/**
 * @file update_config.h
 * Finding and checking an update package: the pointer file "/ext/.sys_update.txt"
 * holds the path of the package's manifest; loading the manifest checks its format
 * version, the hardware target and the CRC-32 of the updater stage file, and places
 * every path of the package under the manifest's folder.
 *
 * Every failure is one result value and one log line at error level (tag
 * "Updater"); no file is left open.
 */
#pragma once

#include <stdbool.h>

#include <storage/storage.h>
#include <tarn/core/string.h>

#include "update_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_CONFIG_POINTER_PATH "/ext/.sys_update.txt"
/** The pointer file's first bytes, at most this many, are the manifest path. */
#define UPDATE_CONFIG_POINTER_MAX_LENGTH 255U
/** The package format version this device installs (the manifest's "version"). */
#define UPDATE_MANIFEST_VERSION 1U

typedef struct {
    Storage* storage; /**< the "storage" record, open from alloc to free */
    File* file;       /**< used in turn for the manifest and the stage file */
    UpdateManifest* config;
} UpdateConfig;

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

/**
 * Read the manifest path from the pointer file into `manifest_path`, verbatim
 * (nothing trimmed: a trailing line break stays part of the path). False when the
 * file cannot be opened or read, or is empty.
 */
bool update_config_read_pointer_file(Storage* storage, TarnString* manifest_path);

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* update_config);

/**
 * Load the manifest at `manifest_path` and check the package. Returns
 * UpdateConfigValidationOK, ManifestPathInvalid (cannot open), ManifestInvalid
 * (cannot read or parse), OutdatedManifestVersion (not version 1),
 * TargetMismatch, StageMissing (no stage path or no stage file) or
 * StageIntegrityError (CRC mismatch). The manifest is kept for the later stages.
 */
UpdateConfigValidation update_config_load(UpdateConfig* update_config, const char* manifest_path);

const UpdateManifest* update_config_get_manifest(const UpdateConfig* update_config);

#ifdef __cplusplus
}
#endif
