/*
 * Checks and builds the 7-byte archive header. Parse tests length, magic, window and lookahead in
 * that order and reports only the first failure. Write uses the same byte positions (0-3 magic, 4
 * version, 5 window, 6 lookahead), so a header with valid sizes parses back to its own fields.
 */
#include "heatshrink_stream_header.h"

#include "heatshrink_common.h"

extern "C" {

HeatshrinkStreamHeaderResult heatshrink_stream_header_parse(
    const uint8_t* bytes, size_t size, HeatshrinkStreamHeader* header) {
    if(bytes == nullptr || size < HEATSHRINK_STREAM_HEADER_SIZE) {
        return HeatshrinkStreamHeaderResultTruncated;
    }
    // Byte 0 lands in the low bits, so "HSDS" in file order equals the magic, and the same letters
    // in another order do not.
    const uint32_t magic =
        uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
    if(magic != HEATSHRINK_STREAM_MAGIC) {
        return HeatshrinkStreamHeaderResultBadMagic;
    }
    const uint8_t window_sz2 = bytes[5];
    const uint8_t lookahead_sz2 = bytes[6];
    if(window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS) {
        return HeatshrinkStreamHeaderResultBadWindow;
    }
    // The lookahead must stay strictly below the window: window 8 with lookahead 8 is refused.
    if(lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2) {
        return HeatshrinkStreamHeaderResultBadLookahead;
    }
    // A null header lets a caller only validate; nothing is written unless every check passed.
    if(header != nullptr) {
        header->magic = magic;
        header->version = bytes[4];
        header->window_sz2 = window_sz2;
        header->lookahead_sz2 = lookahead_sz2;
    }
    return HeatshrinkStreamHeaderResultOk;
}

// Nothing is checked here: the caller must supply sizes in range and a 7-byte buffer, and
// header->magic is never read.
void heatshrink_stream_header_write(
    const HeatshrinkStreamHeader* header, uint8_t bytes[HEATSHRINK_STREAM_HEADER_SIZE]) {
    bytes[0] = 'H';
    bytes[1] = 'S';
    bytes[2] = 'D';
    bytes[3] = 'S';
    bytes[4] = header->version;
    bytes[5] = header->window_sz2;
    bytes[6] = header->lookahead_sz2;
}

const char* heatshrink_stream_header_result_str(HeatshrinkStreamHeaderResult result) {
    switch(result) {
    case HeatshrinkStreamHeaderResultOk:
        return "ok";
    case HeatshrinkStreamHeaderResultTruncated:
        return "header truncated";
    case HeatshrinkStreamHeaderResultBadMagic:
        return "not a heatshrink stream (magic is not HSDS)";
    case HeatshrinkStreamHeaderResultBadWindow:
        return "window size out of range (4-15)";
    case HeatshrinkStreamHeaderResultBadLookahead:
        return "lookahead size out of range (3 to window - 1)";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to the enum type.
    return "unknown";
}

} // extern "C"
