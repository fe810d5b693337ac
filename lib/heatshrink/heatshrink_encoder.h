/* Streaming heatshrink encoder: sink plain bytes, poll compressed bytes.
 *
 * Produces the same bytes as the heatshrink 0.4 encoder for the same window and
 * lookahead. Used by the host tools and the tests; the device only decodes.
 * Memory: 10 * 2^window_sz2 bytes. */
#ifndef HEATSHRINK_ENCODER_H
#define HEATSHRINK_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HSER_SINK_OK,               /* bytes taken */
    HSER_SINK_ERROR_NULL = -1,  /* a null argument */
    HSER_SINK_ERROR_MISUSE = -2 /* sink after finish, or while output is pending */
} HSE_sink_res;

typedef enum {
    HSER_POLL_EMPTY,            /* all sunk input is encoded: sink more or finish */
    HSER_POLL_MORE,             /* the output buffer is full: poll again */
    HSER_POLL_ERROR_NULL = -1,  /* a null argument */
    HSER_POLL_ERROR_MISUSE = -2 /* an output buffer of size 0 */
} HSE_poll_res;

typedef enum {
    HSER_FINISH_DONE,           /* the stream is complete */
    HSER_FINISH_MORE,           /* output remains: poll again */
    HSER_FINISH_ERROR_NULL = -1 /* a null argument */
} HSE_finish_res;

typedef struct heatshrink_encoder heatshrink_encoder;

/* An encoder for window 2^window_sz2 (4-15) and lookahead 2^lookahead_sz2
 * (3 to window_sz2 - 1). Returns null for parameters out of range. */
heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_encoder_free(heatshrink_encoder* hse);

/* Back to the start of a new stream. */
void heatshrink_encoder_reset(heatshrink_encoder* hse);

/* Copies up to size plain bytes; *input_size tells how many. When it takes
 * fewer than offered, poll until HSER_POLL_EMPTY before sinking the rest. */
HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, const uint8_t* in_buf, size_t size, size_t* input_size);

/* Encodes into out_buf; *output_size tells how many bytes were written. */
HSE_poll_res heatshrink_encoder_poll(
    heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size, size_t* output_size);

/* Call once all input is sunk; HSER_FINISH_MORE: poll again. */
HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse);

#ifdef __cplusplus
}
#endif

#endif
