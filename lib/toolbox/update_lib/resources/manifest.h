/**
 * @file manifest.h
 * Reader of the resource manifest: the text file that lists what the last
 * resources archive installed, so that the next update can remove it first.
 *
 * One entry per line, trimmed of blanks, tabs and line breaks at both ends:
 *   "V:" version, "T:" creation time, "D:" directory,
 *   "F:" 32 hex digits of a 16-byte hash ":" decimal size ":" path.
 * Paths are relative to the card's root. Empty lines, lines of another letter,
 * lines longer than RESOURCE_MANIFEST_LINE_MAX bytes and entries whose path is
 * empty or could leave the card's root (the archive's name rule) are skipped.
 * A file entry whose size does not parse ends the reading.
 *
 * The reader moves through the file in both directions: next returns the entry
 * of the line after the position, previous the one of the line before it, so
 * reading forwards to the end and then backwards gives the entries in reverse.
 * The entry returned is owned by the reader and valid until the next read.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <storage/storage.h>
#include <tarn/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Longest line taken, in bytes, without its line feed. */
#define RESOURCE_MANIFEST_LINE_MAX 1024U

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    /** The path, or the value of a version or timestamp line. */
    TarnString* name;
    uint32_t size;
    uint8_t hash[16];
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);

/** Closes the file and releases the reader and its entry. */
void resource_manifest_reader_free(ResourceManifestReader* resource_manifest);

/** Opens an existing manifest for reading. */
bool resource_manifest_reader_open(ResourceManifestReader* resource_manifest, const char* filename);

/** The next entry after the position, or null at the end (or when the reading ends early). */
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* resource_manifest);

/** The entry before the position, or null at the start (or on a read failure). */
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* resource_manifest);

/** Back to the first entry. */
bool resource_manifest_rewind(ResourceManifestReader* resource_manifest);

#ifdef __cplusplus
}
#endif
