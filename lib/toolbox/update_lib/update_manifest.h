/**
 * @file update_manifest.h
 * The update manifest: a JSON object naming the files of an update package (updater
 * stage, main firmware DFU image, the radio co-processor's two images, resources
 * archive) with the package's format version, hardware target and the CRC-32 of
 * the stage file.
 *
 * Keys are matched without regard to case; unknown keys are ignored; a missing key
 * or one of the wrong type gives 0 or an empty path. Paths are relative to the
 * manifest's folder (updater_manifest_prefix_paths joins them).
 *
 * Limits that keep a hostile or broken package from hurting the updater: the text
 * may be at most UPDATE_MANIFEST_MAX_SIZE bytes and nest at most
 * UPDATE_MANIFEST_MAX_DEPTH levels (the parser recurses once per level on the
 * worker's stack), and no path may hold a ".." segment (every file of a package
 * lies inside the package's folder).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <storage/storage.h>
#include <tarn/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_MANIFEST_MAX_SIZE (64U * 1024U)
#define UPDATE_MANIFEST_MAX_DEPTH 8U

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    TarnString* updater_stage;
    TarnString* updater_resources;
    TarnString* updater_sil_fw;
    TarnString* updater_sil_radio_fw;
    TarnString* updater_dfu;
    TarnString* update_name;
    uint8_t target;
} UpdateManifest;

/** The five file paths of a manifest. */
typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,      /**< the co-processor's application image */
    UpdateManifestPath917Radio = 3, /**< the co-processor's network (radio) image */
    UpdateManifestPathDfu = 4,      /**< the main firmware */
} UpdateManifestPath;

/** Why updater_manifest_init_from_memory refuses a text (UpdateManifestRefusalNone: it does not). */
typedef enum {
    UpdateManifestRefusalNone = 0,
    UpdateManifestRefusalEmpty,
    UpdateManifestRefusalTooLarge, /**< above UPDATE_MANIFEST_MAX_SIZE */
    UpdateManifestRefusalNulByte,  /**< JSON text never holds a NUL byte */
    UpdateManifestRefusalTooDeep,  /**< nests deeper than UPDATE_MANIFEST_MAX_DEPTH */
    UpdateManifestRefusalNotJson,
    UpdateManifestRefusalLeavesFolder, /**< a path with a ".." segment */
} UpdateManifestRefusalReason;

typedef struct {
    UpdateManifestRefusalReason reason;
    size_t error_offset;     /**< UpdateManifestRefusalNotJson: where the parser stopped */
    UpdateManifestPath path; /**< UpdateManifestRefusalLeavesFolder: the field that leaves the folder */
} UpdateManifestRefusal;

/** A manifest with every number 0 and every string empty. */
UpdateManifest* updater_manifest_alloc(void);
/** Null does nothing. */
void updater_manifest_free(UpdateManifest* update_manifest);

/**
 * Read the whole open file and parse it. False for an empty file, a file above
 * UPDATE_MANIFEST_MAX_SIZE, a short read, or text that
 * updater_manifest_init_from_memory refuses.
 */
bool updater_manifest_init_from_file(UpdateManifest* update_manifest, File* file);

/**
 * Parse `size` bytes of JSON text and set every field (absent keys give their
 * defaults, so nothing of an earlier load stays). False, and the manifest left as
 * it was, when the text is too large, nests too deep, does not parse, or names a
 * path with a ".." segment.
 */
bool updater_manifest_init_from_memory(UpdateManifest* update_manifest, const uint8_t* json, size_t size);

/**
 * The reason updater_manifest_init_from_memory gives false for `size` bytes of text,
 * by the same rules (for tools that explain a refusal). A size of 0 is Empty.
 */
UpdateManifestRefusal updater_manifest_refusal(const uint8_t* json, size_t size);

/** The JSON key of a path field ("updater_dfu", ...); null for a value outside UpdateManifestPath. */
const char* updater_manifest_path_key(UpdateManifestPath path);

/** Place every non-empty path under `directory` (path_append). update_name is left alone. */
void updater_manifest_prefix_paths(UpdateManifest* update_manifest, const char* directory);

/** The string of that path field; null for a value outside UpdateManifestPath. */
const TarnString* updater_manifest_get_path(const UpdateManifest* update_manifest, UpdateManifestPath path);

uint32_t updater_manifest_get_version(const UpdateManifest* update_manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* update_manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* update_manifest);

#ifdef __cplusplus
}
#endif
