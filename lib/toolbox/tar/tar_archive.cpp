#include "tar_archive.h"
#include "tar_archive_name.h"

#include <heatshrink_stream_header.h>
#include <microtar.h>
#include <toolbox/path.h>
#include <storage/storage_path.h>
#include <tarn/tarn.h>
#include <toolbox/compress/compress.h>

#include <algorithm>
#include <cstring>

#define TAG "TarArch"

// One copy buffer per extracted file, and the compressed-input buffer in mode 'h'.
#define TAR_ARCHIVE_BUFFER_SIZE 16384U
#define TAR_ARCHIVE_OPEN_ATTEMPTS 10
#define TAR_ARCHIVE_OPEN_RETRY_MS 25
// Read-ahead of a plain archive: headers and small files come from one card
// command per several entries instead of two commands per entry.
#define TAR_ARCHIVE_READ_AHEAD 8192U

/* A plain archive being read: the file and the bytes read ahead of the reader.
 * `ahead` holds the file's bytes from `start`; the reader is at `start + at`. */
typedef struct {
    File* file;
    uint8_t* ahead;
    uint64_t start;
    uint32_t length;
    uint32_t at;
} PlainStream;

struct TarArchive {
    Storage* storage;
    File* stream;
    mtar_t tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
    // The archive's own path as the service resolves it: no entry may overwrite
    // it (opening it for writing would wait for ever for the archive to close).
    TarnString* path;
    // How the last unpacking ended (an mtar_error).
    int unpack_result;
    PlainStream plain;
};

typedef struct {
    CompressConfigHeatshrink heatshrink_config;
    File* stream;
    CompressStreamDecoder* decoder;
} HeatshrinkStream;

/* Plain archive file. The reader tells a finished archive from a cut one by short
 * reads (0 at the end of the file) and by seeks beyond the end failing. */

static int tar_archive_file_read(void* stream, void* data, unsigned size) {
    File* file = static_cast<File*>(stream);
    const size_t read = storage_file_read(file, data, size);
    if(storage_file_get_error(file) != FSE_OK) return MTAR_EREADFAIL;
    return static_cast<int>(read);
}

static int tar_archive_file_write(void* stream, const void* data, unsigned size) {
    const size_t written = storage_file_write(static_cast<File*>(stream), data, size);
    return written == size ? static_cast<int>(written) : MTAR_EWRITEFAIL;
}

static int tar_archive_file_seek(void* stream, uint32_t offset) {
    File* file = static_cast<File*>(stream);
    // The file system moves a reading file only as far as its end and reports
    // success: check the target against the size first.
    const uint64_t size = storage_file_size(file);
    if(storage_file_get_error(file) != FSE_OK || offset > size) return MTAR_ESEEKFAIL;
    return storage_file_seek(file, offset, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

static int tar_archive_write_refused(void*, const void*, unsigned) {
    return MTAR_EWRITEFAIL;
}

static int tar_archive_file_close(void* stream) {
    storage_file_close(static_cast<File*>(stream));
    return MTAR_ESUCCESS;
}

static const mtar_ops_t filesystem_ops = {
    .read = tar_archive_file_read,
    .write = tar_archive_file_write,
    .seek = tar_archive_file_seek,
    .close = tar_archive_file_close,
};

static int tar_archive_plain_read(void* stream, void* data, unsigned size) {
    PlainStream* plain = static_cast<PlainStream*>(stream);
    if(plain->at == plain->length) {
        plain->start += plain->length;
        plain->length = 0;
        plain->at = 0;
        // A read as large as the read-ahead goes straight to the caller.
        if(size >= TAR_ARCHIVE_READ_AHEAD) {
            const int read = tar_archive_file_read(plain->file, data, size);
            if(read > 0) plain->start += static_cast<uint32_t>(read);
            return read;
        }
        const int read = tar_archive_file_read(plain->file, plain->ahead, TAR_ARCHIVE_READ_AHEAD);
        if(read <= 0) return read;
        plain->length = static_cast<uint32_t>(read);
    }
    const uint32_t count = std::min<uint32_t>(size, plain->length - plain->at);
    memcpy(data, plain->ahead + plain->at, count);
    plain->at += count;
    return static_cast<int>(count);
}

static int tar_archive_plain_seek(void* stream, uint32_t offset) {
    PlainStream* plain = static_cast<PlainStream*>(stream);
    if(offset >= plain->start && offset - plain->start <= plain->length) {
        plain->at = static_cast<uint32_t>(offset - plain->start);
        return MTAR_ESUCCESS;
    }
    const int result = tar_archive_file_seek(plain->file, offset);
    if(result == MTAR_ESUCCESS) {
        plain->start = offset;
        plain->length = 0;
        plain->at = 0;
    }
    return result;
}

static int tar_archive_plain_close(void* stream) {
    PlainStream* plain = static_cast<PlainStream*>(stream);
    free(plain->ahead);
    plain->ahead = NULL;
    return tar_archive_file_close(plain->file);
}

static const mtar_ops_t plain_read_ops = {
    .read = tar_archive_plain_read,
    .write = tar_archive_write_refused,
    .seek = tar_archive_plain_seek,
    .close = tar_archive_plain_close,
};

/* Heatshrink-compressed archive file: positions are those of the decompressed
 * archive; seeking forward decompresses the bytes in between. */

static int32_t tar_archive_heatshrink_source_read(void* context, uint8_t* buffer, size_t size) {
    File* file = static_cast<File*>(context);
    const size_t read = storage_file_read(file, buffer, size);
    if(storage_file_get_error(file) != FSE_OK) return -1;
    return static_cast<int32_t>(read);
}

static int tar_archive_heatshrink_read(void* stream, void* data, unsigned size) {
    HeatshrinkStream* hs_stream = static_cast<HeatshrinkStream*>(stream);
    size_t delivered = 0;
    if(!compress_stream_decoder_read_upto(hs_stream->decoder, static_cast<uint8_t*>(data), size, &delivered)) {
        return MTAR_EREADFAIL;
    }
    return static_cast<int>(delivered);
}

static int tar_archive_heatshrink_seek(void* stream, uint32_t offset) {
    HeatshrinkStream* hs_stream = static_cast<HeatshrinkStream*>(stream);
    // Going back means decompressing again from the first compressed byte.
    if(offset == 0 || offset < compress_stream_decoder_tell(hs_stream->decoder)) {
        if(!storage_file_seek(hs_stream->stream, HEATSHRINK_STREAM_HEADER_SIZE, true) ||
            !compress_stream_decoder_rewind(hs_stream->decoder)) {
            return MTAR_ESEEKFAIL;
        }
    }
    return compress_stream_decoder_seek(hs_stream->decoder, offset) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

static int tar_archive_heatshrink_close(void* stream) {
    HeatshrinkStream* hs_stream = static_cast<HeatshrinkStream*>(stream);
    compress_stream_decoder_free(hs_stream->decoder);
    storage_file_close(hs_stream->stream);
    free(hs_stream);
    return MTAR_ESUCCESS;
}

static const mtar_ops_t heatshrink_ops = {
    .read = tar_archive_heatshrink_read,
    .write = tar_archive_write_refused,
    .seek = tar_archive_heatshrink_seek,
    .close = tar_archive_heatshrink_close,
};

/* The archive. */

extern "C" TarArchive* tar_archive_alloc(Storage* storage) {
    tarn_check(storage != NULL);
    TarArchive* archive = static_cast<TarArchive*>(calloc(1, sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    archive->path = tarn_string_alloc();
    return archive;
}

extern "C" void tar_archive_free(TarArchive* archive) {
    tarn_check(archive != NULL);
    if(mtar_is_open(&archive->tar)) mtar_close(&archive->tar);
    storage_file_free(archive->stream);
    tarn_string_free(archive->path);
    free(archive);
}

// Reads and checks the "HSDS" header and puts a decoder with its settings behind the archive.
static bool tar_archive_open_heatshrink(TarArchive* archive, const char* path) {
    uint8_t header_bytes[HEATSHRINK_STREAM_HEADER_SIZE];
    const size_t read = storage_file_read(archive->stream, header_bytes, sizeof(header_bytes));
    HeatshrinkStreamHeader header;
    const HeatshrinkStreamHeaderResult result = heatshrink_stream_header_parse(header_bytes, read, &header);
    if(result != HeatshrinkStreamHeaderResultOk) {
        TARN_LOG_E(TAG, "'%s': %s", path, heatshrink_stream_header_result_str(result));
        return false;
    }

    HeatshrinkStream* hs_stream = static_cast<HeatshrinkStream*>(calloc(1, sizeof(HeatshrinkStream)));
    hs_stream->heatshrink_config.window_sz2 = header.window_sz2;
    hs_stream->heatshrink_config.lookahead_sz2 = header.lookahead_sz2;
    hs_stream->heatshrink_config.input_buffer_sz = TAR_ARCHIVE_BUFFER_SIZE;
    hs_stream->stream = archive->stream;
    hs_stream->decoder = compress_stream_decoder_alloc(
        CompressTypeHeatshrink, &hs_stream->heatshrink_config, tar_archive_heatshrink_source_read, archive->stream);
    mtar_init(&archive->tar, MTAR_READ, &heatshrink_ops, hs_stream);
    return true;
}

extern "C" bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    tarn_check(archive != NULL);
    tarn_check(path != NULL);
    tarn_check(!mtar_is_open(&archive->tar));

    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    int mtar_access;
    switch(mode) {
    case TarOpenModeRead:
    case TarOpenModeReadHeatshrink:
        access_mode = FSAM_READ;
        open_mode = FSOM_OPEN_EXISTING;
        mtar_access = MTAR_READ;
        break;
    case TarOpenModeWrite:
        access_mode = FSAM_WRITE;
        open_mode = FSOM_CREATE_ALWAYS;
        mtar_access = MTAR_WRITE;
        break;
    default:
        return false;
    }

    if(!storage_file_open(archive->stream, path, access_mode, open_mode)) {
        storage_file_close(archive->stream);
        return false;
    }
    if(mode == TarOpenModeReadHeatshrink) {
        if(!tar_archive_open_heatshrink(archive, path)) {
            storage_file_close(archive->stream);
            return false;
        }
    } else if(mode == TarOpenModeRead) {
        archive->plain = PlainStream{};
        archive->plain.file = archive->stream;
        archive->plain.ahead = static_cast<uint8_t*>(malloc(TAR_ARCHIVE_READ_AHEAD));
        mtar_init(&archive->tar, mtar_access, &plain_read_ops, &archive->plain);
    } else {
        mtar_init(&archive->tar, mtar_access, &filesystem_ops, archive->stream);
    }

    tarn_string_set_str(archive->path, path);
    storage_common_resolve_path_and_ensure_app_directory(archive->storage, archive->path);
    return true;
}

extern "C" void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    tarn_check(archive != NULL);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

static int32_t tar_archive_clamp_to_int32(uint64_t value) {
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

extern "C" bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    tarn_check(archive != NULL);
    if(!mtar_is_open(&archive->tar) || mtar_access_mode(&archive->tar) != MTAR_READ) return false;
    // The reader's position: bytes read ahead are not processed yet.
    const uint64_t read_ahead = archive->plain.ahead != NULL ? archive->plain.length - archive->plain.at : 0;
    if(processed) *processed = tar_archive_clamp_to_int32(storage_file_tell(archive->stream) - read_ahead);
    if(total) *total = tar_archive_clamp_to_int32(storage_file_size(archive->stream));
    return true;
}

/* Unpacking. */

// Entry names go to the log with control bytes masked: a hostile name must not
// drive the console.
static TarnString* tar_archive_printable(const char* name) {
    TarnString* printable = tarn_string_alloc();
    for(const char* c = name; *c != '\0'; c++) {
        const uint8_t byte = static_cast<uint8_t>(*c);
        tarn_string_push_back(printable, byte < 0x20 || byte == 0x7F ? '?' : *c);
    }
    return printable;
}

static void tar_archive_log_entry(TarnLogLevel level, const char* format, const char* name) {
    TarnString* printable = tar_archive_printable(name);
    tarn_log_print_format(level, TAG, format, tarn_string_get_cstr(printable));
    tarn_string_free(printable);
}

static bool tar_archive_make_directory(const TarArchiveDirectoryOpParams* params, const char* name) {
    if(!tar_archive_name_is_safe(name)) {
        tar_archive_log_entry(TarnLogLevelError, "refusing unsafe name \"%s\"", name);
        return false;
    }
    TarnString* path = tarn_string_alloc();
    path_concat(params->work_dir, name, path);
    const bool ok = storage_simply_mkdir(params->archive->storage, tarn_string_get_cstr(path));
    if(!ok) TARN_LOG_E(TAG, "Failed to create '%s'", tarn_string_get_cstr(path));
    tarn_string_free(path);
    return ok;
}

// Copies the current entry's data into a new file at `path`.
static bool tar_archive_extract_data(TarArchive* archive, const char* path) {
    uint8_t* buffer = static_cast<uint8_t*>(malloc(TAR_ARCHIVE_BUFFER_SIZE));
    File* out = storage_file_alloc(archive->storage);

    bool opened = false;
    for(int attempts_left = TAR_ARCHIVE_OPEN_ATTEMPTS; attempts_left > 0;) {
        opened = storage_file_open(out, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        if(opened) break;
        attempts_left--;
        TARN_LOG_W(TAG, "Failed to open '%s', reties: %d", path, attempts_left);
        storage_file_close(out);
        if(attempts_left > 0) tarn_delay_ms(TAR_ARCHIVE_OPEN_RETRY_MS);
    }

    bool ok = opened;
    while(ok && !mtar_eof_data(&archive->tar)) {
        const int read = mtar_read_data(&archive->tar, buffer, TAR_ARCHIVE_BUFFER_SIZE);
        if(read <= 0) {
            TARN_LOG_E(TAG, "Failed to read data for '%s': %s", path, mtar_strerror(read));
            ok = false;
        } else if(storage_file_write(out, buffer, static_cast<size_t>(read)) != static_cast<size_t>(read)) {
            TARN_LOG_E(TAG, "Failed to write '%s': %s", path, storage_error_get_desc(storage_file_get_error(out)));
            ok = false;
        }
    }
    // The close writes the last of the file out; a failure there loses data too.
    if(opened) ok = storage_file_close(out) && ok;
    // A cut file would pass for a whole one later: leave nothing of it.
    if(opened && !ok) storage_common_remove(archive->storage, path);

    storage_file_free(out);
    free(buffer);
    return ok;
}

static bool tar_archive_extract_file(
    const TarArchiveDirectoryOpParams* params, const mtar_header_t* header, const char* name) {
    TarArchive* archive = params->archive;
    TarnString* converted = tarn_string_alloc_set_str(name);
    if(params->converter) params->converter(converted);

    bool ok = false;
    if(!tar_archive_name_is_safe(tarn_string_get_cstr(converted))) {
        tar_archive_log_entry(TarnLogLevelError, "refusing unsafe name \"%s\"", tarn_string_get_cstr(converted));
    } else {
        TARN_LOG_D(TAG, "Extracting %u bytes to '%s'", header->size, tarn_string_get_cstr(converted));
        TarnString* path = tarn_string_alloc();
        path_concat(params->work_dir, tarn_string_get_cstr(converted), path);
        if(storage_path_same_file(tarn_string_get_cstr(path), tarn_string_get_cstr(archive->path))) {
            TARN_LOG_E(TAG, "refusing to overwrite the archive '%s'", tarn_string_get_cstr(path));
        } else {
            ok = tar_archive_extract_data(archive, tarn_string_get_cstr(path));
        }
        tarn_string_free(path);
    }
    tarn_string_free(converted);
    return ok;
}

static int tar_archive_extract_entry(mtar_t*, const mtar_header_t* header, void* param) {
    const TarArchiveDirectoryOpParams* params = static_cast<const TarArchiveDirectoryOpParams*>(param);
    TarArchive* archive = params->archive;
    const bool is_directory = header->type == MTAR_TDIR;
    // Leading "/" and "./" say nothing: "./dir/f" is what `tar -C dir .` writes.
    const char* name = tar_archive_name_strip(header->name);

    // "/" and "./": the destination itself.
    if(is_directory && name[0] == '\0') return MTAR_ESUCCESS;

    if(archive->unpack_cb && !archive->unpack_cb(name, is_directory, archive->unpack_cb_context)) {
        tar_archive_log_entry(TarnLogLevelWarn, "filter: skipping entry \"%s\"", name);
        return MTAR_ESUCCESS;
    }

    if(is_directory) {
        return tar_archive_make_directory(params, name) ? MTAR_ESUCCESS : MTAR_EFAILURE;
    }
    if(header->type == MTAR_TREG) {
        return tar_archive_extract_file(params, header, name) ? MTAR_ESUCCESS : MTAR_EFAILURE;
    }
    tar_archive_log_entry(TarnLogLevelWarn, "not extracting unsupported type \"%s\"", name);
    return MTAR_ESUCCESS;
}

extern "C" bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    tarn_check(archive != NULL);
    tarn_check(destination != NULL);

    TARN_LOG_I(TAG, "Restoring '%s'", destination);
    // Entry paths are built on the destination as the service resolves it, so
    // that they compare with the archive's own path.
    TarnString* work_dir = tarn_string_alloc_set_str(destination);
    storage_common_resolve_path_and_ensure_app_directory(archive->storage, work_dir);

    TarArchiveDirectoryOpParams params = {
        .archive = archive,
        .work_dir = tarn_string_get_cstr(work_dir),
        .converter = converter,
    };
    const int result = mtar_foreach(&archive->tar, tar_archive_extract_entry, &params);
    if(result != MTAR_ESUCCESS && result != MTAR_EFAILURE) {
        TARN_LOG_E(TAG, "Archive unreadable: %s", mtar_strerror(result));
    }
    archive->unpack_result = result;
    tarn_string_free(work_dir);
    return result == MTAR_ESUCCESS;
}

extern "C" int tar_archive_get_unpack_result(TarArchive* archive) {
    tarn_check(archive != NULL);
    return archive->unpack_result;
}

extern "C" TarOpenMode tar_archive_get_read_mode(Storage* storage, const char* path) {
    tarn_check(storage != NULL);
    tarn_check(path != NULL);
    uint8_t* head = static_cast<uint8_t*>(malloc(MTAR_BLOCK_SIZE));
    File* file = storage_file_alloc(storage);
    size_t read = 0;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        read = storage_file_read(file, head, MTAR_BLOCK_SIZE);
    }
    storage_file_free(file);

    // A tar header (or an end block) first: plain, whatever its name spells.
    // Otherwise the "HSDS" magic asks for decompression, and opening in mode 'h'
    // then judges the whole stream header, before anything on the card changes.
    TarOpenMode mode = TarOpenModeRead;
    const bool tar_first = read == MTAR_BLOCK_SIZE && mtar_check_header_block(head) != MTAR_EBADCHKSUM;
    if(!tar_first && read >= sizeof(uint32_t)) {
        const uint32_t magic =
            (uint32_t)head[0] | ((uint32_t)head[1] << 8) | ((uint32_t)head[2] << 16) | ((uint32_t)head[3] << 24);
        if(magic == HEATSHRINK_STREAM_MAGIC) mode = TarOpenModeReadHeatshrink;
    }
    free(head);
    return mode;
}
