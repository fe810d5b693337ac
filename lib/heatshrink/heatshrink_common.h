/* Facts of the heatshrink LZSS bitstream shared by the decoder and the encoder.
 * The API follows heatshrink 0.4 so that the upstream library can replace this one. */
#ifndef HEATSHRINK_COMMON_H
#define HEATSHRINK_COMMON_H

#define HEATSHRINK_VERSION_MAJOR 0
#define HEATSHRINK_VERSION_MINOR 4
#define HEATSHRINK_VERSION_PATCH 1

/* The window holds 2^W bytes, a back-reference copies up to 2^L bytes. */
#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

/* Tag bit in front of every symbol. */
#define HEATSHRINK_LITERAL_MARKER 0x01
#define HEATSHRINK_BACKREF_MARKER 0x00

/* Only dynamically allocated coders are provided. */
#define HEATSHRINK_DYNAMIC_ALLOC 1

#endif
