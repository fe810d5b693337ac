/**
 * @file filesystem_api_defines.h
 * Types shared by every file-system user: error codes, access and open modes,
 * entry information.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Access mode of an open; the FSAM_WRITE bit marks a writing open. */
enum {
    FSAM_READ = (1 << 0),
    FSAM_WRITE = (1 << 1),
    FSAM_READ_WRITE = FSAM_READ | FSAM_WRITE,
};
typedef uint8_t FS_AccessMode;

/** What an open does when the file exists or not; exactly one value per open. */
enum {
    FSOM_OPEN_EXISTING = 1,  /**< fail with FSE_NOT_EXIST when missing */
    FSOM_OPEN_ALWAYS = 2,    /**< create when missing */
    FSOM_OPEN_APPEND = 4,    /**< like FSOM_OPEN_ALWAYS, positioned at the end */
    FSOM_CREATE_NEW = 8,     /**< fail with FSE_EXIST when present */
    FSOM_CREATE_ALWAYS = 16, /**< create, truncating an existing file to 0 bytes */
};
typedef uint8_t FS_OpenMode;

/** Result of every path operation and of the last request on a File. */
enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
};
typedef uint8_t FS_Error;

/** FileInfo flag of a directory. */
#define FSF_DIRECTORY (1 << 0)

typedef struct {
    uint8_t flags; /**< FSF_DIRECTORY for a directory */
    uint64_t size; /**< file size in bytes */
} FileInfo;

/** The fixed text of an error code; "unknown error" for a value outside the table. */
const char* filesystem_api_error_get_desc(FS_Error error_id);

/** True when the entry is a directory. */
bool file_info_is_dir(const FileInfo* file_info);

#ifdef __cplusplus
}
#endif
