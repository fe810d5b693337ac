#include "compress.h"

#include <heatshrink_decoder.h>
#include <tarn/core/check.h>

#include <stdlib.h>
#include <string.h>

struct CompressStreamDecoder {
    heatshrink_decoder* decoder; // null when the config was out of range
    uint64_t stream_position;    // decompressed bytes delivered or skipped (64 bits: never wraps)
    size_t decode_buffer_size;
    size_t decode_buffer_position; // compressed bytes held in decode_buffer
    uint8_t* decode_buffer;
    bool source_ended; // the read callback has returned 0
    CompressIoCallback read_cb;
    void* read_context;
};

extern "C" CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context) {
    tarn_check(type == CompressTypeHeatshrink);
    tarn_check(config != NULL);
    tarn_check(read_cb != NULL);

    const CompressConfigHeatshrink* hs_config = static_cast<const CompressConfigHeatshrink*>(config);
    tarn_check(hs_config->input_buffer_sz > 0);

    CompressStreamDecoder* decoder = static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
    // Window and lookahead come from the archive's header: out of range they give
    // no decoder, and every read fails instead of the system stopping.
    if(hs_config->window_sz2 <= UINT8_MAX && hs_config->lookahead_sz2 <= UINT8_MAX) {
        decoder->decoder = heatshrink_decoder_alloc(hs_config->input_buffer_sz,
            static_cast<uint8_t>(hs_config->window_sz2), static_cast<uint8_t>(hs_config->lookahead_sz2));
    }
    decoder->decode_buffer_size = hs_config->input_buffer_sz;
    decoder->decode_buffer = static_cast<uint8_t*>(malloc(decoder->decode_buffer_size));
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    return decoder;
}

extern "C" void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    tarn_check(decoder != NULL);
    if(decoder->decoder) heatshrink_decoder_free(decoder->decoder);
    free(decoder->decode_buffer);
    free(decoder);
}

// Tops up the input buffer from the source, then hands the decoder what it takes.
// `fed` tells whether the decoder received anything.
static bool compress_stream_decoder_feed(CompressStreamDecoder* decoder, bool* fed) {
    *fed = false;
    if(decoder->decode_buffer_position < decoder->decode_buffer_size && !decoder->source_ended) {
        const int32_t read =
            decoder->read_cb(decoder->read_context, decoder->decode_buffer + decoder->decode_buffer_position,
                decoder->decode_buffer_size - decoder->decode_buffer_position);
        if(read < 0) return false;
        if(read == 0) decoder->source_ended = true;
        decoder->decode_buffer_position += static_cast<size_t>(read);
    }

    while(decoder->decode_buffer_position > 0) {
        size_t sunk = 0;
        const HSD_sink_res result =
            heatshrink_decoder_sink(decoder->decoder, decoder->decode_buffer, decoder->decode_buffer_position, &sunk);
        if(result < 0) return false;
        if(sunk > 0) {
            decoder->decode_buffer_position -= sunk;
            memmove(decoder->decode_buffer, decoder->decode_buffer + sunk, decoder->decode_buffer_position);
            *fed = true;
        }
        if(result == HSDR_SINK_FULL || sunk == 0) break;
    }
    // Input that the decoder refuses although it has nothing left to decode can
    // never be consumed: the data is damaged.
    return *fed || decoder->decode_buffer_position == 0;
}

extern "C" bool compress_stream_decoder_read_upto(
    CompressStreamDecoder* decoder, uint8_t* buffer, size_t size, size_t* delivered) {
    tarn_check(decoder != NULL);
    tarn_check(buffer != NULL || size == 0);

    size_t done = 0;
    bool ok = decoder->decoder != NULL;
    while(ok && done < size) {
        size_t produced = 0;
        const HSD_poll_res polled = heatshrink_decoder_poll(decoder->decoder, buffer + done, size - done, &produced);
        if(polled < 0) {
            ok = false;
            break;
        }
        done += produced;
        if(polled == HSDR_POLL_MORE || done == size) continue;

        // The decoder has run dry: give it more input, or stop where the source ends.
        bool fed = false;
        ok = compress_stream_decoder_feed(decoder, &fed);
        if(!fed) break;
    }
    decoder->stream_position += done;
    if(delivered) *delivered = done;
    return ok;
}

extern "C" bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size) {
    size_t delivered = 0;
    return compress_stream_decoder_read_upto(decoder, buffer, size, &delivered) && delivered == size;
}

extern "C" bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, uint64_t position) {
    tarn_check(decoder != NULL);
    tarn_check(position >= decoder->stream_position);

    if(position == decoder->stream_position) return true;
    uint64_t remaining = position - decoder->stream_position;
    const size_t piece =
        remaining < decoder->decode_buffer_size ? static_cast<size_t>(remaining) : decoder->decode_buffer_size;
    uint8_t* scratch = static_cast<uint8_t*>(malloc(piece));
    bool ok = true;
    while(ok && remaining > 0) {
        const size_t now = remaining < piece ? static_cast<size_t>(remaining) : piece;
        ok = compress_stream_decoder_read(decoder, scratch, now);
        remaining -= now;
    }
    free(scratch);
    return ok;
}

extern "C" uint64_t compress_stream_decoder_tell(const CompressStreamDecoder* decoder) {
    tarn_check(decoder != NULL);
    return decoder->stream_position;
}

extern "C" bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    tarn_check(decoder != NULL);
    if(decoder->decoder) heatshrink_decoder_reset(decoder->decoder);
    decoder->stream_position = 0;
    decoder->decode_buffer_position = 0;
    decoder->source_ended = false;
    return decoder->decoder != NULL;
}
