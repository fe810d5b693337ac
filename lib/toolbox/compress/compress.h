/**
 * @file compress.h
 * Decompression of a compressed byte source as a stream of plain bytes.
 *
 * The decoder pulls compressed bytes through a read callback into its own input
 * buffer and hands out decompressed bytes in order. Seeking goes forward only, by
 * decompressing and dropping the bytes in between; rewinding starts the decoder
 * afresh (the caller repositions its source to the first compressed byte).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

/** Heatshrink parameters: window and lookahead sizes (log2) and the input buffer in bytes. */
typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

/** Reads up to `size` compressed bytes into `buffer`: the count (0 at the end) or negative on a failure. */
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/**
 * A decoder of `type` (only CompressTypeHeatshrink) with `config` (a
 * CompressConfigHeatshrink). A window or lookahead out of range gives a decoder
 * whose every read fails.
 */
CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context);

void compress_stream_decoder_free(CompressStreamDecoder* decoder);

/** Delivers exactly `size` decompressed bytes; false when fewer are there or decoding fails. */
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size);

/**
 * Delivers up to `size` decompressed bytes, fewer only where the compressed data
 * ends. `*delivered` (may be null) gets the count in every case; false on a
 * decoding or reading failure.
 */
bool compress_stream_decoder_read_upto(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size, size_t* delivered);

/** Moves forward to the decompressed `position` (not behind the current one). */
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, uint64_t position);

/** Decompressed bytes delivered or skipped so far. */
uint64_t compress_stream_decoder_tell(const CompressStreamDecoder* decoder);

/** Back to the start: empty decoder and input buffer, position 0. */
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
