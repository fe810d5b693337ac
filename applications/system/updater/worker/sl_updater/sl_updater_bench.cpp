// Simulated time of a co-processor image transfer through the real serial path:
// the client, the serial facade on timed UART lines, the simulated 917 boot loader.
// Usage: sl_updater_bench [image bytes] [baud throttle]
#include "sl_updater.h"

#include <si917_bootloader.h>
#include <storage/storage.h>
#include <tarn/tarn.h>

#include <card_image.h>
#include <sim_kernel.h>
#include <sim_sd_card.h>
#include <tarn_test.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

// Entry point of the storage service; it is started as a thread inside the run so that the client
// can open the image on the simulated card.
extern "C" int32_t storage_srv(void* p);

// Weak default that stamps every file with 0. A strong definition linked elsewhere takes its
// place.
extern "C" __attribute__((weak)) uint32_t tarn_hal_rtc_get_timestamp(void) {
    return 0;
}

namespace {

// Simulated-time stamps taken from the progress reports. A stamp of 0 means not yet seen, so
// on_progress sets each one only once.
struct Timing {
    uint64_t first_upload_ns = 0;
    uint64_t upload_done_ns = 0;
};

// Stamps the first uploading report as the start of the transfer. It stamps the first
// awaiting-install report at 0 % as its end, because the client starts the wait for the
// installation at 0 once the last ACK is in.
void on_progress(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    Timing* timing = static_cast<Timing*>(context);
    if(phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING && timing->first_upload_ns == 0) {
        timing->first_upload_ns = sim::now_ns();
    }
    if(phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL && percentage == 0 && timing->upload_done_ns == 0) {
        timing->upload_done_ns = sim::now_ns();
    }
}

} // namespace

int main(int argc, char** argv) {
    // Base 0 also accepts hex, for example 0x100000, and the default is 1 MiB. The throttle is cut
    // to 8 bits before the range check: -1 becomes 255 and is rejected, while 256 becomes 0 and is
    // taken.
    const size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : (1u << 20);
    const uint8_t throttle = argc > 2 ? (uint8_t)std::atoi(argv[2]) : 0;
    if(throttle > SL_UPDATER_BAUD_THROTTLE_MAX) {
        std::fprintf(stderr, "throttle 0..%d\n", SL_UPDATER_BAUD_THROTTLE_MAX);
        return 2;
    }

    namespace fs = std::filesystem;
    // The process id in the name keeps benches that run side by side off each other's card image.
    const fs::path card = fs::temp_directory_path() / ("sl_updater_bench_" + std::to_string(getpid()) + ".img");
    corvid::testing::make_card_image(card);
    sim::sd_card_slot().insert(card);

    // Random bytes from the same linear congruential generator as the tests, taking the top byte
    // of each state.
    std::vector<uint8_t> image(size);
    uint32_t x = 12345;
    for(auto& b : image) {
        x = x * 1664525U + 1013904223U;
        b = (uint8_t)(x >> 24);
    }

    corvid_sim::Si917Bootloader loader;
    Timing timing;
    bool ok = false;
    uint64_t attempt_start_ns = 0, attempt_end_ns = 0;
    corvid::testing::Options options;
    // Generous limit on the run: 1 MiB at 9600 baud alone needs over 1000 s at 960 bytes/s.
    options.time_limit_ms = 3600 * 1000;
    const auto wall_start = std::chrono::steady_clock::now();
    auto result = corvid::testing::run(
        [&] {
            TarnThread* thread = tarn_thread_alloc_service("StorageSrv", 8192, storage_srv, NULL);
            tarn_thread_set_appid(thread, "storage");
            tarn_thread_start(thread);
            Storage* storage = static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
            File* file = storage_file_alloc(storage);
            tarn_check(storage_file_open(file, "/ext/bench.rps", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            tarn_check(storage_file_write(file, image.data(), image.size()) == image.size());
            storage_file_close(file);
            storage_file_free(file);

            SlUpdater* updater = sl_updater_alloc();
            sl_updater_set_progress_callback(updater, on_progress, &timing);
            attempt_start_ns = sim::now_ns();
            // A stack image, so the result is looked up in the Network slot below. The install
            // wait is 30 s.
            ok = sl_updater_run(updater, "/ext/bench.rps", true, 30, throttle);
            attempt_end_ns = sim::now_ns();
            sl_updater_free(updater);
            tarn_record_close(RECORD_STORAGE);
        },
        options);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::error_code ignored;
    fs::remove(card, ignored);

    const auto* installed = loader.image(corvid_sim::Si917Slot::Network);
    // The run has to finish, the attempt has to report success, and the Network slot has to hold
    // exactly the bytes written.
    if(!result.finished || !ok || installed == nullptr || installed->data != image) {
        std::fprintf(stderr, "transfer failed\n%s\n", result.console.c_str());
        return 1;
    }
    const double rate = sl_updater_baudrate[throttle].baudrate;
    const double transfer_s = (double)(timing.upload_done_ns - timing.first_upload_ns) / 1e9;
    const double goodput = (double)size / transfer_s;
    // Counts 10 line bits per byte. For example, 921600 baud gives 92160 bytes/s, so goodput is
    // shown against that ceiling.
    const double line_bytes_per_s = rate / 10.0;
    std::printf("image: %zu bytes (random), %u baud (throttle %u)\n", size, (unsigned)rate, throttle);
    std::printf("transfer, first data packet to final ACK: %.3f s simulated\n", transfer_s);
    std::printf("goodput: %.1f KiB/s, %.1f %% of the line's %.0f bytes/s\n", goodput / 1024.0,
        100.0 * goodput / line_bytes_per_s, line_bytes_per_s);
    std::printf("whole attempt (reset, menu, transfer, %u ms install): %.3f s simulated\n", loader.config().install_ms,
        (double)(attempt_end_ns - attempt_start_ns) / 1e9);
    std::printf("wall time of the run: %.2f s\n", wall_s);
    return 0;
}
