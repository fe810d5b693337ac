#include "update_manifest.h"

#include <cJSON.h>
#include <toolbox/json_nesting.h>
#include <toolbox/path.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#define TAG "Updater"

namespace {

TarnString** path_field(UpdateManifest* manifest, UpdateManifestPath path) {
    switch(path) {
    case UpdateManifestPathStage:
        return &manifest->updater_stage;
    case UpdateManifestPathResources:
        return &manifest->updater_resources;
    case UpdateManifestPath917:
        return &manifest->updater_sil_fw;
    case UpdateManifestPath917Radio:
        return &manifest->updater_sil_radio_fw;
    case UpdateManifestPathDfu:
        return &manifest->updater_dfu;
    }
    return NULL;
}

const UpdateManifestPath all_paths[] = {
    UpdateManifestPathStage,
    UpdateManifestPathResources,
    UpdateManifestPath917,
    UpdateManifestPath917Radio,
    UpdateManifestPathDfu,
};

// Truncation towards zero, with the out-of-range values pinned: negative and NaN
// give 0, 2^32 and above give 0xFFFFFFFF.
uint32_t number_to_uint32(const cJSON* item) {
    if(!cJSON_IsNumber(item)) return 0;
    double value = item->valuedouble;
    if(isnan(value) || value <= 0.0) return 0;
    if(value >= 4294967296.0) return UINT32_MAX;
    return (uint32_t)value;
}

const char* string_of(const cJSON* item) {
    if(!cJSON_IsString(item) || item->valuestring == NULL) return "";
    return item->valuestring;
}

// A name segment made only of dots and blanks with two dots or more climbs out of
// its folder: the card drops trailing dots and blanks, so "..." and ".. " are "..".
// The path is judged as it will be used: path_append trims the blanks and line
// breaks around it, and the card ends a path at its first control byte.
bool has_parent_segment(const char* path) {
    while(*path == ' ' || *path == '\t' || *path == '\n' || *path == '\r') path++;
    const char* segment = path;
    for(const char* p = path;; p++) {
        const bool ends = (unsigned char)*p < 0x20;
        if(*p == '/' || *p == '\\' || ends) {
            size_t dots = 0;
            bool only_dots_and_blanks = true;
            for(const char* c = segment; c < p; c++) {
                if(*c == '.') {
                    dots++;
                } else if(*c != ' ') {
                    only_dots_and_blanks = false;
                    break;
                }
            }
            if(only_dots_and_blanks && dots >= 2) return true;
            if(ends) return false;
            segment = p + 1;
        }
    }
}

const char* const path_keys[] = {
    "updater_stage",
    "updater_resources",
    "updater_sil_fw",
    "updater_sil_radio_fw",
    "updater_dfu",
};

} // namespace

extern "C" UpdateManifest* updater_manifest_alloc(void) {
    UpdateManifest* manifest = static_cast<UpdateManifest*>(calloc(1, sizeof(UpdateManifest)));
    manifest->updater_stage = tarn_string_alloc();
    manifest->updater_resources = tarn_string_alloc();
    manifest->updater_sil_fw = tarn_string_alloc();
    manifest->updater_sil_radio_fw = tarn_string_alloc();
    manifest->updater_dfu = tarn_string_alloc();
    manifest->update_name = tarn_string_alloc();
    return manifest;
}

extern "C" void updater_manifest_free(UpdateManifest* manifest) {
    if(manifest == NULL) return;
    tarn_string_free(manifest->updater_stage);
    tarn_string_free(manifest->updater_resources);
    tarn_string_free(manifest->updater_sil_fw);
    tarn_string_free(manifest->updater_sil_radio_fw);
    tarn_string_free(manifest->updater_dfu);
    tarn_string_free(manifest->update_name);
    free(manifest);
}

namespace {

// The refusal rules, in the order they are applied. On UpdateManifestRefusalNone the
// parsed tree is handed to the caller, who deletes it.
UpdateManifestRefusal refusal_of(const uint8_t* json, size_t size, cJSON** parsed) {
    UpdateManifestRefusal refusal = {UpdateManifestRefusalNone, 0, UpdateManifestPathStage};
    if(size == 0) {
        refusal.reason = UpdateManifestRefusalEmpty;
        return refusal;
    }
    const char* text = reinterpret_cast<const char*>(json);
    if(size > UPDATE_MANIFEST_MAX_SIZE) {
        TARN_LOG_W(TAG, "Manifest of %lu bytes is above the limit of %lu", (unsigned long)size,
            (unsigned long)UPDATE_MANIFEST_MAX_SIZE);
        refusal.reason = UpdateManifestRefusalTooLarge;
        return refusal;
    }
    // The depth guard stops at a NUL byte, where cJSON reads on (it takes NUL for
    // white space); JSON text never holds one.
    if(memchr(text, '\0', size) != NULL) {
        TARN_LOG_W(TAG, "Manifest holds a NUL byte");
        refusal.reason = UpdateManifestRefusalNulByte;
        return refusal;
    }
    // cJSON recurses once per level: refuse deep text before it reaches the parser.
    if(!json_nesting_within(text, size, UPDATE_MANIFEST_MAX_DEPTH)) {
        TARN_LOG_W(TAG, "Manifest nests deeper than %u levels", (unsigned)UPDATE_MANIFEST_MAX_DEPTH);
        refusal.reason = UpdateManifestRefusalTooDeep;
        return refusal;
    }
    const char* end = NULL;
    cJSON* root = cJSON_ParseWithLengthOpts(text, size, &end, false);
    if(root == NULL) {
        refusal.reason = UpdateManifestRefusalNotJson;
        refusal.error_offset = end != NULL && end >= text ? (size_t)(end - text) : 0;
        return refusal;
    }

    for(size_t i = 0; i < sizeof(path_keys) / sizeof(path_keys[0]); i++) {
        const char* value = string_of(cJSON_GetObjectItem(root, path_keys[i]));
        if(has_parent_segment(value)) {
            TARN_LOG_W(TAG, "Manifest path '%s' leaves the package folder", value);
            cJSON_Delete(root);
            refusal.reason = UpdateManifestRefusalLeavesFolder;
            refusal.path = all_paths[i];
            return refusal;
        }
    }
    *parsed = root;
    return refusal;
}

} // namespace

extern "C" UpdateManifestRefusal updater_manifest_refusal(const uint8_t* json, size_t size) {
    tarn_check(json != NULL || size == 0);
    cJSON* root = NULL;
    const UpdateManifestRefusal refusal = refusal_of(json, size, &root);
    cJSON_Delete(root);
    return refusal;
}

extern "C" const char* updater_manifest_path_key(UpdateManifestPath path) {
    for(size_t i = 0; i < sizeof(all_paths) / sizeof(all_paths[0]); i++) {
        if(all_paths[i] == path) return path_keys[i];
    }
    return NULL;
}

extern "C" bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* json, size_t size) {
    tarn_check(manifest != NULL);
    tarn_check(json != NULL && size != 0);

    cJSON* root = NULL;
    if(refusal_of(json, size, &root).reason != UpdateManifestRefusalNone) return false;

    manifest->version = number_to_uint32(cJSON_GetObjectItem(root, "version"));
    const cJSON* target = cJSON_GetObjectItem(root, "target");
    manifest->target = cJSON_IsNumber(target) ? (uint8_t)(target->valueint & 0xFF) : 0;
    manifest->updater_stage_crc32 = number_to_uint32(cJSON_GetObjectItem(root, "updater_stage_crc32"));
    for(size_t i = 0; i < sizeof(path_keys) / sizeof(path_keys[0]); i++) {
        tarn_string_set_str(*path_field(manifest, all_paths[i]), string_of(cJSON_GetObjectItem(root, path_keys[i])));
    }
    tarn_string_set_str(manifest->update_name, string_of(cJSON_GetObjectItem(root, "update_name")));

    cJSON_Delete(root);
    return true;
}

extern "C" bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    tarn_check(manifest != NULL);
    tarn_check(file != NULL);

    uint64_t size = storage_file_size(file);
    if(size == 0) return false;
    // Checked before the allocation: a huge file must not exhaust the heap.
    if(size > UPDATE_MANIFEST_MAX_SIZE) {
        TARN_LOG_W(TAG, "Manifest of %lu bytes is above the limit of %lu", (unsigned long)size,
            (unsigned long)UPDATE_MANIFEST_MAX_SIZE);
        return false;
    }
    uint8_t* buffer = static_cast<uint8_t*>(malloc((size_t)size + 1));
    bool ok = storage_file_read(file, buffer, (size_t)size) == size;
    if(ok) {
        buffer[size] = '\0';
        ok = updater_manifest_init_from_memory(manifest, buffer, (size_t)size);
    }
    free(buffer);
    return ok;
}

extern "C" void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* directory) {
    tarn_check(manifest != NULL);
    tarn_check(directory != NULL);
    for(UpdateManifestPath path : all_paths) {
        TarnString* field = *path_field(manifest, path);
        if(tarn_string_empty(field)) continue;
        TarnString* joined = tarn_string_alloc_set_str(directory);
        path_append(joined, tarn_string_get_cstr(field));
        tarn_string_set(field, joined);
        tarn_string_free(joined);
    }
}

extern "C" const TarnString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    tarn_check(manifest != NULL);
    TarnString** field = path_field(const_cast<UpdateManifest*>(manifest), path);
    return field != NULL ? *field : NULL;
}

extern "C" uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    tarn_check(manifest != NULL);
    return manifest->version;
}

extern "C" uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    tarn_check(manifest != NULL);
    return manifest->target;
}

extern "C" uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    tarn_check(manifest != NULL);
    return manifest->updater_stage_crc32;
}
