/* Streaming heatshrink decoder: sink compressed bytes, poll decompressed bytes.
 *
 * Typical loop: sink as much input as the decoder takes, poll until it reports
 * HSDR_POLL_EMPTY, repeat; at the end of the input call heatshrink_decoder_finish
 * and poll again while it answers HSDR_FINISH_MORE. */
#ifndef HEATSHRINK_DECODER_H
#define HEATSHRINK_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HSDR_SINK_OK,             /* bytes taken, ready to poll */
    HSDR_SINK_FULL,           /* the input buffer is full: poll first */
    HSDR_SINK_ERROR_NULL = -1 /* a null argument */
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY,             /* all input consumed: sink more */
    HSDR_POLL_MORE,              /* the output buffer is full: poll again */
    HSDR_POLL_ERROR_NULL = -1,   /* a null argument */
    HSDR_POLL_ERROR_UNKNOWN = -2 /* the decoder's state is corrupt */
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE,           /* every symbol has been delivered */
    HSDR_FINISH_MORE,           /* output or input remains: poll again */
    HSDR_FINISH_ERROR_NULL = -1 /* a null argument */
} HSD_finish_res;

typedef struct heatshrink_decoder heatshrink_decoder;

/* A decoder for window 2^window_sz2 (4-15) and lookahead 2^lookahead_sz2
 * (3 to window_sz2 - 1) that buffers up to input_buffer_size compressed bytes.
 * Returns null for parameters out of range. */
heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);

/* Back to the start of a new stream (empty window, no input). */
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

/* Copies up to size bytes of compressed input; *input_size tells how many. */
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size);

/* Decodes into out_buf; *output_size tells how many bytes were written. */
HSD_poll_res heatshrink_decoder_poll(
    heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size, size_t* output_size);

/* Call once the whole input is sunk. HSDR_FINISH_MORE: poll again. The zero
 * bits that pad the last byte never form a symbol and are dropped. */
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif

#endif
