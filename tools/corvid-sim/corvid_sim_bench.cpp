// Benchmark of corvid-sim on the sample package (the main job's): a whole update from
// power-on to the restart request, with the firmware, both co-processor images and the
// compressed resources, over a card holding an earlier update, with the screens saved
// as PNG files (as the main job runs it). Prints the simulated update time, the
// process's CPU time for the run (every thread) and the wall time, the ratios of
// simulated time to both beside the reference of 30x real time, and the device heap's
// minimum-ever free bytes, first with the simulator's own drivers (the default), then
// with the chip's drivers over the register models (--chip-drivers). Asserts nothing.
#include "corvid_sim_cli.h"

#include <card_files.h>
#include <card_format.h>
#include <card_session.h>
#include <package_build.h>
#include <sample_parts.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr double kReferenceRatio = 30.0; // simulated seconds per CPU second wanted

int run_sample(bool chip_drivers) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() /
                         ("corvid-sim-bench-" + std::to_string(::getpid()) + (chip_drivers ? "-chip" : "-sim"));
    fs::create_directories(dir);

    const corvid_pack::SampleParts parts = corvid_pack::write_sample_parts(dir / "parts");
    corvid_pack::BuildOptions build;
    build.output = dir / "package";
    build.stage = parts.stage;
    build.firmware = parts.firmware;
    build.radio_image = parts.radio_image;
    build.application_image = parts.application_image;
    build.resources = parts.resources;
    build.compress = true;
    corvid_pack::build_package(build);

    const fs::path card = dir / "card.img";
    corvid_card::create_card(card);
    corvid_card::run_on_card(card, [&](Storage* storage) {
        corvid_card::CardFiles files(storage);
        files.put(parts.old_card / "Manifest", "/ext/Manifest");
        files.put(parts.old_card / "legacy", "/ext/legacy");
        files.put(build.output, "/ext/update/package");
        const std::string pointer = "/ext/update/package/update.json";
        std::vector<uint8_t> text;
        corvid_card::host([&] { text.assign(pointer.begin(), pointer.end()); });
        files.write_file(corvid_card::kPointerPath, text);
    });

    corvid_sim_cli::RunFigures figures;
    std::ostringstream console;
    std::ostringstream summary;
    std::vector<std::string> arguments = {"corvid-sim", "--card", card.string(), "--flash",
        (dir / "flash.bin").string(), "--coproc-dir", (dir / "coproc").string(), "--screens",
        (dir / "screens").string(), "--view", "off"};
    if(chip_drivers) arguments.push_back("--chip-drivers");
    const double cpu_start = cpu_seconds();
    const int status = corvid_sim_cli::run(arguments, console, summary, &figures);
    const double cpu = cpu_seconds() - cpu_start;
    fs::remove_all(dir);

    std::printf("%s\n",
        chip_drivers ? "chip drivers over register models (--chip-drivers):" : "simulator's own drivers (default):");
    std::printf(
        "sample package update: exit status %d (%s)\n", status, status == 0 ? "restart after success" : "failed");
    std::printf("simulated update time: %.3f s\n", static_cast<double>(figures.simulated_ms) / 1000.0);
    const double simulated = static_cast<double>(figures.simulated_ms) / 1000.0;
    std::printf("CPU time:              %.3f s\n", cpu);
    std::printf("wall time:             %.3f s\n", figures.wall_seconds);
    std::printf("simulated / CPU:       %.1f x (reference: at least %.0f x)\n", cpu > 0 ? simulated / cpu : 0.0,
        kReferenceRatio);
    std::printf("simulated / wall:      %.1f x\n", figures.wall_seconds > 0 ? simulated / figures.wall_seconds : 0.0);
    std::printf("heap minimum free:     %zu of %zu bytes (%zu bytes used at the peak)\n",
        figures.heap_minimum_free_bytes, figures.heap_total_bytes,
        figures.heap_total_bytes - figures.heap_minimum_free_bytes);
    std::printf("screen changes:        %u\n\n", figures.screen_changes);
    return status;
}

} // namespace

int main() {
    const int sim_status = run_sample(false);
    const int chip_status = run_sample(true);
    return sim_status == 0 && chip_status == 0 ? 0 : 1;
}
