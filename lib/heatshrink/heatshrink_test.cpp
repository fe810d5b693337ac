/*
 * Exercises the encoder and decoder through the whole-buffer helpers and directly through the
 * streaming calls. It checks round trips at every legal setting, results that do not depend on
 * piece sizes, and hand-built streams. It also checks refusal of bad settings and misuse,
 * truncated input that still finishes, and worst-case growth.
 */
#include <gtest/gtest.h>

#include "heatshrink_test_support.h"

namespace heatshrink_test {
namespace {

// Every window and lookahead the format allows survives a round trip, with
// input spanning several encoder blocks.
TEST(HeatshrinkTest, RoundTripsEverySetting) {
    const Bytes text = sample_text(3000);
    const Bytes binary = sample_binary(3000);
    // Lookahead runs from 3 up to one below the window, so window 4 gives one setting and window
    // 15 gives twelve.
    for(uint8_t w = HEATSHRINK_MIN_WINDOW_BITS; w <= HEATSHRINK_MAX_WINDOW_BITS; w++) {
        for(uint8_t l = HEATSHRINK_MIN_LOOKAHEAD_BITS; l < w; l++) {
            SCOPED_TRACE(setting_name(w, l));
            const Bytes packed = encode(w, l, text);
            // Repetitive text must shrink at every setting, which shows that back-references are
            // emitted and not only literals.
            EXPECT_LT(packed.size(), text.size());
            EXPECT_EQ(decode(w, l, packed), text);
            EXPECT_EQ(decode(w, l, encode(w, l, binary)), binary);
        }
    }
}

// The result must not depend on how the caller slices input and output.
TEST(HeatshrinkTest, PieceSizesDoNotChangeTheResult) {
    const Bytes input = sample_binary(70000); // several blocks even at W 15
    for(const auto& [w, l] : {std::pair<uint8_t, uint8_t>{8, 4}, {12, 11}, {15, 5}}) {
        SCOPED_TRACE(setting_name(w, l));
        const Bytes packed = encode(w, l, input);
        // One-byte sinks and one-byte output buffers make the encoder stop and resume on every
        // call, yet the stream must match the one-shot result.
        EXPECT_EQ(encode(w, l, input, 1, 1), packed);
        EXPECT_EQ(encode(w, l, input, 777, 3), packed);
        // The decode arguments are input buffer size, sink piece and output piece; a one-byte
        // decoder buffer is the tightest case.
        EXPECT_EQ(decode(w, l, packed, 1, 1, 1), input);
        EXPECT_EQ(decode(w, l, packed, 16384, 5, 7), input);
        EXPECT_EQ(decode(w, l, packed, 100, SIZE_MAX, 1 << 16), input);
    }
}

// Hand-assembled streams pin the bitstream independently of our encoder.
TEST(HeatshrinkTest, DecodesTheDocumentedBitstream) {
    const struct {
        const char* what;
        uint8_t w, l;
        Bytes stream;
        std::string expected;
    } cases[] = {
        // 1 'a'(01100001) | 0 index 0 (distance 1, 8 bits) count 3 (4 bytes, 4 bits) | 00 pad
        {"literal then overlapping back-reference", 8, 4, {0xB0, 0x80, 0x0C}, "aaaaa"},
        // 0 index 0000 count 111: 8 bytes from before the start, where the window holds zeros
        {"reference into the zeroed history", 4, 3, {0x07}, std::string(8, '\0')},
        // W 9: the index takes 9 bits. 1 'x' | 1 'y' | 0 index 1 (distance 2) count 2 (3 bytes, 3 bits) | pad
        {"index wider than a byte", 9, 3, {0xBC, 0x5E, 0x40, 0x14}, "xyxyx"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes out = decode(c.w, c.l, c.stream);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
    }
}

TEST(HeatshrinkTest, RefusesSettingsOutOfRange) {
    const struct {
        uint16_t input_buffer;
        uint8_t w, l;
    } bad[] = {{64, 3, 2}, {64, 16, 8}, {64, 8, 2}, {64, 8, 8}, {64, 15, 15}, {0, 8, 4}};
    for(const auto& b : bad) {
        EXPECT_EQ(nullptr, heatshrink_decoder_alloc(b.input_buffer, b.w, b.l));
        // {0, 8, 4} is bad only for its zero input buffer, which the encoder has no equivalent
        // for; it would accept 8 and 4.
        if(b.input_buffer != 0) {
            EXPECT_EQ(nullptr, heatshrink_encoder_alloc(b.w, b.l));
        }
    }
}

TEST(HeatshrinkTest, ReportsMisuseInsteadOfCrashing) {
    uint8_t byte = 0;
    size_t n = 0;
    EXPECT_EQ(HSDR_SINK_ERROR_NULL, heatshrink_decoder_sink(nullptr, &byte, 1, &n));
    EXPECT_EQ(HSDR_POLL_ERROR_NULL, heatshrink_decoder_poll(nullptr, &byte, 1, &n));
    EXPECT_EQ(HSDR_FINISH_ERROR_NULL, heatshrink_decoder_finish(nullptr));
    EXPECT_EQ(HSER_SINK_ERROR_NULL, heatshrink_encoder_sink(nullptr, &byte, 1, &n));
    EXPECT_EQ(HSER_POLL_ERROR_NULL, heatshrink_encoder_poll(nullptr, &byte, 1, &n));
    EXPECT_EQ(HSER_FINISH_ERROR_NULL, heatshrink_encoder_finish(nullptr));

    heatshrink_encoder* hse = heatshrink_encoder_alloc(8, 4);
    // A zero-size output buffer is misuse, not an empty poll.
    EXPECT_EQ(HSER_POLL_ERROR_MISUSE, heatshrink_encoder_poll(hse, &byte, 0, &n));
    // Once finish has been called, even with nothing sunk, a later sink is refused as misuse.
    EXPECT_EQ(HSER_FINISH_MORE, heatshrink_encoder_finish(hse));
    EXPECT_EQ(HSER_SINK_ERROR_MISUSE, heatshrink_encoder_sink(hse, &byte, 1, &n));
    heatshrink_encoder_free(hse);

    // A full input buffer says so; polling makes room again.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(4, 8, 4);
    // The decoder has a 4-byte input buffer, so only 4 of these 5 bytes fit, and the fifth is
    // refused as full until a poll consumes them.
    const uint8_t stream[] = {0xB0, 0x80, 0x0C, 0x00, 0x00};
    EXPECT_EQ(HSDR_SINK_OK, heatshrink_decoder_sink(hsd, stream, sizeof stream, &n));
    EXPECT_EQ(4u, n);
    EXPECT_EQ(HSDR_SINK_FULL, heatshrink_decoder_sink(hsd, stream + 4, 1, &n));
    EXPECT_EQ(0u, n);
    uint8_t out[16];
    EXPECT_EQ(HSDR_POLL_EMPTY, heatshrink_decoder_poll(hsd, out, sizeof out, &n));
    EXPECT_EQ(HSDR_SINK_OK, heatshrink_decoder_sink(hsd, stream + 4, 1, &n));
    EXPECT_EQ(1u, n);
    heatshrink_decoder_free(hsd);
}

// A truncated stream must end: finish reports done once no symbol can complete,
// and reset starts a new stream cleanly.
TEST(HeatshrinkTest, TruncatedStreamFinishesAndResetRecovers) {
    const Bytes input = sample_text(5000);
    const Bytes packed = encode(11, 4, input);
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(64, 11, 4);
    // The 1001-byte cut decodes to only a prefix of the text; the round cap turns a finish that
    // never reports done into a failure instead of a hang.
    const Bytes part(packed.begin(), packed.begin() + 1001);
    Bytes out;
    uint8_t chunk[64];
    size_t offset = 0;
    int rounds = 0;
    for(; rounds < 100000; rounds++) {
        size_t n = 0;
        if(offset < part.size()) {
            heatshrink_decoder_sink(hsd, part.data() + offset, part.size() - offset, &n);
            offset += n;
        } else if(heatshrink_decoder_finish(hsd) == HSDR_FINISH_DONE) {
            break;
        }
        // Polling continues while a call returns more or produces bytes, and stops at the first
        // call that yields nothing without asking for more.
        while(heatshrink_decoder_poll(hsd, chunk, sizeof chunk, &n) == HSDR_POLL_MORE || n > 0) {
            out.insert(out.end(), chunk, chunk + n);
        }
    }
    EXPECT_LT(rounds, 100000);
    ASSERT_LT(out.size(), input.size());
    // Truncation may lose the tail but must leave every decoded byte equal to the input at the
    // same position.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()));

    heatshrink_decoder_reset(hsd);
    size_t n = 0;
    Bytes again;
    // The short-circuit calls finish only after all packed bytes are sunk, and the loop then runs
    // until finish stops reporting more.
    for(offset = 0; offset < packed.size() || heatshrink_decoder_finish(hsd) == HSDR_FINISH_MORE;) {
        if(offset < packed.size()) {
            heatshrink_decoder_sink(hsd, packed.data() + offset, packed.size() - offset, &n);
            offset += n;
        }
        HSD_poll_res res;
        do {
            res = heatshrink_decoder_poll(hsd, chunk, sizeof chunk, &n);
            again.insert(again.end(), chunk, chunk + n);
        } while(res == HSDR_POLL_MORE);
    }
    EXPECT_EQ(again, input);
    heatshrink_decoder_free(hsd);
}

TEST(HeatshrinkTest, IncompressibleInputGrowsByAnEighth) {
    const Bytes input = sample_random(10000);
    const Bytes packed = encode(10, 5, input);
    // A literal costs a flag bit plus 8 bits, so 8 bytes become at most 9, plus one padding byte:
    // 10000 bytes may grow to 11251.
    EXPECT_LE(packed.size(), input.size() + input.size() / 8 + 1);
    EXPECT_EQ(decode(10, 5, packed), input);
    // Empty input yields no bytes at all, not even padding.
    EXPECT_TRUE(encode(10, 5, {}).empty());
}

} // namespace
} // namespace heatshrink_test
