#include "file_stream.h"
#include "stream_i.h"

#include <tarn/tarn.h>

#define TAG "FileStream"

// Scratch files of insert and delete: "/ext/.scratch.pad", "/ext/.scratch1.pad", ...
#define FILE_STREAM_SCRATCH_DIR "/ext"
#define FILE_STREAM_SCRATCH_NAME ".scratch"
#define FILE_STREAM_SCRATCH_EXTENSION ".pad"
#define FILE_STREAM_SCRATCH_NAME_LIMIT 255

typedef struct {
    Stream stream_base;
    Storage* storage;
    File* file;
} FileStream;

static void file_stream_free(Stream* stream);
static bool file_stream_eof(Stream* stream);
static void file_stream_clean(Stream* stream);
static bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
static size_t file_stream_tell(Stream* stream);
static size_t file_stream_size(Stream* stream);
static size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size);
static size_t file_stream_read(Stream* stream, uint8_t* data, size_t size);
static bool file_stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

static const StreamVTable file_stream_vtable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert,
};

static FileStream* file_stream_of(Stream* stream) {
    return reinterpret_cast<FileStream*>(stream);
}

Stream* file_stream_alloc(Storage* storage) {
    tarn_check(storage);
    FileStream* stream = static_cast<FileStream*>(malloc(sizeof(FileStream)));
    stream->stream_base.vtable = &file_stream_vtable;
    stream->storage = storage;
    stream->file = storage_file_alloc(storage);
    return &stream->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    tarn_check(stream);
    tarn_check(stream->vtable == &file_stream_vtable);
    return storage_file_open(file_stream_of(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    tarn_check(stream);
    tarn_check(stream->vtable == &file_stream_vtable);
    return storage_file_close(file_stream_of(stream)->file);
}

static void file_stream_free(Stream* stream) {
    FileStream* file_stream = file_stream_of(stream);
    storage_file_free(file_stream->file);
    free(file_stream);
}

static bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream_of(stream)->file);
}

static void file_stream_clean(Stream* stream) {
    File* file = file_stream_of(stream)->file;
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

static bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_of(stream)->file;
    const int64_t position = static_cast<int64_t>(storage_file_tell(file));
    const int64_t size = static_cast<int64_t>(storage_file_size(file));

    int64_t target = -1;
    switch(offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    case StreamOffsetFromCurrent:
        target = position + offset;
        break;
    default:
        break;
    }

    if(target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if(target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

static size_t file_stream_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(file_stream_of(stream)->file));
}

static size_t file_stream_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(file_stream_of(stream)->file));
}

static size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_of(stream)->file, data, size);
}

static size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_of(stream)->file, data, size);
}

// Rewrites the file through a scratch file in "/ext": the head before the position,
// the inserted bytes and the tail after the deleted ones go to the scratch file,
// which is then copied back over the file. Once the copy back has begun the scratch
// file is the only complete copy, so a failure from there on keeps it.
static bool file_stream_delete_and_insert(
    Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    FileStream* file_stream = file_stream_of(stream);
    Stream* scratch = file_stream_alloc(file_stream->storage);
    TarnString* scratch_name = tarn_string_alloc();
    storage_get_next_filename(file_stream->storage, FILE_STREAM_SCRATCH_DIR, FILE_STREAM_SCRATCH_NAME,
        FILE_STREAM_SCRATCH_EXTENSION, scratch_name, FILE_STREAM_SCRATCH_NAME_LIMIT);
    TarnString* scratch_path = tarn_string_alloc_printf(
        FILE_STREAM_SCRATCH_DIR "/%s" FILE_STREAM_SCRATCH_EXTENSION, tarn_string_get_cstr(scratch_name));

    bool result = false;
    // The scratch file is ours to remove only if this call created it: a failed
    // create-new open means the name belongs to somebody else.
    bool scratch_created = false;
    bool keep_scratch = false;
    do {
        if(!file_stream_open(scratch, tarn_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) break;
        scratch_created = true;

        const size_t position = stream_tell(stream);
        const size_t size = stream_size(stream);
        const size_t after = size > position ? size - position : 0;
        const size_t deleted = delete_size < after ? delete_size : after;
        const size_t tail = after - deleted;
        if(deleted > INT32_MAX) break;

        if(!stream_rewind(stream)) break;
        if(stream_copy(stream, scratch, position) != position) break;
        if(write_callback && !write_callback(scratch, context)) break;
        const size_t new_position = stream_tell(scratch);
        if(new_position > INT32_MAX) break;
        if(!stream_seek(stream, static_cast<int32_t>(deleted), StreamOffsetFromCurrent)) break;
        if(stream_copy(stream, scratch, tail) != tail) break;
        // The scratch file must be whole on the card before the file is overwritten.
        if(!storage_file_sync(file_stream_of(scratch)->file)) break;

        if(!stream_rewind(stream) || !stream_rewind(scratch)) break;
        keep_scratch = true;
        const size_t scratch_size = stream_size(scratch);
        if(stream_copy(scratch, stream, scratch_size) != scratch_size) break;
        if(!storage_file_truncate(file_stream->file)) break;
        if(!stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart)) break;
        keep_scratch = false;
        result = true;
    } while(false);

    stream_free(scratch);
    if(keep_scratch) {
        TARN_LOG_E(TAG, "Rewrite failed, the complete content is kept in %s", tarn_string_get_cstr(scratch_path));
    } else if(scratch_created) {
        const FS_Error error = storage_common_remove(file_stream->storage, tarn_string_get_cstr(scratch_path));
        if(error != FSE_OK) {
            TARN_LOG_W(TAG, "Cannot remove %s: %s", tarn_string_get_cstr(scratch_path), storage_error_get_desc(error));
        }
    }
    tarn_string_free(scratch_path);
    tarn_string_free(scratch_name);
    return result;
}
