#include "update_config.h"

#include <toolbox/crc32_calc.h>
#include <toolbox/path.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>
#include <tarn/core/record.h>
#include <tarn_hal/tarn_hal_version.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>

#define TAG "Updater"

extern "C" bool update_config_read_pointer_file(Storage* storage, TarnString* manifest_path) {
    tarn_check(storage != NULL);
    tarn_check(manifest_path != NULL);

    File* file = storage_file_alloc(storage);
    tarn_string_reset(manifest_path);
    TARN_LOG_D(TAG, "Reading ptr: %s", UPDATE_CONFIG_POINTER_PATH);

    bool ok = false;
    if(!storage_file_open(file, UPDATE_CONFIG_POINTER_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TARN_LOG_E(TAG, "Ptr open failed: %s, Err: %s", UPDATE_CONFIG_POINTER_PATH,
            storage_error_get_desc(storage_file_get_error(file)));
    } else {
        char buffer[UPDATE_CONFIG_POINTER_MAX_LENGTH + 1];
        size_t read = storage_file_read(file, buffer, UPDATE_CONFIG_POINTER_MAX_LENGTH);
        FS_Error error = storage_file_get_error(file);
        if(error != FSE_OK || read == 0) {
            TARN_LOG_E(TAG, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error), (int)read);
        } else {
            buffer[read] = '\0';
            tarn_string_set_str(manifest_path, buffer);
            TARN_LOG_D(TAG, "Update path read: '%s'", buffer);
            ok = true;
        }
    }
    if(storage_file_is_open(file)) storage_file_close(file);
    storage_file_free(file);
    return ok;
}

extern "C" UpdateConfig* update_config_alloc(void) {
    UpdateConfig* update_config = static_cast<UpdateConfig*>(calloc(1, sizeof(UpdateConfig)));
    update_config->storage = static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
    update_config->file = storage_file_alloc(update_config->storage);
    update_config->config = updater_manifest_alloc();
    return update_config;
}

extern "C" void update_config_free(UpdateConfig* update_config) {
    tarn_check(update_config != NULL);
    updater_manifest_free(update_config->config);
    storage_file_free(update_config->file);
    tarn_record_close(RECORD_STORAGE);
    free(update_config);
}

namespace {

UpdateConfigValidation load(UpdateConfig* update_config, const char* manifest_path, const char* directory) {
    File* file = update_config->file;
    UpdateManifest* manifest = update_config->config;

    // The pointer file is taken verbatim, so a line break an editor left at its end is
    // part of the path. The file system would end the name at that byte and open a file
    // other than the one named: a path with a control byte names no manifest.
    const bool has_control_byte = std::any_of(
        manifest_path, manifest_path + strlen(manifest_path), [](char c) { return (unsigned char)c < 0x20; });
    if(has_control_byte || !storage_file_open(file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TARN_LOG_E(TAG, "Failed to open manifest '%s'", manifest_path);
        storage_file_close(file);
        return UpdateConfigValidationManifestPathInvalid;
    }
    bool parsed = updater_manifest_init_from_file(manifest, file);
    storage_file_close(file);
    if(!parsed) {
        TARN_LOG_E(TAG, "Failed to read manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestInvalid;
    }
    updater_manifest_prefix_paths(manifest, directory);
    const char* stage = tarn_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathStage));
    TARN_LOG_I(TAG, "Updater stage from manifest: %s", stage);

    if(manifest->version != UPDATE_MANIFEST_VERSION) {
        TARN_LOG_E(TAG, "Manifest version mismatch: expected %d, got %lu", (int)UPDATE_MANIFEST_VERSION,
            (unsigned long)manifest->version);
        return UpdateConfigValidationOutdatedManifestVersion;
    }
    const uint8_t device_target = tarn_hal_version_get_hw_target();
    if(manifest->target != device_target) {
        TARN_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'", (unsigned)manifest->target,
            (unsigned)device_target);
        return UpdateConfigValidationTargetMismatch;
    }
    if(stage[0] == '\0') {
        TARN_LOG_E(TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if(!storage_file_open(file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TARN_LOG_E(TAG, "Failed to open stage file %s", stage);
        storage_file_close(file);
        return UpdateConfigValidationStageMissing;
    }
    uint32_t crc = crc32_calc_file(file, NULL, NULL);
    storage_file_close(file);
    if(crc != manifest->updater_stage_crc32) {
        TARN_LOG_E(TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage,
            (unsigned long)manifest->updater_stage_crc32, (unsigned long)crc);
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

} // namespace

extern "C" UpdateConfigValidation update_config_load(UpdateConfig* update_config, const char* manifest_path) {
    tarn_check(update_config != NULL);
    tarn_check(manifest_path != NULL);

    TarnString* directory = tarn_string_alloc();
    path_extract_dirname(manifest_path, directory);
    UpdateConfigValidation result = load(update_config, manifest_path, tarn_string_get_cstr(directory));
    tarn_string_free(directory);
    return result;
}

extern "C" const UpdateManifest* update_config_get_manifest(const UpdateConfig* update_config) {
    tarn_check(update_config != NULL);
    return update_config->config;
}
