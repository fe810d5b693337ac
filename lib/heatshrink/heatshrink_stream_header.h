/* The 7-byte header in front of a heatshrink-compressed resources archive:
 * "HSDS", a version byte, then the window and lookahead sizes (log2) that the
 * decoder must be set up with. The archive reader and the packing tool share it. */
#ifndef HEATSHRINK_STREAM_HEADER_H
#define HEATSHRINK_STREAM_HEADER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HEATSHRINK_STREAM_HEADER_SIZE 7
#define HEATSHRINK_STREAM_MAGIC 0x53445348u /* "HSDS" read as little-endian */

typedef struct {
    uint32_t magic;
    uint8_t version;       /* not interpreted */
    uint8_t window_sz2;    /* 4-15 */
    uint8_t lookahead_sz2; /* 3 to window_sz2 - 1 */
} HeatshrinkStreamHeader;

typedef enum {
    HeatshrinkStreamHeaderResultOk,
    HeatshrinkStreamHeaderResultTruncated, /* fewer than 7 bytes */
    HeatshrinkStreamHeaderResultBadMagic,
    HeatshrinkStreamHeaderResultBadWindow,    /* window_sz2 outside 4-15 */
    HeatshrinkStreamHeaderResultBadLookahead, /* lookahead_sz2 outside 3 to window_sz2 - 1 */
} HeatshrinkStreamHeaderResult;

/* Parses and checks the header at the start of bytes; *header is filled only on success. */
HeatshrinkStreamHeaderResult heatshrink_stream_header_parse(
    const uint8_t* bytes, size_t size, HeatshrinkStreamHeader* header);

/* Writes the 7 header bytes (magic always "HSDS"). */
void heatshrink_stream_header_write(const HeatshrinkStreamHeader* header, uint8_t bytes[HEATSHRINK_STREAM_HEADER_SIZE]);

/* A short English text for a result, for logs and tool messages. */
const char* heatshrink_stream_header_result_str(HeatshrinkStreamHeaderResult result);

#ifdef __cplusplus
}
#endif

#endif
