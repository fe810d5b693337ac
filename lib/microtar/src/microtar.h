/* A small tar reader over a table of stream operations.
 *
 * Reads POSIX ustar, pax and GNU archives in 512-byte blocks. Every entry comes
 * out under its real name: the ustar prefix field, GNU long-name and long-link
 * headers ('L', 'K') and pax extended headers ('x': path, linkpath, size) are
 * applied and never returned as entries of their own; pax global headers ('g')
 * are skipped. Sizes and positions are checked in 64 bits, so no header can make
 * the next-header position wrap; archives address at most 4 GiB.
 *
 * Stream contract for mtar_ops_t:
 *   read   returns the bytes read, fewer than asked only at the end of the
 *          stream (0 there), or a negative error;
 *   write  returns the bytes written or a negative error (unused by the reader);
 *   seek   moves to an absolute offset; an offset beyond the end of the stream
 *          must fail (a negative error), so that a truncated archive is not
 *          mistaken for its end;
 *   close  releases the stream, returns 0.
 */
#ifndef MICROTAR_H
#define MICROTAR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MTAR_BLOCK_SIZE 512
/* Bytes of the name and linkname buffers, terminating NUL included. Longer
 * names (from long-name or pax headers) fail with MTAR_ENAMETOOLONG. */
#define MTAR_PATH_MAX 1024

enum mtar_error {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3, /* a read failed, or the archive is truncated */
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_ESEEKRANGE = -6,
    MTAR_EBADCHKSUM = -7,
    MTAR_ENULLRECORD = -8, /* the end of the archive */
    MTAR_ENOTFOUND = -9,
    MTAR_EOVERFLOW = -10, /* a malformed number, or one the archive cannot address */
    MTAR_EAPI = -11,      /* misuse: null argument, archive not open */
    MTAR_ENAMETOOLONG = -12,
    MTAR_EWRONGSIZE = -13,
    MTAR_EACCESS = -14,    /* reading an archive opened for writing */
    MTAR_EBADHEADER = -15, /* a malformed long-name or pax extended header */
};

enum mtar_type {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
};

enum mtar_access {
    MTAR_READ = 0,
    MTAR_WRITE = 1,
};

typedef struct {
    int (*read)(void* stream, void* data, unsigned size);
    int (*write)(void* stream, const void* data, unsigned size);
    int (*seek)(void* stream, uint32_t offset);
    int (*close)(void* stream);
} mtar_ops_t;

typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned group;
    unsigned size;
    unsigned mtime;
    unsigned type; /* a mtar_type or another type byte; NUL reads as '0' */
    char name[MTAR_PATH_MAX];
    char linkname[MTAR_PATH_MAX];
} mtar_header_t;

typedef struct mtar {
    char buffer[MTAR_BLOCK_SIZE]; /* the block read last */
    unsigned state;               /* bit 0: a header is loaded; others private */
    int access;
    uint32_t pos;        /* stream position */
    uint32_t end_pos;    /* end of the current entry's data */
    uint32_t header_pos; /* position of the current entry's header block */
    uint32_t pax_size;   /* private: size from a pax header */
    mtar_header_t header;
    const mtar_ops_t* ops;
    void* stream;
} mtar_t;

typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* arg);

/* Zeroes tar and attaches the stream; access is MTAR_READ or MTAR_WRITE. */
void mtar_init(mtar_t* tar, int access, const mtar_ops_t* ops, void* stream);
/* Closes the stream through ops->close; the archive is no longer open. */
int mtar_close(mtar_t* tar);
int mtar_is_open(const mtar_t* tar);
int mtar_access_mode(const mtar_t* tar);

/* Back to the first entry. */
int mtar_rewind(mtar_t* tar);
/* Loads the current entry's header (if not loaded yet) and copies it to header
 * (may be null). MTAR_ENULLRECORD at the end of the archive. */
int mtar_read_header(mtar_t* tar, mtar_header_t* header);
/* Skips the rest of the current entry and loads the next header. */
int mtar_next(mtar_t* tar);
/* Rewinds and walks to the entry named name; MTAR_ENOTFOUND if none. */
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* header);
/* Rewinds and calls cb for every entry. Ends with MTAR_ESUCCESS at the end of
 * the archive (a zero block, or the stream ending where a header would start),
 * with the first error, or with cb's result as soon as that is not 0. */
int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg);

/* Reads up to size bytes of the current entry's data: the count, 0 once the
 * data is exhausted, or a negative error (MTAR_EREADFAIL if the stream ends
 * inside the data). */
int mtar_read_data(mtar_t* tar, void* data, unsigned size);
/* True when no header is loaded or the current entry's data is exhausted. */
int mtar_eof_data(const mtar_t* tar);

/* Judges one 512-byte block as the first block of an archive: MTAR_ESUCCESS for
 * a header whose checksum matches, MTAR_ENULLRECORD for an end block (an empty
 * archive), MTAR_EBADCHKSUM for anything else. */
int mtar_check_header_block(const void* block);

const char* mtar_strerror(int err);

/* Whether an entry name may be turned into a path under the unpacking
 * directory. Leading slashes are ignored and one trailing slash (directories)
 * is allowed; refused: nothing left, an empty, "." or ".." segment, a
 * backslash, a colon, a control byte (0x01-0x1F, 0x7F). Bytes from 0x80 up
 * (UTF-8) are allowed. Returns 1 when safe, 0 when not. */
int mtar_name_is_safe(const char* name);

#ifdef __cplusplus
}
#endif

#endif
