// The compressed stream over heatshrink data produced by our encoder: exact and
// partial reads in any piece size, forward seeks, rewinds, the end of the data,
// damaged and failing sources, and the misuse that stops the system.

#include "compress.h"

#include <heatshrink_test_support.h>
#include <tarn_test.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using heatshrink_test::Bytes;

// Compressed bytes in memory, handed out in pieces of at most `max_piece`.
struct Source {
    Bytes data;
    size_t position = 0;
    size_t max_piece = SIZE_MAX;
    bool fail = false;

    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        Source* source = static_cast<Source*>(context);
        if(source->fail) return -1;
        const size_t n = std::min({size, source->max_piece, source->data.size() - source->position});
        memcpy(buffer, source->data.data() + source->position, n);
        source->position += n;
        return static_cast<int32_t>(n);
    }
};

struct Decoder {
    explicit Decoder(Source& source, uint16_t w, uint16_t l, uint16_t input_buffer = 16384) {
        const CompressConfigHeatshrink config = {w, l, input_buffer};
        decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, Source::read, &source);
    }
    ~Decoder() { compress_stream_decoder_free(decoder); }
    // Reads everything in pieces of `piece` bytes (the last one may come out short).
    Bytes read_all(size_t piece) {
        Bytes out;
        Bytes buffer(piece);
        for(;;) {
            size_t delivered = 0;
            EXPECT_TRUE(compress_stream_decoder_read_upto(decoder, buffer.data(), piece, &delivered));
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(delivered));
            if(delivered < piece) return out;
        }
    }
    CompressStreamDecoder* decoder;
};

TEST(CompressStreamTest, DecodesInAnyPieceSizeAtEverySetting) {
    struct Case {
        uint16_t w, l, input_buffer;
        size_t source_piece, read_piece;
    };
    const Case cases[] = {
        {4, 3, 16, 1, 1},
        {8, 4, 64, 7, 513},
        {11, 4, 16384, SIZE_MAX, 16384},
        {13, 6, 300, 5000, 100},
        {15, 4, 16384, 700, 40000},
        {15, 14, 1024, SIZE_MAX, 512},
    };
    const Bytes plain = [] {
        Bytes data = heatshrink_test::sample_text(60000);
        const Bytes binary = heatshrink_test::sample_binary(50000);
        data.insert(data.end(), binary.begin(), binary.end());
        return data;
    }();
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "W" << c.w << " L" << c.l << " buffer " << c.input_buffer << " pieces "
                                        << c.source_piece << "/" << c.read_piece);
        Source source{heatshrink_test::encode(static_cast<uint8_t>(c.w), static_cast<uint8_t>(c.l), plain)};
        source.max_piece = c.source_piece;
        Decoder decoder(source, c.w, c.l, c.input_buffer);
        EXPECT_EQ(decoder.read_all(c.read_piece), plain);
        EXPECT_EQ(compress_stream_decoder_tell(decoder.decoder), plain.size());
    }
}

TEST(CompressStreamTest, ExactReadsSeeksAndRewind) {
    const Bytes plain = heatshrink_test::sample_binary(100000);
    Source source{heatshrink_test::encode(11, 4, plain)};
    Decoder decoder(source, 11, 4, 1024);
    CompressStreamDecoder* d = decoder.decoder;

    uint8_t buffer[600];
    ASSERT_TRUE(compress_stream_decoder_read(d, buffer, 100));
    EXPECT_TRUE(std::equal(buffer, buffer + 100, plain.begin()));

    // Forward seeks decompress and drop, across several input buffers.
    ASSERT_TRUE(compress_stream_decoder_seek(d, 100));
    ASSERT_TRUE(compress_stream_decoder_seek(d, 70001));
    ASSERT_TRUE(compress_stream_decoder_read(d, buffer, 600));
    EXPECT_TRUE(std::equal(buffer, buffer + 600, plain.begin() + 70001));
    EXPECT_EQ(compress_stream_decoder_tell(d), 70601u);

    // The end: a seek exactly onto it works, one past it does not; an exact read
    // across it fails while a partial read reports the rest.
    ASSERT_TRUE(compress_stream_decoder_seek(d, plain.size() - 10));
    size_t delivered = 0;
    EXPECT_TRUE(compress_stream_decoder_read_upto(d, buffer, 600, &delivered));
    EXPECT_EQ(delivered, 10u);
    EXPECT_TRUE(std::equal(buffer, buffer + 10, plain.end() - 10));
    EXPECT_TRUE(compress_stream_decoder_read_upto(d, buffer, 600, &delivered));
    EXPECT_EQ(delivered, 0u);
    EXPECT_FALSE(compress_stream_decoder_read(d, buffer, 1));

    // Rewinding starts over once the caller has put its source back at the start.
    source.position = 0;
    ASSERT_TRUE(compress_stream_decoder_rewind(d));
    EXPECT_EQ(compress_stream_decoder_tell(d), 0u);
    ASSERT_TRUE(compress_stream_decoder_seek(d, plain.size()));
    EXPECT_FALSE(compress_stream_decoder_seek(d, plain.size() + 1));

    source.position = 0;
    ASSERT_TRUE(compress_stream_decoder_rewind(d));
    ASSERT_TRUE(compress_stream_decoder_read(d, buffer, 600));
    EXPECT_TRUE(std::equal(buffer, buffer + 600, plain.begin()));
}

TEST(CompressStreamTest, DamagedFailingAndUnusableSources) {
    const Bytes plain = heatshrink_test::sample_text(20000);
    uint8_t buffer[256];

    // Cut short: the reads deliver what the remaining symbols hold, then stop short.
    Source truncated{heatshrink_test::encode(8, 4, plain)};
    truncated.data.resize(truncated.data.size() / 2);
    {
        Decoder decoder(truncated, 8, 4);
        const Bytes got = decoder.read_all(256);
        EXPECT_LT(got.size(), plain.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
    }

    // A source that fails: the read fails.
    Source failing{heatshrink_test::encode(8, 4, plain)};
    failing.fail = true;
    {
        Decoder decoder(failing, 8, 4);
        size_t delivered = 99;
        EXPECT_FALSE(compress_stream_decoder_read_upto(decoder.decoder, buffer, sizeof(buffer), &delivered));
        EXPECT_EQ(delivered, 0u);
    }

    // Settings outside what heatshrink allows give a decoder whose reads fail.
    const struct { uint16_t w, l; } bad[] = {{3, 2}, {16, 4}, {8, 8}, {8, 2}, {300, 4}};
    for(const auto& settings : bad) {
        SCOPED_TRACE(testing::Message() << "W" << settings.w << " L" << settings.l);
        Source source{heatshrink_test::encode(8, 4, plain)};
        Decoder decoder(source, settings.w, settings.l);
        EXPECT_FALSE(compress_stream_decoder_read(decoder.decoder, buffer, 1));
        EXPECT_FALSE(compress_stream_decoder_rewind(decoder.decoder));
    }
}

TEST(CompressStreamTest, BackwardSeekAndUnknownTypeStopTheSystem) {
    const auto backward = corvid::testing::run([] {
        Source source{heatshrink_test::encode(8, 4, heatshrink_test::sample_text(1000))};
        Decoder decoder(source, 8, 4);
        compress_stream_decoder_seek(decoder.decoder, 10);
        compress_stream_decoder_seek(decoder.decoder, 9);
    });
    ASSERT_TRUE(backward.crash);
    EXPECT_EQ(backward.crash->message, "tarn_check failed");

    const auto unknown_type = corvid::testing::run([] {
        const CompressConfigHeatshrink config = {8, 4, 256};
        Source source;
        compress_stream_decoder_alloc(static_cast<CompressType>(1), &config, Source::read, &source);
    });
    ASSERT_TRUE(unknown_type.crash);
    EXPECT_EQ(unknown_type.crash->message, "tarn_check failed");
}

} // namespace
