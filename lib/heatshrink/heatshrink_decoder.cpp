// heatshrink decoder: reads tag bits MSB first; 1 = a literal byte follows,
// 0 = a back-reference of W index bits and L count bits (each stored minus one).
#include "heatshrink_decoder.h"

#include <cstdlib>
#include <cstring>

namespace {

enum DecoderState : uint8_t {
    DecoderStateTagBit,
    DecoderStateLiteral,
    DecoderStateBackrefIndex,
    DecoderStateBackrefCount,
    DecoderStateBackrefCopy,
};

} // namespace

struct heatshrink_decoder {
    uint16_t input_buffer_size;
    uint16_t input_size;  // compressed bytes held in input
    uint16_t input_index; // next byte of input to load into current_byte
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint8_t state;
    uint8_t current_byte;
    uint8_t bits_left;       // unread bits in current_byte, taken from the top
    uint8_t field_bits_left; // bits of the index or count field still to read
    uint16_t field_value;    // bits of that field read so far
    uint16_t backref_offset; // distance back into the window
    uint16_t backref_count;  // bytes of the back-reference still to copy
    uint16_t head;           // window position of the next output byte (wraps)
    uint8_t* input;
    uint8_t* window;
};

namespace {

size_t bits_available(const heatshrink_decoder* hsd) {
    return hsd->bits_left + 8u * static_cast<size_t>(hsd->input_size - hsd->input_index);
}

// Caller guarantees count <= bits_available() and count <= 16.
uint16_t take_bits(heatshrink_decoder* hsd, uint8_t count) {
    if(count <= hsd->bits_left) {
        // Common case (tag bits, literals on byte boundaries): no new byte needed.
        hsd->bits_left = static_cast<uint8_t>(hsd->bits_left - count);
        return static_cast<uint16_t>((hsd->current_byte >> hsd->bits_left) & ((1u << count) - 1u));
    }
    uint16_t value = 0;
    while(count > 0) {
        if(hsd->bits_left == 0) {
            hsd->current_byte = hsd->input[hsd->input_index++];
            hsd->bits_left = 8;
            if(hsd->input_index == hsd->input_size) {
                // Everything buffered is consumed: make the whole buffer free for sink.
                hsd->input_index = 0;
                hsd->input_size = 0;
            }
        }
        const uint8_t take = count < hsd->bits_left ? count : hsd->bits_left;
        hsd->bits_left = static_cast<uint8_t>(hsd->bits_left - take);
        const uint16_t bits = static_cast<uint16_t>((hsd->current_byte >> hsd->bits_left) & ((1u << take) - 1u));
        value = static_cast<uint16_t>((value << take) | bits);
        count = static_cast<uint8_t>(count - take);
    }
    return value;
}

void start_field(heatshrink_decoder* hsd, DecoderState state, uint8_t bits) {
    hsd->state = state;
    hsd->field_bits_left = bits;
    hsd->field_value = 0;
}

// Reads what is available of the current field; true once it is complete.
// Sets took_bits when it consumed anything.
bool read_field_part(heatshrink_decoder* hsd, bool* took_bits) {
    const size_t available = bits_available(hsd);
    const uint8_t count = static_cast<uint8_t>(available < hsd->field_bits_left ? available : hsd->field_bits_left);
    *took_bits = count > 0;
    if(count > 0) {
        hsd->field_value = static_cast<uint16_t>((hsd->field_value << count) | take_bits(hsd, count));
        hsd->field_bits_left = static_cast<uint8_t>(hsd->field_bits_left - count);
    }
    return hsd->field_bits_left == 0;
}

void put_byte(heatshrink_decoder* hsd, uint8_t byte, uint8_t* out_buf, size_t* output_size) {
    const uint16_t mask = static_cast<uint16_t>((1u << hsd->window_sz2) - 1u);
    hsd->window[hsd->head & mask] = byte;
    hsd->head++;
    out_buf[(*output_size)++] = byte;
}

} // namespace

extern "C" {

heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(input_buffer_size == 0 || window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS ||
        lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2) {
        return nullptr;
    }
    const size_t window_size = size_t{1} << window_sz2;
    // One block: the record, then the input buffer, then the window.
    auto* hsd = static_cast<heatshrink_decoder*>(malloc(sizeof(heatshrink_decoder) + input_buffer_size + window_size));
    if(hsd == nullptr) {
        return nullptr;
    }
    hsd->input_buffer_size = input_buffer_size;
    hsd->window_sz2 = window_sz2;
    hsd->lookahead_sz2 = lookahead_sz2;
    hsd->input = reinterpret_cast<uint8_t*>(hsd + 1);
    hsd->window = hsd->input + input_buffer_size;
    heatshrink_decoder_reset(hsd);
    return hsd;
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    free(hsd);
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if(hsd == nullptr) {
        return;
    }
    hsd->input_size = 0;
    hsd->input_index = 0;
    hsd->state = DecoderStateTagBit;
    hsd->current_byte = 0;
    hsd->bits_left = 0;
    hsd->field_bits_left = 0;
    hsd->field_value = 0;
    hsd->backref_offset = 0;
    hsd->backref_count = 0;
    hsd->head = 0;
    // The encoder treats the history before the first byte as zeros and may
    // refer to it, so the window must start out zeroed.
    memset(hsd->window, 0, size_t{1} << hsd->window_sz2);
}

HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size) {
    if(hsd == nullptr || in_buf == nullptr || input_size == nullptr) {
        return HSDR_SINK_ERROR_NULL;
    }
    if(hsd->input_index > 0) {
        const size_t unread = hsd->input_size - hsd->input_index;
        memmove(hsd->input, hsd->input + hsd->input_index, unread);
        hsd->input_size = static_cast<uint16_t>(unread);
        hsd->input_index = 0;
    }
    const size_t room = static_cast<size_t>(hsd->input_buffer_size - hsd->input_size);
    if(room == 0) {
        *input_size = 0;
        return HSDR_SINK_FULL;
    }
    const size_t take = size < room ? size : room;
    memcpy(hsd->input + hsd->input_size, in_buf, take);
    hsd->input_size = static_cast<uint16_t>(hsd->input_size + take);
    *input_size = take;
    return HSDR_SINK_OK;
}

HSD_poll_res heatshrink_decoder_poll(
    heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size, size_t* output_size) {
    if(hsd == nullptr || out_buf == nullptr || output_size == nullptr) {
        return HSDR_POLL_ERROR_NULL;
    }
    *output_size = 0;
    const uint16_t window_mask = static_cast<uint16_t>((1u << hsd->window_sz2) - 1u);
    for(;;) {
        bool progressed = false;
        bool took_bits = false;
        switch(hsd->state) {
        case DecoderStateTagBit:
            if(bits_available(hsd) >= 1) {
                if(take_bits(hsd, 1) == HEATSHRINK_LITERAL_MARKER) {
                    hsd->state = DecoderStateLiteral;
                } else {
                    start_field(hsd, DecoderStateBackrefIndex, hsd->window_sz2);
                }
                progressed = true;
            }
            break;
        case DecoderStateLiteral:
            if(*output_size < out_buf_size && bits_available(hsd) >= 8) {
                put_byte(hsd, static_cast<uint8_t>(take_bits(hsd, 8)), out_buf, output_size);
                hsd->state = DecoderStateTagBit;
                progressed = true;
            }
            break;
        case DecoderStateBackrefIndex:
        case DecoderStateBackrefCount:
            // Fields are read in as many pieces as the input allows, so an input
            // buffer of a single byte still makes progress with a 15-bit index.
            if(read_field_part(hsd, &took_bits)) {
                if(hsd->state == DecoderStateBackrefIndex) {
                    hsd->backref_offset = static_cast<uint16_t>(hsd->field_value + 1u);
                    start_field(hsd, DecoderStateBackrefCount, hsd->lookahead_sz2);
                } else {
                    hsd->backref_count = static_cast<uint16_t>(hsd->field_value + 1u);
                    hsd->state = DecoderStateBackrefCopy;
                }
                progressed = true;
            } else {
                progressed = took_bits;
            }
            break;
        case DecoderStateBackrefCopy: {
            // Byte by byte: a reference may overlap the bytes it produces.
            size_t n = out_buf_size - *output_size;
            if(n > hsd->backref_count) {
                n = hsd->backref_count;
            }
            uint8_t* out = out_buf + *output_size;
            uint8_t* window = hsd->window;
            uint16_t head = hsd->head;
            const uint16_t offset = hsd->backref_offset;
            for(size_t i = 0; i < n; i++) {
                const uint8_t byte = window[static_cast<uint16_t>(head - offset) & window_mask];
                window[head & window_mask] = byte;
                head++;
                out[i] = byte;
            }
            hsd->head = head;
            *output_size += n;
            hsd->backref_count = static_cast<uint16_t>(hsd->backref_count - n);
            if(hsd->backref_count == 0) {
                hsd->state = DecoderStateTagBit;
                progressed = true;
            }
            break;
        }
        default:
            return HSDR_POLL_ERROR_UNKNOWN;
        }
        if(!progressed) {
            return *output_size == out_buf_size ? HSDR_POLL_MORE : HSDR_POLL_EMPTY;
        }
    }
}

HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if(hsd == nullptr) {
        return HSDR_FINISH_ERROR_NULL;
    }
    // MORE only when a poll can still move on; otherwise the remaining bits are
    // the last byte's zero padding (or a truncated stream) and waiting for them
    // to complete a symbol would loop for ever.
    const size_t bits = bits_available(hsd);
    bool can_progress = false;
    switch(hsd->state) {
    case DecoderStateTagBit:
        can_progress = bits >= 1;
        break;
    case DecoderStateLiteral:
        can_progress = bits >= 8;
        break;
    case DecoderStateBackrefIndex:
    case DecoderStateBackrefCount:
        can_progress = bits >= 1;
        break;
    default:
        can_progress = true;
        break;
    }
    return can_progress ? HSDR_FINISH_MORE : HSDR_FINISH_DONE;
}

} // extern "C"
