#include "corvid_sim_cli.h"

#include <corvid_sim/device.h>

#include <CLI/CLI.hpp>

#include <cmath>

namespace corvid_sim_cli {

namespace {

constexpr double kDefaultTimeLimitSeconds = 60.0;

struct Settings {
    double time_limit_seconds = kDefaultTimeLimitSeconds;
    bool realtime = false;
};

} // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    Settings settings;
    CLI::App app{"Boots the simulated Corvid device and prints its console (USART6).", "corvid-sim"};
    app.add_option(
           "--time-limit",
           settings.time_limit_seconds,
           "Stop after this many simulated seconds (exit status 4)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_flag("--realtime", settings.realtime, "Keep simulated time from running ahead of the clock");
    app.footer(
        "Exit status: 0 the system asked for a restart, 2 bad usage, 3 crash report, "
        "4 time limit passed.");

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
    try {
        app.parse(reversed);
    } catch(const CLI::CallForHelp&) {
        out << app.help();
        return ExitOk;
    } catch(const CLI::ParseError& error) {
        err << "corvid-sim: " << error.what() << "\n" << "Run with --help for usage.\n";
        return ExitUsage;
    }

    corvid_sim::DeviceOptions options;
    options.image = corvid_sim::run_image;
    options.boot.realtime = settings.realtime;
    corvid_sim::Device device(options);
    device.boot();
    // The console is printed as the system writes it.
    corvid_sim::board().set_console_listener([&out](std::string_view text) {
        out.write(text.data(), (std::streamsize)text.size());
        out.flush();
    });

    uint64_t limit_ms = (uint64_t)std::llround(settings.time_limit_seconds * 1000.0);
    sim::Outcome outcome = device.run_until_ms(limit_ms);

    int status = ExitTimeLimit;
    if(auto crash = device.crash()) {
        err << "corvid-sim: crash in " << crash->origin << ": " << crash->message << "\n";
        status = ExitCrash;
    } else if(device.reset_requested()) {
        status = ExitOk;
    } else if(outcome == sim::Outcome::Halted) {
        err << "corvid-sim: the system halted: " << sim::halt_reason() << "\n";
        status = ExitCrash;
    } else {
        err << "corvid-sim: time limit of " << settings.time_limit_seconds << " s passed\n";
    }
    device.shutdown();
    corvid_sim::board().set_console_listener(nullptr);
    return status;
}

} // namespace corvid_sim_cli
