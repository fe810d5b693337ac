// Unpacking throughput of the resources archive onto a card image: one 16 MiB file
// and 1,000 small files, from a plain and from a heatshrink-compressed archive
// (packed by GNU tar). Prints host wall-clock figures (the cost of our code on the
// host) and simulated device time (what the simulated card's bus model charges).
//
// Usage: toolbox_tar_bench [card image to use instead of a fresh one]

#include "tar_archive.h"
#include "tar_test_support.h"

#include <toolbox_test_fixture.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

struct Job {
    const char* what;
    std::string archive; // file content
    TarOpenMode mode;
    size_t unpacked_bytes;
    bool ok = false;
    double wall_s = 0;
    uint32_t device_ms = 0;
};

tar_test::Tree big_file() {
    return {{"big/", ""}, {"big/blob.bin", tar_test::pattern_bytes(16u << 20, 1)}};
}

tar_test::Tree small_files() {
    tar_test::Tree tree;
    for(int dir = 0; dir < 10; dir++) {
        const std::string folder = "small/d" + std::to_string(dir) + "/";
        tree[folder] = "";
        for(int i = 0; i < 100; i++) {
            const auto text = heatshrink_test::sample_text(2048, static_cast<uint32_t>(dir * 100 + i));
            tree[folder + "f" + std::to_string(i) + ".txt"] = std::string(text.begin(), text.end());
        }
    }
    tree["small/"] = "";
    return tree;
}

size_t payload(const tar_test::Tree& tree) {
    size_t bytes = 0;
    for(const auto& [name, content] : tree) bytes += content.size();
    return bytes;
}

void run_job(Storage* storage, Job& job, int index) {
    char archive_path[32], destination[32];
    snprintf(archive_path, sizeof(archive_path), "/ext/bench%d.tar", index);
    snprintf(destination, sizeof(destination), "/ext/out%d", index);
    if(!tar_test::card_write(storage, archive_path, job.archive) || !storage_simply_mkdir(storage, destination)) {
        return;
    }
    const Clock::time_point wall = Clock::now();
    const uint32_t tick = tarn_get_tick();
    TarArchive* archive = tar_archive_alloc(storage);
    job.ok = tar_archive_open(archive, archive_path, job.mode) && tar_archive_unpack_to(archive, destination, nullptr);
    tar_archive_free(archive);
    job.device_ms = tarn_get_tick() - tick;
    job.wall_s = std::chrono::duration<double>(Clock::now() - wall).count();
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / ("corvid-tar-bench-" + std::to_string(getpid()));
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

    const tar_test::Tree big = big_file();
    const tar_test::Tree small = small_files();
    const std::string big_tar = tar_test::gnu_tar(big, "gnu", {"big"});
    const std::string small_tar = tar_test::gnu_tar(small, "gnu", {"small"});
    std::vector<Job> jobs;
    jobs.push_back({"plain, one 16 MiB file", big_tar, TarOpenModeRead, payload(big)});
    jobs.push_back({"plain, 1000 files of 2 KiB", small_tar, TarOpenModeRead, payload(small)});
    jobs.push_back({"heatshrink W13 L6, 16 MiB", tar_test::heatshrink_ours(big_tar, 13, 6), TarOpenModeReadHeatshrink,
        payload(big)});
    jobs.push_back({"heatshrink W13 L6, 1000 files", tar_test::heatshrink_ours(small_tar, 13, 6),
        TarOpenModeReadHeatshrink, payload(small)});

    sim::sd_card_slot().insert(card);
    corvid::testing::Options options;
    options.time_limit_ms = 3600u * 1000u;
    options.stack_size = 8192;
    const auto run = corvid::testing::run(
        [&] {
            Storage* storage = toolbox_test::start_storage();
            for(size_t i = 0; i < jobs.size(); i++) run_job(storage, jobs[i], static_cast<int>(i));
        },
        options);
    sim::sd_card_slot().eject();

    printf("card: %s, simulated bus %.1f MB/s\n", card.c_str(), sim::sd_card_slot().bytes_per_second() / 1e6);
    bool ok = run.finished;
    for(const Job& job : jobs) {
        const double mib = static_cast<double>(job.unpacked_bytes) / (1 << 20);
        printf("%-30s %6.2f MiB of %6.2f MiB archive  %8.1f MiB/s host (%.3f s)   %8.2f MiB/s device (%u ms)%s\n",
            job.what, mib, static_cast<double>(job.archive.size()) / (1 << 20), mib / job.wall_s, job.wall_s,
            job.device_ms ? mib * 1000.0 / job.device_ms : 0.0, job.device_ms, job.ok ? "" : "  FAILED");
        ok = ok && job.ok;
    }

    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    if(!ok) {
        fprintf(stderr, "benchmark failed\n%s\n", run.console.c_str());
        return 1;
    }
    return 0;
}
