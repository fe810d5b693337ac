// Decode throughput of our heatshrink decoder beside the upstream decoder's on
// the same compressed input (upstream timed in its own process, in memory, by
// the reference tool). Prints one line per window/lookahead setting.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "heatshrink_test_support.h"

using namespace heatshrink_test;

namespace {

// Seconds for `repeat` decodes of packed, driven like the upstream tool drives
// its decoder: 4096-byte input buffer, 4096-byte output pieces, output counted.
double time_our_decode(uint8_t w, uint8_t l, const Bytes &packed, size_t expected, int repeat) {
    heatshrink_decoder *hsd = heatshrink_decoder_alloc(4096, w, l);
    uint8_t chunk[4096];
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeat; r++) {
        heatshrink_decoder_reset(hsd);
        size_t offset = 0;
        size_t count = 0;
        for (;;) {
            if (offset < packed.size()) {
                size_t taken = 0;
                heatshrink_decoder_sink(hsd, packed.data() + offset, packed.size() - offset, &taken);
                offset += taken;
            } else if (heatshrink_decoder_finish(hsd) == HSDR_FINISH_DONE) {
                break;
            }
            HSD_poll_res res;
            do {
                size_t produced = 0;
                res = heatshrink_decoder_poll(hsd, chunk, sizeof chunk, &produced);
                count += produced;
            } while (res == HSDR_POLL_MORE);
        }
        if (count != expected) {
            std::cerr << "decode produced " << count << " bytes, expected " << expected << "\n";
            exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    heatshrink_decoder_free(hsd);
    return seconds;
}

}  // namespace

int main() {
    const Bytes input = sample_text(4 << 20);
    const int repeat = 5;
    const double total_mb = static_cast<double>(input.size()) * repeat / 1e6;
    const Reference reference;
    const auto dir = std::filesystem::temp_directory_path() / ("heatshrink_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string packed_path = (dir / "packed").string();

    std::cout << "heatshrink decode, " << input.size() << " bytes of text-like input, " << repeat << " runs\n";
    if (!reference.available()) {
        std::cout << "upstream decoder unavailable: " << reference.why_unavailable();
    }
    for (const auto &[w, l] : {std::pair<uint8_t, uint8_t>{8, 4}, {10, 5}, {12, 6}, {14, 7}}) {
        const Bytes packed = encode(w, l, input);
        const double ours = time_our_decode(w, l, packed, input.size(), repeat);
        std::cout << "W" << int(w) << " L" << int(l) << ": ratio " << static_cast<double>(packed.size()) / input.size()
                  << ", ours " << total_mb / ours << " MB/s";
        if (reference.available()) {
            write_file(packed_path, packed);
            const std::string cmd = reference.tool + " -d -w " + std::to_string(w) + " -l " + std::to_string(l) +
                                    " -r " + std::to_string(repeat) + " '" + packed_path + "'";
            FILE *pipe = popen(cmd.c_str(), "r");
            size_t bytes = 0;
            double seconds = 0;
            const bool ok = pipe != nullptr && fscanf(pipe, "%zu %lf", &bytes, &seconds) == 2;
            if (pipe != nullptr) pclose(pipe);
            if (ok && bytes == input.size() * repeat && seconds > 0) {
                std::cout << ", upstream " << total_mb / seconds << " MB/s";
            } else {
                std::cout << ", upstream failed";
            }
        }
        std::cout << "\n";
    }
    std::filesystem::remove_all(dir);
    return 0;
}
