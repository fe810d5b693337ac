// Encode and decode throughput of our heatshrink coder beside upstream's on the
// same input (upstream timed in its own process, in memory, by the reference
// tool). Prints one line per window/lookahead setting and direction, with the
// ratio ours / upstream.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "heatshrink_test_support.h"

using namespace heatshrink_test;

namespace {

// Seconds for `repeat` decodes of packed, driven like the upstream tool drives
// its decoder: 4096-byte input buffer, 4096-byte output pieces, output counted.
double time_our_decode(uint8_t w, uint8_t l, const Bytes& packed, size_t expected, int repeat) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(4096, w, l);
    uint8_t chunk[4096];
    const auto start = std::chrono::steady_clock::now();
    for(int r = 0; r < repeat; r++) {
        heatshrink_decoder_reset(hsd);
        size_t offset = 0;
        size_t count = 0;
        for(;;) {
            if(offset < packed.size()) {
                size_t taken = 0;
                heatshrink_decoder_sink(hsd, packed.data() + offset, packed.size() - offset, &taken);
                offset += taken;
            } else if(heatshrink_decoder_finish(hsd) == HSDR_FINISH_DONE) {
                break;
            }
            HSD_poll_res res;
            do {
                size_t produced = 0;
                res = heatshrink_decoder_poll(hsd, chunk, sizeof chunk, &produced);
                count += produced;
            } while(res == HSDR_POLL_MORE);
        }
        if(count != expected) {
            std::cerr << "decode produced " << count << " bytes, expected " << expected << "\n";
            exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    heatshrink_decoder_free(hsd);
    return seconds;
}

// Seconds for `repeat` encodes of input, driven like the upstream tool drives
// its encoder: a fresh encoder per run, all input offered, 4096-byte output
// pieces appended to one buffer.
double time_our_encode(uint8_t w, uint8_t l, const Bytes& input, const Bytes& expected, int repeat) {
    Bytes output;
    output.reserve(expected.size() + 4096);
    uint8_t chunk[4096];
    const auto start = std::chrono::steady_clock::now();
    for(int r = 0; r < repeat; r++) {
        output.clear();
        heatshrink_encoder* hse = heatshrink_encoder_alloc(w, l);
        size_t offset = 0;
        for(;;) {
            if(offset < input.size()) {
                size_t taken = 0;
                heatshrink_encoder_sink(hse, input.data() + offset, input.size() - offset, &taken);
                offset += taken;
            } else if(heatshrink_encoder_finish(hse) == HSER_FINISH_DONE) {
                break;
            }
            HSE_poll_res res;
            do {
                size_t produced = 0;
                res = heatshrink_encoder_poll(hse, chunk, sizeof chunk, &produced);
                output.insert(output.end(), chunk, chunk + produced);
            } while(res == HSER_POLL_MORE);
        }
        heatshrink_encoder_free(hse);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if(output != expected) {
        std::cerr << "timed encode differs from the reference encode\n";
        exit(1);
    }
    return seconds;
}

// Upstream's figure for `repeat` runs of mode ('e' or 'd') on the file at path:
// seconds, or 0 when the tool failed or produced another byte count.
double time_upstream(const Reference& reference, char mode, uint8_t w, uint8_t l, const std::string& path,
    size_t expected_bytes, int repeat) {
    const std::string cmd = reference.tool + " -" + mode + " -w " + std::to_string(w) + " -l " + std::to_string(l) +
                            " -r " + std::to_string(repeat) + " '" + path + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    size_t bytes = 0;
    double seconds = 0;
    const bool ok = pipe != nullptr && fscanf(pipe, "%zu %lf", &bytes, &seconds) == 2;
    if(pipe != nullptr) pclose(pipe);
    return ok && bytes == expected_bytes * repeat && seconds > 0 ? seconds : 0;
}

void print_line(
    const char* what, uint8_t w, uint8_t l, double total_mb, double ours, double upstream, bool reference_available) {
    std::cout << what << " W" << int(w) << " L" << int(l) << ": ours " << total_mb / ours << " MB/s";
    if(reference_available) {
        if(upstream > 0) {
            std::cout << ", upstream " << total_mb / upstream << " MB/s, ours/upstream " << upstream / ours << "x";
        } else {
            std::cout << ", upstream failed";
        }
    }
    std::cout << "\n";
}

} // namespace

int main() {
    const Bytes input = sample_text(4 << 20);
    const int repeat = 5;
    const double total_mb = static_cast<double>(input.size()) * repeat / 1e6;
    const Reference reference;
    const auto dir = std::filesystem::temp_directory_path() / ("heatshrink_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string packed_path = (dir / "packed").string();

    const std::string input_path = (dir / "input").string();
    write_file(input_path, input);

    std::cout << "heatshrink, " << input.size() << " bytes of text-like input, " << repeat << " runs each\n";
    if(!reference.available()) {
        std::cout << "upstream coder unavailable: " << reference.why_unavailable();
    }
    // The decoder's settings, and the main job's package setting (W11 L5).
    for(const auto& [w, l] : {std::pair<uint8_t, uint8_t>{8, 4}, {10, 5}, {11, 5}, {12, 6}, {14, 7}}) {
        const Bytes packed = encode(w, l, input);
        std::cout << "W" << int(w) << " L" << int(l) << ": ratio " << static_cast<double>(packed.size()) / input.size()
                  << "\n";
        const double ours_encode = time_our_encode(w, l, input, packed, repeat);
        const double upstream_encode =
            reference.available() ? time_upstream(reference, 'e', w, l, input_path, packed.size(), repeat) : 0;
        print_line("  encode", w, l, total_mb, ours_encode, upstream_encode, reference.available());
        const double ours_decode = time_our_decode(w, l, packed, input.size(), repeat);
        double upstream_decode = 0;
        if(reference.available()) {
            write_file(packed_path, packed);
            upstream_decode = time_upstream(reference, 'd', w, l, packed_path, input.size(), repeat);
        }
        print_line("  decode", w, l, total_mb, ours_decode, upstream_decode, reference.available());
    }
    std::filesystem::remove_all(dir);
    return 0;
}
