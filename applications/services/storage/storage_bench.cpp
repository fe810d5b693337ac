// Storage throughput through the storage API on a card image: sequential write and
// read of 16 MiB, and creating and listing 1,000 small files. Prints host wall-clock
// figures (the cost of our code on the host) and simulated device time (what the
// simulated card's bus model charges).
//
// Usage: storage_bench [card image to use instead of a fresh one]

#include "storage_test_fixture.h"

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// One measurement. wall_s is host seconds. device_ms is the difference between two tarn_get_tick
// readings, printed as milliseconds.
struct Figure {
    double wall_s = 0;
    uint32_t device_ms = 0;
};

// Both clocks are read when the object is built. Assigning a fresh Stopwatch restarts the
// measurement, and stop() reads the elapsed time without resetting anything.
struct Stopwatch {
    Clock::time_point wall = Clock::now();
    uint32_t tick = tarn_get_tick();
    // The tick difference is unsigned, so it stays correct across one wrap of the counter.
    Figure stop() const { return {std::chrono::duration<double>(Clock::now() - wall).count(), tarn_get_tick() - tick}; }
};

// 16 MiB in 64 KiB chunks is 256 calls. Each call asks for 65536 bytes, which the API cuts into
// 65535 + 1 requests.
constexpr size_t kSequentialBytes = 16u << 20;
constexpr size_t kChunk = 64u << 10;
constexpr int kSmallFiles = 1000;

// Every step does ok &= its own result, so one failure anywhere makes the whole run fail.
struct Results {
    bool ok = true;
    Figure write;
    Figure read;
    Figure create;
    Figure list;
    int listed = 0;
};

void run_benchmark(Results& results) {
    Storage* storage = storage_test::start_storage_service();
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kChunk));
    // The byte value is i * 31 cut to 8 bits. The read pass checks only the counts, not the
    // contents.
    for(size_t i = 0; i < kChunk; i++) buffer[i] = static_cast<uint8_t>(i * 31);

    File* file = storage_file_alloc(storage);
    Stopwatch watch;
    results.ok &= storage_file_open(file, "/ext/sequential.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
    for(size_t done = 0; done < kSequentialBytes; done += kChunk) {
        results.ok &= storage_file_write(file, buffer, kChunk) == kChunk;
    }
    results.ok &= storage_file_close(file);
    // The write figure includes the open and the close, not just the data transfer.
    results.write = watch.stop();

    watch = Stopwatch();
    results.ok &= storage_file_open(file, "/ext/sequential.bin", FSAM_READ, FSOM_OPEN_EXISTING);
    for(size_t done = 0; done < kSequentialBytes; done += kChunk) {
        results.ok &= storage_file_read(file, buffer, kChunk) == kChunk;
    }
    results.ok &= storage_file_close(file);
    results.read = watch.stop();

    // Made before the stopwatch starts, and its result is not checked.
    storage_common_mkdir(storage, "/ext/many");
    watch = Stopwatch();
    char path[64];
    for(int i = 0; i < kSmallFiles; i++) {
        // %04d gives file0000.txt through file0999.txt, which fits easily in the 64-byte buffer.
        snprintf(path, sizeof(path), "/ext/many/file%04d.txt", i);
        results.ok &= storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        // The file's 24 bytes of content come straight from the path buffer.
        results.ok &= storage_file_write(file, path, 24) == 24;
        results.ok &= storage_file_close(file);
    }
    results.create = watch.stop();

    watch = Stopwatch();
    results.ok &= storage_dir_open(file, "/ext/many");
    char name[32];
    while(storage_dir_read(file, NULL, name, sizeof(name))) results.listed++;
    storage_dir_close(file);
    results.list = watch.stop();

    storage_file_free(file);
    free(buffer);
}

void print_throughput(const char* what, const Figure& figure) {
    // mib is 16. The device rate is mib * 1000 / device_ms, so 2000 ms would give 8.0 MiB/s. A
    // zero device time prints 0.0 instead of dividing by zero.
    const double mib = static_cast<double>(kSequentialBytes) / (1 << 20);
    printf("%-26s %8.1f MiB/s host (%.3f s)   %8.1f MiB/s device (%u ms)\n", what, mib / figure.wall_s, figure.wall_s,
        figure.device_ms ? mib * 1000.0 / figure.device_ms : 0.0, figure.device_ms);
}

void print_duration(const char* what, const Figure& figure) {
    printf("%-26s %8.3f s host             %8u ms device\n", what, figure.wall_s, figure.device_ms);
}

} // namespace

// Uses the card image named on the command line, or else builds a fresh 512 MiB image in a scratch
// directory named after the process id. It runs the benchmark inside the simulated system, ejects
// the card, prints the figures and the card's command counts, and exits with 1 on any failure.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / ("corvid-storage-bench-" + std::to_string(getpid()));
    fs::path card;
    if(argc > 1) {
        card = argv[1];
    } else {
        fs::create_directories(scratch);
        card = scratch / "card.img";
        corvid::testing::CardImageOptions options;
        options.card_bytes = 512ull << 20;
        corvid::testing::make_card_image(card, options);
    }
    sim::sd_card_slot().insert(card);

    Results results;
    corvid::testing::Options options;
    // One hour of limit, so the full benchmark is not cut short.
    options.time_limit_ms = 3600u * 1000u;
    const auto run = corvid::testing::run([&] { run_benchmark(results); }, options);
    sim::sd_card_slot().eject();

    const auto& stats = sim::sd_card_slot().stats();
    printf("card: %s, simulated bus %.1f MB/s\n", card.c_str(), sim::sd_card_slot().bytes_per_second() / 1e6);
    print_throughput("sequential write 16 MiB", results.write);
    print_throughput("sequential read 16 MiB", results.read);
    print_duration("create 1000 small files", results.create);
    // A second line under "create" that puts the device time next to the 3000 ms reference.
    printf("%-26s %8s                  %8u ms device (reference: at most 3000 ms)\n", "", "", results.create.device_ms);
    print_duration("list 1000 small files", results.list);
    printf("card commands: %llu reads (%llu blocks), %llu writes (%llu blocks)\n",
        (unsigned long long)stats.read_commands, (unsigned long long)stats.blocks_read,
        (unsigned long long)stats.write_commands, (unsigned long long)stats.blocks_written);

    // The error_code overload reports a failure instead of throwing. When a card image was given,
    // the scratch directory was never created, and nothing is removed.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    // A run that did not finish, any failed step, or a listing of the wrong size counts as
    // failure, and the simulated console is printed to stderr.
    if(!run.finished || !results.ok || results.listed != kSmallFiles) {
        fprintf(stderr, "benchmark failed (listed %d files)\n%s\n", results.listed, run.console.c_str());
        return 1;
    }
    return 0;
}
