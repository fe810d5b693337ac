#include "manifest.h"

#include <toolbox/hex.h>
#include <toolbox/stream/buffered_file_stream.h>
#include <toolbox/stream/stream.h>
#include <toolbox/strint.h>
#include <tarn/tarn.h>
#include <toolbox/tar/tar_archive_name.h>

// Lines are read and searched in small stack chunks through the stream's cache.
#define RESOURCE_MANIFEST_CHUNK 64U
#define RESOURCE_MANIFEST_HASH_DIGITS 32U

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    TarnString* linebuf;
    ResourceManifestEntry entry;
};

typedef enum {
    ManifestLineEntry, // the line gave the entry
    ManifestLineSkip,  // nothing to take from this line
    ManifestLineStop,  // the reading ends here
} ManifestLine;

extern "C" ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    tarn_assert(storage != NULL);
    ResourceManifestReader* reader = static_cast<ResourceManifestReader*>(calloc(1, sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = tarn_string_alloc();
    reader->entry.name = tarn_string_alloc();
    return reader;
}

extern "C" void resource_manifest_reader_free(ResourceManifestReader* resource_manifest) {
    tarn_assert(resource_manifest != NULL);
    stream_free(resource_manifest->stream);
    tarn_string_free(resource_manifest->linebuf);
    tarn_string_free(resource_manifest->entry.name);
    free(resource_manifest);
}

extern "C" bool resource_manifest_reader_open(ResourceManifestReader* resource_manifest, const char* filename) {
    tarn_assert(resource_manifest != NULL);
    tarn_assert(filename != NULL);
    if(buffered_file_stream_open(resource_manifest->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING)) return true;
    // A failed open still holds the handle until it is closed.
    buffered_file_stream_close(resource_manifest->stream);
    return false;
}

extern "C" bool resource_manifest_rewind(ResourceManifestReader* resource_manifest) {
    tarn_assert(resource_manifest != NULL);
    return stream_rewind(resource_manifest->stream);
}

static void resource_manifest_entry_clear(ResourceManifestEntry* entry) {
    entry->type = ResourceManifestEntryTypeUnknown;
    tarn_string_reset(entry->name);
    entry->size = 0;
    memset(entry->hash, 0, sizeof(entry->hash));
}

static bool resource_manifest_seek_to(Stream* stream, size_t position) {
    return position <= INT32_MAX && stream_seek(stream, static_cast<int32_t>(position), StreamOffsetFromStart);
}

// A path entry names something that the cleanup removes below the card's root:
// the same rule as for archive entries keeps it there. Leading "/" and "./" say
// nothing and are dropped.
static bool resource_manifest_take_path(const TarnString* text, TarnString* name) {
    const char* path = tar_archive_name_strip(tarn_string_get_cstr(text));
    const size_t dropped = static_cast<size_t>(path - tarn_string_get_cstr(text));
    // A NUL inside the line would hide the rest of it from the check.
    if(strlen(path) != tarn_string_size(text) - dropped) return false;
    if(path[0] == '\0' || !tar_archive_name_is_safe(path)) return false;
    tarn_string_set_str(name, path);
    return true;
}

// Turns the line in linebuf into the entry.
static ManifestLine resource_manifest_parse_line(ResourceManifestReader* reader) {
    TarnString* line = reader->linebuf;
    ResourceManifestEntry* entry = &reader->entry;

    tarn_string_trim(line, " \r\n\t");
    if(tarn_string_empty(line)) return ManifestLineSkip;

    ResourceManifestEntryType type;
    switch(tarn_string_get_char(line, 0)) {
    case 'V':
        type = ResourceManifestEntryTypeVersion;
        break;
    case 'T':
        type = ResourceManifestEntryTypeTimestamp;
        break;
    case 'D':
        type = ResourceManifestEntryTypeDirectory;
        break;
    case 'F':
        type = ResourceManifestEntryTypeFile;
        break;
    default:
        return ManifestLineSkip;
    }
    // The second character (':') is not looked at.
    tarn_string_right(line, tarn_string_size(line) < 2 ? tarn_string_size(line) : 2);

    if(type == ResourceManifestEntryTypeVersion || type == ResourceManifestEntryTypeTimestamp) {
        entry->type = type;
        tarn_string_set(entry->name, line);
        return ManifestLineEntry;
    }
    if(type == ResourceManifestEntryTypeDirectory) {
        if(!resource_manifest_take_path(line, entry->name)) return ManifestLineSkip;
        entry->type = type;
        return ManifestLineEntry;
    }

    // "F:" hash ":" size ":" path
    if(tarn_string_search_char(line, ':', 0) != RESOURCE_MANIFEST_HASH_DIGITS) return ManifestLineSkip;
    const char* digits = tarn_string_get_cstr(line);
    uint8_t hash[sizeof(entry->hash)];
    for(size_t i = 0; i < sizeof(hash); i++) {
        if(!hex_char_to_uint8(digits[2 * i], digits[2 * i + 1], &hash[i])) return ManifestLineSkip;
    }
    tarn_string_right(line, RESOURCE_MANIFEST_HASH_DIGITS + 1);

    uint32_t size = 0;
    char* size_end = NULL;
    if(strint_to_uint32(tarn_string_get_cstr(line), &size_end, &size, 10) != StrintParseNoError) {
        return ManifestLineStop;
    }
    const size_t colon = tarn_string_search_char(line, ':', static_cast<size_t>(size_end - tarn_string_get_cstr(line)));
    if(colon == TARN_STRING_FAILURE) return ManifestLineSkip;
    tarn_string_right(line, colon + 1);
    if(!resource_manifest_take_path(line, entry->name)) return ManifestLineSkip;

    entry->type = type;
    entry->size = size;
    memcpy(entry->hash, hash, sizeof(hash));
    return ManifestLineEntry;
}

typedef enum {
    ManifestReadLine,
    ManifestReadTooLong, // consumed, but not kept
    ManifestReadEnd,
    ManifestReadError,
} ManifestRead;

// Reads the line at the position into linebuf (without its line feed) and leaves
// the position after it. Lines longer than the limit are passed over whole.
static ManifestRead resource_manifest_read_line(Stream* stream, TarnString* line) {
    tarn_string_reset(line);
    uint8_t chunk[RESOURCE_MANIFEST_CHUNK];
    size_t length = 0;
    bool read_any = false;
    for(;;) {
        const size_t read = stream_read(stream, chunk, sizeof(chunk));
        if(read == 0) break;
        read_any = true;
        for(size_t i = 0; i < read; i++) {
            if(chunk[i] == '\n') {
                // Give back what was read past the line feed.
                const size_t surplus = read - i - 1;
                if(surplus > 0 && !stream_seek(stream, -static_cast<int32_t>(surplus), StreamOffsetFromCurrent)) {
                    return ManifestReadError;
                }
                return length > RESOURCE_MANIFEST_LINE_MAX ? ManifestReadTooLong : ManifestReadLine;
            }
            if(length < RESOURCE_MANIFEST_LINE_MAX) tarn_string_push_back(line, static_cast<char>(chunk[i]));
            length++;
        }
    }
    if(!read_any) return ManifestReadEnd;
    return length > RESOURCE_MANIFEST_LINE_MAX ? ManifestReadTooLong : ManifestReadLine;
}

extern "C" ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* resource_manifest) {
    tarn_assert(resource_manifest != NULL);
    resource_manifest_entry_clear(&resource_manifest->entry);
    for(;;) {
        const ManifestRead read = resource_manifest_read_line(resource_manifest->stream, resource_manifest->linebuf);
        if(read == ManifestReadEnd || read == ManifestReadError) return NULL;
        if(read == ManifestReadTooLong) continue;
        switch(resource_manifest_parse_line(resource_manifest)) {
        case ManifestLineEntry:
            return &resource_manifest->entry;
        case ManifestLineStop:
            return NULL;
        case ManifestLineSkip:
            resource_manifest_entry_clear(&resource_manifest->entry);
            break;
        }
    }
}

// The line that ends just before `end` (a line start, or the end of the file):
// its first byte and the end of its text (before its line feed).
static bool resource_manifest_find_line_before(Stream* stream, size_t end, size_t* start, size_t* text_end) {
    uint8_t chunk[RESOURCE_MANIFEST_CHUNK];
    if(!resource_manifest_seek_to(stream, end - 1) || stream_read(stream, chunk, 1) != 1) return false;
    *text_end = chunk[0] == '\n' ? end - 1 : end;

    size_t position = *text_end;
    while(position > 0) {
        const size_t count = position < sizeof(chunk) ? position : sizeof(chunk);
        position -= count;
        if(!resource_manifest_seek_to(stream, position) || stream_read(stream, chunk, count) != count) return false;
        for(size_t i = count; i > 0; i--) {
            if(chunk[i - 1] == '\n') {
                *start = position + i;
                return true;
            }
        }
    }
    *start = 0;
    return true;
}

// Reads the bytes [start, text_end) into linebuf.
static bool resource_manifest_read_text(Stream* stream, size_t start, size_t text_end, TarnString* line) {
    tarn_string_reset(line);
    if(!resource_manifest_seek_to(stream, start)) return false;
    uint8_t chunk[RESOURCE_MANIFEST_CHUNK];
    for(size_t left = text_end - start; left > 0;) {
        const size_t count = left < sizeof(chunk) ? left : sizeof(chunk);
        if(stream_read(stream, chunk, count) != count) return false;
        for(size_t i = 0; i < count; i++) tarn_string_push_back(line, static_cast<char>(chunk[i]));
        left -= count;
    }
    return true;
}

extern "C" ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* resource_manifest) {
    tarn_assert(resource_manifest != NULL);
    Stream* stream = resource_manifest->stream;
    resource_manifest_entry_clear(&resource_manifest->entry);

    // The position is always a line start or the end of the file; step back one
    // line at a time and leave the position at the start of the line returned, so
    // that skipped lines are passed over and never read twice. A storage failure
    // ends the reading (the cleanup stops) rather than stopping the system.
    const size_t origin = stream_tell(stream);
    size_t end = origin;
    while(end > 0) {
        size_t start = 0, text_end = 0;
        if(!resource_manifest_find_line_before(stream, end, &start, &text_end)) break;
        if(text_end - start <= RESOURCE_MANIFEST_LINE_MAX) {
            if(!resource_manifest_read_text(stream, start, text_end, resource_manifest->linebuf)) break;
            const ManifestLine line = resource_manifest_parse_line(resource_manifest);
            if(line != ManifestLineSkip) {
                if(!resource_manifest_seek_to(stream, start)) break;
                return line == ManifestLineEntry ? &resource_manifest->entry : NULL;
            }
            resource_manifest_entry_clear(&resource_manifest->entry);
        }
        end = start;
    }
    if(end == 0) {
        resource_manifest_seek_to(stream, 0);
    } else {
        resource_manifest_entry_clear(&resource_manifest->entry);
        resource_manifest_seek_to(stream, origin);
    }
    return NULL;
}
