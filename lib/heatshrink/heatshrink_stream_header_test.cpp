/*
 * Writes one header and parses it back, then runs a table of hand-written byte strings through
 * parse, each sitting just inside or just outside one rule.
 */
#include "heatshrink_stream_header.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(HeatshrinkStreamHeaderTest, ParsesWhatItWrites) {
    const HeatshrinkStreamHeader header = {HEATSHRINK_STREAM_MAGIC, 1, 13, 6};
    uint8_t bytes[HEATSHRINK_STREAM_HEADER_SIZE];
    heatshrink_stream_header_write(&header, bytes);
    // Version 1, window 13 and lookahead 6 appear as the raw bytes 0x01, 0x0d and 0x06 right after
    // the magic.
    EXPECT_EQ(0, memcmp(bytes, "HSDS\x01\x0d\x06", 7));

    HeatshrinkStreamHeader parsed = {};
    ASSERT_EQ(HeatshrinkStreamHeaderResultOk, heatshrink_stream_header_parse(bytes, sizeof bytes, &parsed));
    EXPECT_EQ(HEATSHRINK_STREAM_MAGIC, parsed.magic);
    EXPECT_EQ(1, parsed.version);
    EXPECT_EQ(13, parsed.window_sz2);
    EXPECT_EQ(6, parsed.lookahead_sz2);
}

TEST(HeatshrinkStreamHeaderTest, RefusesBadHeaders) {
    // The cases straddle each limit: window 4 and 15 pass while 3 and 16 fail, lookahead 3 passes
    // while 2 fails, and a lookahead equal to the window fails.
    const struct {
        const char* bytes;
        size_t size;
        HeatshrinkStreamHeaderResult expected;
    } cases[] = {
        {"HSDS\x00\x04\x03", 7, HeatshrinkStreamHeaderResultOk}, // smallest sizes
        {"HSDS\xff\x0f\x0e", 7, HeatshrinkStreamHeaderResultOk}, // largest sizes, any version
        {"HSDS\x00\x08", 6, HeatshrinkStreamHeaderResultTruncated},
        {"HSDT\x00\x08\x04", 7, HeatshrinkStreamHeaderResultBadMagic},
        {"SDSH\x00\x08\x04", 7, HeatshrinkStreamHeaderResultBadMagic}, // byte order matters
        {"HSDS\x00\x03\x03", 7, HeatshrinkStreamHeaderResultBadWindow},
        {"HSDS\x00\x10\x04", 7, HeatshrinkStreamHeaderResultBadWindow},
        {"HSDS\x00\xff\x04", 7, HeatshrinkStreamHeaderResultBadWindow},
        {"HSDS\x00\x08\x02", 7, HeatshrinkStreamHeaderResultBadLookahead},
        {"HSDS\x00\x08\x08", 7, HeatshrinkStreamHeaderResultBadLookahead}, // lookahead must be below window
        {"HSDS\x00\x0f\x0f", 7, HeatshrinkStreamHeaderResultBadLookahead},
    };
    for(const auto& c : cases) {
        // The explicit size keeps embedded zero bytes in the trace, where a plain C string would
        // stop at the first one.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes, c.size)));
        HeatshrinkStreamHeader parsed = {};
        EXPECT_EQ(
            c.expected, heatshrink_stream_header_parse(reinterpret_cast<const uint8_t*>(c.bytes), c.size, &parsed));
    }
    // A null buffer counts as truncated even when size claims 7 bytes, and a null header pointer
    // is accepted.
    EXPECT_EQ(HeatshrinkStreamHeaderResultTruncated, heatshrink_stream_header_parse(nullptr, 7, nullptr));
}

} // namespace
