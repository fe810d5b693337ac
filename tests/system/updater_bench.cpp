// Benchmark of a whole update on the simulated device (firmware, both co-processor
// images, compressed resources): simulated and wall time, and the device heap's
// minimum-ever free figure during the run. Prints figures; asserts nothing.
#include "updater_fixture.h"

#include <chrono>
#include <cstdio>

int main() {
    namespace fs = std::filesystem;
    using namespace updater_test;
    const fs::path dir = fs::temp_directory_path() / ("corvid-updater-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    corvid::testing::make_card_image(dir / "card.img");
    sim::sd_card_slot().insert(dir / "card.img");
    sim::internal_flash().erase_all();
    corvid_sim::Si917Bootloader coprocessor;

    corvid::package::UpdatePackage package;
    package.firmware = corvid::package::DfuseFile{};
    package.firmware->targets.push_back(
        {0, "Internal Flash", {{sim::InternalFlash::kBase, corvid::package::Bytes(512 * 1024, 0xA5)}}});
    package.radio_image = corvid::package::Bytes(300 * 1024, 0x5A);
    package.application_image = corvid::package::Bytes(200 * 1024, 0x3C);
    corvid::package::ResourceTree resources;
    for(int i = 0; i < 40; i++) {
        resources.files["assets/dir" + std::to_string(i % 5) + "/file" + std::to_string(i)] =
            corvid::package::Bytes(8000 + 100 * i, (uint8_t)i);
    }
    package.resources = resources;
    package.compress_resources = corvid::package::HeatshrinkOptions{};

    RunOptions options;
    options.files = package_on_card(corvid::package::build_package(package));
    const auto wall_start = std::chrono::steady_clock::now();
    const UpdateRun run = run_update(options);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    std::printf("outcome: %s, last status: %s\n", sim::to_string(run.result.outcome),
        run.reports.empty() ? "-" : run.reports.back().status.c_str());
    std::printf("simulated time: %.1f s, wall time: %.2f s, reports: %zu\n", (double)run.result.end_ms / 1000.0, wall_s,
        run.reports.size());
    std::printf("heap: free before the task %zu bytes, minimum ever during the update %zu bytes\n",
        run.heap_before_alloc, run.heap_minimum);
    sim::sd_card_slot().eject();
    fs::remove_all(dir);
    return run.restarted() ? 0 : 1;
}
