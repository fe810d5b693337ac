// The compressed resources archive's reader: the "HSDS" header, then the stream
// decoder with reads of every size, seeks and rewinds over hostile bytes. And the
// coder itself: whatever the encoder makes of the input, the decoder gives back.
#include <heatshrink_decoder.h>
#include <heatshrink_encoder.h>
#include <heatshrink_stream_header.h>

#include <toolbox/compress/compress.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_fail.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int32_t read_source(void* context, uint8_t* buffer, size_t size) {
    Source* source = static_cast<Source*>(context);
    const size_t n = std::min(size, source->size - source->pos);
    memcpy(buffer, source->data + source->pos, n);
    source->pos += n;
    return static_cast<int32_t>(n);
}

// The archive reader's path: header, then the stream decoder.
void decode_archive(const uint8_t* data, size_t size) {
    HeatshrinkStreamHeader header;
    if(heatshrink_stream_header_parse(data, size, &header) != HeatshrinkStreamHeaderResultOk) return;
    Source source{data + HEATSHRINK_STREAM_HEADER_SIZE, size - HEATSHRINK_STREAM_HEADER_SIZE, 0};
    const CompressConfigHeatshrink config{header.window_sz2, header.lookahead_sz2, 512};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, read_source, &source);
    if(decoder == nullptr) corvid_fuzz::fail("no decoder for a header that parsed");
    std::vector<uint8_t> first;
    uint8_t buffer[700];
    size_t chunk = 1;
    for(;;) {
        size_t delivered = 0;
        const bool ok = compress_stream_decoder_read_upto(decoder, buffer, chunk, &delivered);
        if(delivered > chunk) corvid_fuzz::fail("delivered more than asked");
        first.insert(first.end(), buffer, buffer + delivered);
        if(!ok || delivered == 0 || first.size() > (1u << 20)) break;
        chunk = chunk * 3 % sizeof(buffer) + 1;
    }
    // Whatever was delivered once is delivered again from a seek, and after a rewind.
    if(!first.empty()) {
        source.pos = 0;
        const uint64_t target = first.size() / 2;
        if(compress_stream_decoder_rewind(decoder) && compress_stream_decoder_seek(decoder, target)) {
            uint8_t byte = 0;
            if(compress_stream_decoder_read(decoder, &byte, 1) && byte != first[target]) {
                corvid_fuzz::fail("a seek lands on another byte");
            }
        }
    }
    source.pos = 0;
    if(!first.empty() && compress_stream_decoder_rewind(decoder)) {
        std::vector<uint8_t> again(first.size());
        size_t delivered = 0;
        compress_stream_decoder_read_upto(decoder, again.data(), again.size(), &delivered);
        if(delivered != first.size() || memcmp(again.data(), first.data(), delivered) != 0) {
            corvid_fuzz::fail("a rewound stream decodes differently");
        }
    }
    compress_stream_decoder_free(decoder);
}

// Encode, decode, compare, with parameters taken from the first byte.
void round_trip(const uint8_t* data, size_t size) {
    if(size == 0) return;
    const uint8_t window = 4 + data[0] % 12;
    const uint8_t lookahead = 3 + (data[0] / 12) % (window - 3);
    data++;
    size--;
    heatshrink_encoder* encoder = heatshrink_encoder_alloc(window, lookahead);
    heatshrink_decoder* decoder = heatshrink_decoder_alloc(64, window, lookahead);
    if(encoder == nullptr || decoder == nullptr) corvid_fuzz::fail("coder parameters in range refused");
    std::vector<uint8_t> packed;
    uint8_t buffer[256];
    size_t taken = 0;
    while(taken < size) {
        size_t n = 0;
        heatshrink_encoder_sink(encoder, data + taken, size - taken, &n);
        taken += n;
        size_t out = 0;
        while(heatshrink_encoder_poll(encoder, buffer, sizeof(buffer), &out) == HSER_POLL_MORE) {
            packed.insert(packed.end(), buffer, buffer + out);
        }
        packed.insert(packed.end(), buffer, buffer + out);
    }
    while(heatshrink_encoder_finish(encoder) == HSER_FINISH_MORE) {
        size_t out = 0;
        heatshrink_encoder_poll(encoder, buffer, sizeof(buffer), &out);
        packed.insert(packed.end(), buffer, buffer + out);
    }
    std::vector<uint8_t> unpacked;
    taken = 0;
    while(taken < packed.size()) {
        size_t n = 0;
        heatshrink_decoder_sink(decoder, packed.data() + taken, packed.size() - taken, &n);
        taken += n;
        size_t out = 0;
        while(heatshrink_decoder_poll(decoder, buffer, sizeof(buffer), &out) == HSDR_POLL_MORE) {
            unpacked.insert(unpacked.end(), buffer, buffer + out);
        }
        unpacked.insert(unpacked.end(), buffer, buffer + out);
    }
    while(heatshrink_decoder_finish(decoder) == HSDR_FINISH_MORE) {
        size_t out = 0;
        heatshrink_decoder_poll(decoder, buffer, sizeof(buffer), &out);
        unpacked.insert(unpacked.end(), buffer, buffer + out);
    }
    heatshrink_encoder_free(encoder);
    heatshrink_decoder_free(decoder);
    if(unpacked.size() != size || (size > 0 && memcmp(unpacked.data(), data, size) != 0)) {
        corvid_fuzz::fail("decoding the encoder's output does not give the input back");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decode_archive(data, size);
    round_trip(data, size);
    return 0;
}
