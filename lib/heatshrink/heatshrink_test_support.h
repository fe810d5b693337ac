// Host-only helpers shared by the heatshrink tests and benchmark: whole-buffer
// coding through the streaming API, sample inputs, and the reference judge.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

namespace heatshrink_test {

using Bytes = std::vector<uint8_t>;

// "W8 L4" (or "W8L4" with an empty separator): a setting's name in traces and test
// names. Formatted with snprintf: GCC 12 at -O3 reports a false -Wrestrict inside
// `"W" + std::to_string(w)`.
inline std::string setting_name(unsigned w, unsigned l, const char* separator = " ") {
    char name[32];
    snprintf(name, sizeof name, "W%u%sL%u", w, separator, l);
    return name;
}

// Compresses through the streaming API, offering at most sink_piece bytes per
// sink and polling into out_piece-byte buffers; a coder misuse or error aborts.
inline Bytes encode(uint8_t w, uint8_t l, const Bytes& input, size_t sink_piece = SIZE_MAX, size_t out_piece = 4096) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(w, l);
    if(hse == nullptr) abort();
    Bytes output;
    Bytes chunk(out_piece);
    size_t offset = 0;
    for(;;) {
        if(offset < input.size()) {
            size_t taken = 0;
            const size_t offer = std::min(sink_piece, input.size() - offset);
            if(heatshrink_encoder_sink(hse, input.data() + offset, offer, &taken) != HSER_SINK_OK) abort();
            offset += taken;
        } else if(heatshrink_encoder_finish(hse) == HSER_FINISH_DONE) {
            break;
        }
        HSE_poll_res res;
        do {
            size_t produced = 0;
            res = heatshrink_encoder_poll(hse, chunk.data(), chunk.size(), &produced);
            if(res < 0) abort();
            output.insert(output.end(), chunk.begin(), chunk.begin() + static_cast<long>(produced));
        } while(res == HSER_POLL_MORE);
    }
    heatshrink_encoder_free(hse);
    return output;
}

// Decompresses through the streaming API with the given input buffer size and
// sink/poll piece sizes.
inline Bytes decode(uint8_t w, uint8_t l, const Bytes& input, uint16_t input_buffer = 256, size_t sink_piece = SIZE_MAX,
    size_t out_piece = 4096) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(input_buffer, w, l);
    if(hsd == nullptr) abort();
    Bytes output;
    Bytes chunk(out_piece);
    size_t offset = 0;
    for(;;) {
        if(offset < input.size()) {
            size_t taken = 0;
            const size_t offer = std::min(sink_piece, input.size() - offset);
            if(heatshrink_decoder_sink(hsd, input.data() + offset, offer, &taken) < 0) abort();
            offset += taken;
        } else if(heatshrink_decoder_finish(hsd) == HSDR_FINISH_DONE) {
            break;
        }
        HSD_poll_res res;
        do {
            size_t produced = 0;
            res = heatshrink_decoder_poll(hsd, chunk.data(), chunk.size(), &produced);
            if(res < 0) abort();
            output.insert(output.end(), chunk.begin(), chunk.begin() + static_cast<long>(produced));
        } while(res == HSDR_POLL_MORE);
    }
    heatshrink_decoder_free(hsd);
    return output;
}

// Text-like input: words from a small vocabulary, so matches of every length occur.
inline Bytes sample_text(size_t size, uint32_t seed = 1) {
    static const char* const words[] = {"corvid", "update", "resource", "the", "a", "manifest", "firmware", "archive",
        "\n", "  ", "storage", "of", "0123456789", "{\"key\": 1}"};
    std::mt19937 rng(seed);
    Bytes out;
    while(out.size() < size) {
        const char* word = words[rng() % std::size(words)];
        out.insert(out.end(), word, word + std::char_traits<char>::length(word));
        out.push_back(rng() % 5 == 0 ? ',' : ' ');
    }
    out.resize(size);
    return out;
}

// Binary-like input: zero runs (at the very start too), repeats at random
// distances, and noise.
inline Bytes sample_binary(size_t size, uint32_t seed = 2) {
    std::mt19937 rng(seed);
    Bytes out(64, 0);
    while(out.size() < size) {
        switch(rng() % 3) {
        case 0:
            out.insert(out.end(), rng() % 300, 0);
            break;
        case 1: {
            const size_t distance = 1 + rng() % out.size();
            const size_t length = 1 + rng() % 200;
            for(size_t i = 0; i < length; i++) out.push_back(out[out.size() - distance]);
            break;
        }
        default:
            for(size_t n = rng() % 50; n > 0; n--) out.push_back(static_cast<uint8_t>(rng()));
        }
    }
    out.resize(size);
    return out;
}

inline Bytes sample_random(size_t size, uint32_t seed = 3) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for(auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

inline Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The upstream heatshrink coder built by reference/fetch_reference.cmake.
struct Reference {
    std::string tool = std::string(HEATSHRINK_REF_DIR) + "/heatshrink_ref";
    std::string tool_noindex = tool + "_noindex";

    bool available() const { return std::ifstream(tool).good() && std::ifstream(tool_noindex).good(); }

    std::string why_unavailable() const {
        std::ifstream f(std::string(HEATSHRINK_REF_DIR) + "/unavailable.txt");
        std::string reason((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return reason.empty() ? "the reference heatshrink build is missing" : reason;
    }

    // Runs the tool on in_path into out_path; mode 'e' or 'd'. True on success.
    // Upstream's indexed encoder never returns with a 2^15 window (its 16-bit
    // index links cannot span that buffer), so that size encodes with the
    // unindexed build, upstream's work-around.
    bool run(char mode, int w, int l, const std::string& in_path, const std::string& out_path) const {
        const std::string& program = mode == 'e' && w == HEATSHRINK_MAX_WINDOW_BITS ? tool_noindex : tool;
        const std::string cmd = program + " -" + mode + " -w " + std::to_string(w) + " -l " + std::to_string(l) + " '" +
                                in_path + "' '" + out_path + "'";
        return std::system(cmd.c_str()) == 0;
    }
};

} // namespace heatshrink_test
