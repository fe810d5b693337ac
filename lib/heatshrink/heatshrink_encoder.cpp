// heatshrink encoder. The buffer holds two halves of 2^W bytes: the window of
// already encoded bytes, then the input being encoded. Each input position gets
// the longest match within the 2^W bytes before it (capped at 2^L bytes and at
// the input left); among equally long matches the nearest wins. A match shorter
// than the break-even length is sent as a literal. Before the first byte the
// window holds zeros, which the decoder assumes too.
//
// Candidates are chained by a hash of their first two bytes: a match of one
// byte is never worth a back-reference (the break-even length is at least 1),
// so skipping the positions that share only the first byte changes no choice.
#include "heatshrink_encoder.h"

#include <cstdlib>
#include <cstring>

namespace {

enum EncoderState : uint8_t {
    EncoderStateNotFull, // waiting for input
    EncoderStateFilled,  // input half full (or finishing): index it
    EncoderStateSearch,  // pick the next symbol
    EncoderStateYield,   // shift the symbol's bits out
    EncoderStateSaveBacklog,
    EncoderStateFlushBits, // pad and emit the last partial byte
    EncoderStateDone,
};

constexpr uint16_t kNoPosition = 0; // chain links store position + 1

} // namespace

struct heatshrink_encoder {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint8_t state;
    bool finishing;
    uint16_t input_size;   // bytes in the input half
    uint16_t scan_index;   // next input position to encode
    uint16_t match_length; // length of the pending back-reference (0: literal)
    uint32_t symbol_bits;  // the pending symbol, right-aligned
    uint8_t symbol_bit_count;
    uint8_t current_byte; // output bits collected so far, from the top
    uint8_t bit_mask;     // next output bit in current_byte
    uint8_t* buffer;      // 2 << window_sz2 bytes
    // For each buffer position, 1 + the previous position whose two bytes hash
    // alike (kNoPosition: none), so candidates are visited nearest first.
    uint16_t* previous;
    uint16_t* heads; // per hash value, 1 + its latest position; 2 << window_sz2 entries
};

namespace {

uint16_t window_size(const heatshrink_encoder* hse) {
    return static_cast<uint16_t>(1u << hse->window_sz2);
}

uint16_t lookahead_size(const heatshrink_encoder* hse) {
    return static_cast<uint16_t>(1u << hse->lookahead_sz2);
}

// Hash of the two bytes at p into window_sz2 + 1 bits.
uint32_t pair_hash(const heatshrink_encoder* hse, const uint8_t* p) {
    const uint32_t pair = (uint32_t{p[0]} << 8) | p[1];
    return ((pair * 40503u) & 0xffffu) >> (15u - hse->window_sz2);
}

void build_index(heatshrink_encoder* hse) {
    memset(hse->heads, 0, (size_t{2} << hse->window_sz2) * sizeof(uint16_t));
    // The last byte has no successor yet; it is never a candidate for a later
    // position and its own search is skipped (at most one byte can match).
    const size_t end = size_t{window_size(hse)} + hse->input_size;
    for(size_t i = 0; i + 1 < end; i++) {
        uint16_t& head = hse->heads[pair_hash(hse, hse->buffer + i)];
        hse->previous[i] = head;
        head = static_cast<uint16_t>(i + 1);
    }
}

// Longest match for the input at buffer position `end` among the window
// positions [end - 2^W, end); returns its length (0 below break-even).
uint16_t find_longest_match(const heatshrink_encoder* hse, size_t end, uint16_t max_length, uint16_t* distance) {
    if(max_length < 2) {
        return 0;
    }
    const uint8_t* needle = hse->buffer + end;
    const size_t start = end - window_size(hse);
    uint16_t best_length = 0;
    size_t best_position = 0;
    for(uint16_t link = hse->previous[end]; link != kNoPosition && link - 1u >= start;
        link = hse->previous[link - 1u]) {
        const size_t position = link - 1u;
        const uint8_t* candidate = hse->buffer + position;
        // Only a candidate that also matches at best_length can beat the best.
        if(candidate[best_length] != needle[best_length]) {
            continue;
        }
        uint16_t length = 0; // alike hashes, not necessarily alike bytes
        while(length < max_length && candidate[length] == needle[length]) {
            length++;
        }
        if(length > best_length) {
            best_length = length;
            best_position = position;
            if(length == max_length) {
                break;
            }
        }
    }
    // A back-reference costs 1 + W + L bits; a match must save at least a byte.
    const uint16_t break_even = static_cast<uint16_t>((1u + hse->window_sz2 + hse->lookahead_sz2) / 8u);
    if(best_length <= break_even) {
        return 0;
    }
    *distance = static_cast<uint16_t>(end - best_position);
    return best_length;
}

EncoderState step_search(heatshrink_encoder* hse) {
    const uint16_t lookahead = lookahead_size(hse);
    // Not finishing: keep a full lookahead of input ahead of the scan position,
    // so a match is never cut short by input that has not arrived yet.
    const int last_position = hse->finishing ? hse->input_size - 1 : hse->input_size - lookahead;
    if(static_cast<int>(hse->scan_index) > last_position) {
        return hse->finishing ? EncoderStateFlushBits : EncoderStateSaveBacklog;
    }
    const size_t end = size_t{window_size(hse)} + hse->scan_index;
    const uint16_t remaining = static_cast<uint16_t>(hse->input_size - hse->scan_index);
    const uint16_t max_length = remaining < lookahead ? remaining : lookahead;
    uint16_t distance = 0;
    const uint16_t length = find_longest_match(hse, end, max_length, &distance);
    if(length == 0) {
        hse->match_length = 0;
        hse->symbol_bits = (uint32_t{HEATSHRINK_LITERAL_MARKER} << 8) | hse->buffer[end];
        hse->symbol_bit_count = 9;
    } else {
        hse->match_length = length;
        hse->symbol_bits =
            (((uint32_t{HEATSHRINK_BACKREF_MARKER} << hse->window_sz2) | (distance - 1u)) << hse->lookahead_sz2) |
            (length - 1u);
        hse->symbol_bit_count = static_cast<uint8_t>(1 + hse->window_sz2 + hse->lookahead_sz2);
    }
    return EncoderStateYield;
}

// Appends the low `count` (1-8) bits of `bits`, most significant first; emits
// at most one byte.
void push_bits(heatshrink_encoder* hse, uint8_t count, uint32_t bits, uint8_t* out_buf, size_t* output_size) {
    const unsigned free_bits = static_cast<unsigned>(__builtin_ctz(hse->bit_mask)) + 1u; // 1-8
    if(count < free_bits) {
        hse->current_byte = static_cast<uint8_t>(hse->current_byte | (bits << (free_bits - count)));
        hse->bit_mask = static_cast<uint8_t>(hse->bit_mask >> count);
        return;
    }
    const unsigned rest = count - free_bits;
    out_buf[(*output_size)++] = static_cast<uint8_t>(hse->current_byte | (bits >> rest));
    hse->current_byte = static_cast<uint8_t>(bits << (8u - rest));
    hse->bit_mask = static_cast<uint8_t>(0x80u >> rest);
}

// Shifts out the pending symbol, at most 8 bits (so at most one byte) per step,
// while the output has room. Returns true once the whole symbol is out.
bool step_yield(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size, size_t* output_size) {
    while(hse->symbol_bit_count > 0) {
        if(*output_size == out_buf_size) {
            return false;
        }
        const uint8_t count = hse->symbol_bit_count > 8 ? 8 : hse->symbol_bit_count;
        const uint8_t shift = static_cast<uint8_t>(hse->symbol_bit_count - count);
        push_bits(hse, count, (hse->symbol_bits >> shift) & ((1u << count) - 1u), out_buf, output_size);
        hse->symbol_bit_count = shift;
    }
    hse->scan_index = static_cast<uint16_t>(hse->scan_index + (hse->match_length == 0 ? 1 : hse->match_length));
    return true;
}

// Slides the buffer so the window ends where encoding stopped; the input not
// yet encoded (less than one lookahead) moves to the start of the input half.
void save_backlog(heatshrink_encoder* hse) {
    const uint16_t unprocessed = static_cast<uint16_t>(hse->input_size - hse->scan_index);
    memmove(hse->buffer, hse->buffer + hse->scan_index, size_t{window_size(hse)} + unprocessed);
    hse->scan_index = 0;
    hse->input_size = unprocessed;
}

} // namespace

extern "C" {

heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS ||
        lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2) {
        return nullptr;
    }
    const size_t buffer_size = size_t{2} << window_sz2;
    auto* hse = static_cast<heatshrink_encoder*>(
        malloc(sizeof(heatshrink_encoder) + 2 * buffer_size * sizeof(uint16_t) + buffer_size));
    if(hse == nullptr) {
        return nullptr;
    }
    hse->window_sz2 = window_sz2;
    hse->lookahead_sz2 = lookahead_sz2;
    // The 16-bit tables come first in the block, after the record, to stay aligned.
    hse->previous = reinterpret_cast<uint16_t*>(hse + 1);
    hse->heads = hse->previous + buffer_size;
    hse->buffer = reinterpret_cast<uint8_t*>(hse->heads + buffer_size);
    heatshrink_encoder_reset(hse);
    return hse;
}

void heatshrink_encoder_free(heatshrink_encoder* hse) {
    free(hse);
}

void heatshrink_encoder_reset(heatshrink_encoder* hse) {
    if(hse == nullptr) {
        return;
    }
    memset(hse->buffer, 0, size_t{2} << hse->window_sz2);
    hse->state = EncoderStateNotFull;
    hse->finishing = false;
    hse->input_size = 0;
    hse->scan_index = 0;
    hse->match_length = 0;
    hse->symbol_bits = 0;
    hse->symbol_bit_count = 0;
    hse->current_byte = 0;
    hse->bit_mask = 0x80;
}

HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, const uint8_t* in_buf, size_t size, size_t* input_size) {
    if(hse == nullptr || in_buf == nullptr || input_size == nullptr) {
        return HSER_SINK_ERROR_NULL;
    }
    if(hse->finishing || hse->state != EncoderStateNotFull) {
        return HSER_SINK_ERROR_MISUSE;
    }
    const size_t room = static_cast<size_t>(window_size(hse) - hse->input_size);
    const size_t take = size < room ? size : room;
    memcpy(hse->buffer + window_size(hse) + hse->input_size, in_buf, take);
    hse->input_size = static_cast<uint16_t>(hse->input_size + take);
    *input_size = take;
    if(hse->input_size == window_size(hse)) {
        hse->state = EncoderStateFilled;
    }
    return HSER_SINK_OK;
}

HSE_poll_res heatshrink_encoder_poll(
    heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size, size_t* output_size) {
    if(hse == nullptr || out_buf == nullptr || output_size == nullptr) {
        return HSER_POLL_ERROR_NULL;
    }
    if(out_buf_size == 0) {
        return HSER_POLL_ERROR_MISUSE;
    }
    *output_size = 0;
    for(;;) {
        switch(hse->state) {
        case EncoderStateNotFull:
        case EncoderStateDone:
            return HSER_POLL_EMPTY;
        case EncoderStateFilled:
            build_index(hse);
            hse->state = EncoderStateSearch;
            break;
        case EncoderStateSearch:
            hse->state = step_search(hse);
            break;
        case EncoderStateYield:
            if(!step_yield(hse, out_buf, out_buf_size, output_size)) {
                return HSER_POLL_MORE;
            }
            hse->state = EncoderStateSearch;
            break;
        case EncoderStateSaveBacklog:
            save_backlog(hse);
            hse->state = EncoderStateNotFull;
            break;
        case EncoderStateFlushBits:
            if(hse->bit_mask != 0x80) {
                if(*output_size == out_buf_size) {
                    return HSER_POLL_MORE;
                }
                out_buf[(*output_size)++] = hse->current_byte;
                hse->current_byte = 0;
                hse->bit_mask = 0x80;
            }
            hse->state = EncoderStateDone;
            break;
        default:
            return HSER_POLL_ERROR_MISUSE;
        }
    }
}

HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse) {
    if(hse == nullptr) {
        return HSER_FINISH_ERROR_NULL;
    }
    hse->finishing = true;
    if(hse->state == EncoderStateNotFull) {
        hse->state = EncoderStateFilled;
    }
    return hse->state == EncoderStateDone ? HSER_FINISH_DONE : HSER_FINISH_MORE;
}

} // extern "C"
