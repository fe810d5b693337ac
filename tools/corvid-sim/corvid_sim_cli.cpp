#include "corvid_sim_cli.h"

#include "power_sweep.h"
#include "screen_recorder.h"
#include "update_watch.h"

#include <card_format.h>
#include <power_cut.h>
#include <corvid_sim/device.h>
#include <si917_bootloader.h>
#include <sim_devices.h>
#include <sim_flash.h>
#include <sim_register_models.h>
#include <sim_sd_card.h>
#include <tarn/core/memmgr.h>

#include <CLI/CLI.hpp>

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace corvid_sim_cli {

namespace fs = std::filesystem;

namespace {

constexpr double kDefaultTimeLimitSeconds = 600.0;
// After the error report the device goes on rendering; this much later the error
// screen is on both displays.
constexpr uint64_t kErrorScreenSettleMs = 1000;

struct Settings {
    std::string card = "corvid-card.img";
    uint64_t card_size_mib = corvid_card::kDefaultCardMiB;
    bool no_card = false;
    std::string flash = "corvid-flash.bin";
    std::string screens;
    unsigned scale = 4;
    std::string coproc_dir;
    double time_limit_seconds = kDefaultTimeLimitSeconds;
    bool realtime = false;
    std::string view = "auto";

    std::string boot_mode = "update";
    bool debug = false;
    bool chip_drivers = false;
    bool chip_display_drivers = false;

    // Co-processor boot loader.
    bool coproc_silent = false;
    bool coproc_garbled = false;
    bool coproc_install_fails = false;
    unsigned coproc_fail_attempts = 0;
    uint32_t coproc_install_ms = 1500;
    bool coproc_ignore_baud = false;
    uint32_t coproc_max_clean_baud = 0;
    unsigned coproc_nak_packet = 0;
    uint32_t coproc_reply_delay_ms = 0;

    // Charger and USB-C.
    std::string usb = "none";
    std::string pdos = "5000:3000,9000:3000,15000:3000,20000:2250";
    uint16_t battery_mv = 3900;
    bool no_battery = false;
    bool charger_absent = false;

    // SD card faults.
    std::vector<uint32_t> sd_fail_blocks;
    uint64_t sd_die_after = 0;
    bool sd_dies = false;
};

// "MV:MA" fixed supplies and "pps:MIN-MAX:MA" programmable ones, comma-separated, each
// within what its data object can carry (USB PD 3.0: a fixed supply's voltage in 50 mV
// and current in 10 mA steps, 10 bits each; a programmable one's voltages in 100 mV steps,
// 8 bits, and current in 50 mA steps, 7 bits).
std::vector<uint32_t> parse_pdos(const std::string& text) {
    constexpr unsigned kFixedMaxMv = 1023 * 50;
    constexpr unsigned kFixedMaxMa = 1023 * 10;
    constexpr unsigned kPpsMaxMv = 255 * 100;
    constexpr unsigned kPpsMaxMa = 127 * 50;
    std::vector<uint32_t> pdos;
    size_t start = 0;
    while(start < text.size()) {
        size_t comma = text.find(',', start);
        if(comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        unsigned a = 0, b = 0, c = 0;
        char tail = 0;
        const auto refuse = [&](const std::string& why) {
            throw CLI::ValidationError("--pd-pdos", "\"" + item + "\": " + why);
        };
        if(std::sscanf(item.c_str(), "pps:%u-%u:%u%c", &a, &b, &c, &tail) == 3) {
            if(a > b) refuse("the minimum voltage is above the maximum");
            if(b > kPpsMaxMv) refuse("a programmable supply reaches at most " + std::to_string(kPpsMaxMv) + " mV");
            if(c > kPpsMaxMa) refuse("a programmable supply gives at most " + std::to_string(kPpsMaxMa) + " mA");
            pdos.push_back(corvid_sim::PdSource::pps_apdo(a, b, c));
        } else if(std::sscanf(item.c_str(), "%u:%u%c", &a, &b, &tail) == 2) {
            if(a > kFixedMaxMv) refuse("a fixed supply is at most " + std::to_string(kFixedMaxMv) + " mV");
            if(b > kFixedMaxMa) refuse("a fixed supply gives at most " + std::to_string(kFixedMaxMa) + " mA");
            pdos.push_back(corvid_sim::PdSource::fixed_pdo(a, b));
        } else {
            refuse("neither MV:MA nor pps:MIN-MAX:MA");
        }
        start = comma + 1;
    }
    if(pdos.empty() || pdos.size() > 7) throw CLI::ValidationError("--pd-pdos", "give 1 to 7 supplies");
    return pdos;
}

unsigned terminal_rows(bool& wide_enough) {
    winsize size = {};
    if(::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        wide_enough = false;
        return 0;
    }
    wide_enough = size.ws_col >= ScreenRecorder::kLiveColumns && size.ws_row >= ScreenRecorder::kLiveRows + 8;
    return size.ws_row;
}

ScreenOptions screen_options(const Settings& settings, std::ostream& err) {
    ScreenOptions options;
    if(!settings.screens.empty()) options.directory = settings.screens;
    options.scale = settings.scale;
    if(settings.view == "off") {
        options.view = ViewMode::Off;
    } else if(settings.view == "inline") {
        options.view = ViewMode::Inline;
    } else if(settings.view == "final") {
        options.view = ViewMode::Final;
    } else {
        const bool terminal = ::isatty(STDOUT_FILENO) == 1;
        bool wide_enough = false;
        const unsigned rows = terminal ? terminal_rows(wide_enough) : 0;
        if(settings.view == "live" || (settings.view == "auto" && terminal)) {
            if(wide_enough) {
                options.view = ViewMode::Live;
                options.terminal_rows = rows;
            } else {
                if(settings.view == "live") {
                    err << "corvid-sim: the terminal is smaller than " << ScreenRecorder::kLiveColumns << " x "
                        << ScreenRecorder::kLiveRows + 8 << ": the screens are shown at the end\n";
                }
                options.view = ViewMode::Final;
            }
        }
    }
    return options;
}

std::string seconds(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// Everything the board holds outside the system: card, flash, co-processor, power.
void prepare_board(const Settings& settings, bool keep_flash, std::ostream& err) {
    sim::SdCardSlot& slot = sim::sd_card_slot();
    slot.eject();
    if(!settings.no_card) {
        if(!fs::exists(settings.card)) {
            corvid_card::create_card(settings.card, settings.card_size_mib);
            err << "corvid-sim: new card " << settings.card << " (" << settings.card_size_mib << " MiB)\n";
        }
        slot.insert(settings.card);
        for(uint32_t block : settings.sd_fail_blocks) slot.add_failing_block(block);
        if(settings.sd_dies) slot.die_after(settings.sd_die_after);
    }

    if(keep_flash) return;
    sim::InternalFlash& flash = sim::internal_flash();
    flash.erase_all();
    if(!settings.flash.empty() && fs::is_directory(settings.flash)) {
        throw std::runtime_error("--flash " + settings.flash + " is a folder; give the flash image's file");
    }
    if(!settings.flash.empty() && fs::exists(settings.flash)) flash.load(settings.flash);
}

void set_power_scenario(const Settings& settings) {
    corvid_sim::Bq25798::Scenario scenario = corvid_sim::charger().scenario();
    scenario.answers = !settings.charger_absent;
    scenario.battery_present = !settings.no_battery;
    scenario.battery_mv = settings.no_battery ? 0 : settings.battery_mv;
    if(settings.usb != "none") {
        scenario.usb_attached = true;
        scenario.usb_mv = 5000;
        scenario.charge_status = settings.no_battery ? 0 : 3;
        scenario.battery_ma = settings.no_battery ? 0 : 500;
    }
    corvid_sim::charger().set_scenario(scenario);
    if(settings.usb == "pd") corvid_sim::pd_source().attach(parse_pdos(settings.pdos));
}

} // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, RunFigures* figures,
    const RunOptions& run_options) {
    if(arguments.size() > 1 && arguments[1] == "sweep") return sweep(arguments, out, err);
    Settings settings;
    CLI::App app{"Boots the simulated Corvid device on an SD card image and an internal flash image, prints its "
                 "console (USART6), shows both displays and ends with the outcome of the update.",
        "corvid-sim"};
    app.get_formatter()->column_width(34);

    app.add_option("--card", settings.card, "SD card image; a new card laid out as the device expects when absent")
        ->capture_default_str()
        ->group("Card and flash");
    app.add_option("--card-size", settings.card_size_mib, "Size of a new card in MiB")
        ->check(CLI::Range(corvid_card::kMinCardMiB, corvid_card::kMaxCardMiB))
        ->capture_default_str()
        ->group("Card and flash");
    app.add_flag("--no-card", settings.no_card, "Boot with an empty card slot")->group("Card and flash");
    app.add_option("--flash", settings.flash,
           "Internal flash image: loaded when present (else the flash is erased), written at the end")
        ->capture_default_str()
        ->group("Card and flash");
    app.add_option("--coproc-dir", settings.coproc_dir,
           "Co-processor images, one file per slot (network.rps, application.rps): loaded when present, "
           "written at the end with what the co-processor received and installed")
        ->group("Card and flash");

    app.add_option("--screens", settings.screens,
           "Save every change of the screens as NNNN-front.png and NNNN-back.png in this folder, and the final "
           "screens as front.png and back.png")
        ->group("Output");
    app.add_option("--scale", settings.scale, "PNG pixels per display pixel")
        ->check(CLI::Range(1, 16))
        ->capture_default_str()
        ->group("Output");
    app.add_option("--view", settings.view,
           "Screens in the terminal: live (pinned above the console), inline (at each change), final (at the "
           "end), off; auto is live on a large enough terminal, else off")
        ->check(CLI::IsMember({"auto", "live", "inline", "final", "off"}))
        ->capture_default_str()
        ->group("Output");

    app.add_option(
           "--time-limit", settings.time_limit_seconds, "Stop after this many simulated seconds (exit status 4)")
        ->check(CLI::Validator(
            [](std::string& value) {
                double seconds = 0;
                if(!CLI::detail::lexical_cast(value, seconds) || !(seconds > 0) || seconds > 1e9) {
                    return std::string("must be a number of seconds above 0 (and at most 1e9)");
                }
                return std::string();
            },
            "SECONDS > 0"))
        ->capture_default_str()
        ->group("Run");
    app.add_flag("--realtime", settings.realtime, "Keep simulated time from running ahead of the clock")->group("Run");
    app.add_option("--boot-mode", settings.boot_mode, "Boot mode in the non-volatile boot record")
        ->check(CLI::IsMember({"normal", "update"}))
        ->capture_default_str()
        ->group("Run");
    app.add_flag("--debug", settings.debug, "Set the boot record's debug flag: the log at debug level")->group("Run");
    app.add_flag("--chip-drivers", settings.chip_drivers,
           "Run the chip's own flash, clock, bus, pin, serial, RTC, random, SD, DMA, audio, USB supply, I2C, UCPD and "
           "display drivers over "
           "register-level models (slower)")
        ->group("Run");
    app.add_flag("--chip-display-drivers", settings.chip_display_drivers,
           "Run only the displays' chip drivers (SPI1, SPI2, OCTOSPI1, TIM5, TIM8, GPDMA1, with the clock and "
           "pin drivers they need) over register-level models")
        ->group("Run");

    const std::string coproc = "Co-processor boot loader";
    app.add_flag("--coproc-silent", settings.coproc_silent, "The boot loader never answers")->group(coproc);
    app.add_flag("--coproc-garbled", settings.coproc_garbled, "The boot loader talks at a wrong rate (garbage)")
        ->group(coproc);
    app.add_flag("--coproc-install-fails", settings.coproc_install_fails, "Every installation reports failure")
        ->group(coproc);
    app.add_option("--coproc-fail-attempts", settings.coproc_fail_attempts,
           "The first N boot-loader sessions end in a failed installation")
        ->capture_default_str()
        ->group(coproc);
    app.add_option("--coproc-install-ms", settings.coproc_install_ms, "Installation time after the transfer, in ms")
        ->capture_default_str()
        ->group(coproc);
    app.add_flag(
           "--coproc-ignore-baud", settings.coproc_ignore_baud, "Acknowledge a baud-rate change but keep the old rate")
        ->group(coproc);
    app.add_option("--coproc-max-clean-baud", settings.coproc_max_clean_baud,
           "Above this rate every 500th received character is corrupted (0: all clean)")
        ->capture_default_str()
        ->group(coproc);
    app.add_option("--coproc-nak-packet", settings.coproc_nak_packet,
           "Refuse Kermit data packet N of every transfer once, so each attempt sends it twice (0: none)")
        ->capture_default_str()
        ->group(coproc);
    app.add_option("--coproc-reply-delay", settings.coproc_reply_delay_ms, "Pause before each menu reply, in ms")
        ->capture_default_str()
        ->group(coproc);

    const std::string power = "Charger and USB-C";
    app.add_option("--usb", settings.usb,
           "What the USB-C port sees: none, 5v (a plain 5 V supply), pd (a USB Power Delivery charger)")
        ->check(CLI::IsMember({"none", "5v", "pd"}))
        ->capture_default_str()
        ->group(power);
    CLI::Option* pdos = app.add_option("--pd-pdos", settings.pdos,
                               "The PD charger's supplies: MV:MA fixed, pps:MIN-MAX:MA programmable")
                            ->capture_default_str()
                            ->group(power);
    app.add_option("--battery-mv", settings.battery_mv, "Battery voltage in mV")
        ->check(CLI::Range(2500, 4500))
        ->capture_default_str()
        ->group(power);
    app.add_flag("--no-battery", settings.no_battery, "No battery connected")->group(power);
    app.add_flag("--charger-absent", settings.charger_absent, "The charger does not answer on its bus")->group(power);

    const std::string faults = "SD card faults";
    app.add_option("--sd-fail-block", settings.sd_fail_blocks,
           "Every transfer touching this card block fails (repeat for more blocks)")
        ->group(faults);
    CLI::Option* die =
        app.add_option("--sd-die-after", settings.sd_die_after, "The card stops answering after this many transfers")
            ->group(faults);

    app.footer("Exit status: 0 the device asked for its restart after a successful update, 1 bad usage or unusable "
               "files, 2 the update stopped on the error screen, 3 crash report, 4 the time limit passed first, "
               "5 a restart without a completed update, 6 the power was cut (sweep runs only). "
               "'corvid-sim sweep --help': a power cut at every write of an update.");

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
    try {
        app.parse(reversed);
        if(settings.usb == "pd") parse_pdos(settings.pdos);
        if(pdos->count() > 0 && settings.usb != "pd") {
            throw CLI::ValidationError("--pd-pdos", "describes a PD charger: give it with --usb pd");
        }
    } catch(const CLI::CallForHelp&) {
        out << app.help();
        return ExitOk;
    } catch(const CLI::ParseError& error) {
        err << "corvid-sim: " << error.what() << "\n"
            << "Run with --help for usage.\n";
        return ExitUsage;
    }
    settings.sd_dies = die->count() > 0;

    try {
        prepare_board(settings, run_options.keep_board_flash, err);
    } catch(const std::exception& error) {
        err << "corvid-sim: " << error.what() << "\n";
        return ExitUsage;
    }

    corvid_sim::Si917Bootloader coprocessor;
    {
        corvid_sim::Si917BootloaderConfig& config = coprocessor.config();
        config.silent = settings.coproc_silent;
        config.garbled = settings.coproc_garbled;
        config.install_fails = settings.coproc_install_fails;
        config.fail_first_attempts = settings.coproc_fail_attempts;
        config.install_ms = settings.coproc_install_ms;
        config.baud_change_ignored = settings.coproc_ignore_baud;
        config.max_clean_baud = settings.coproc_max_clean_baud;
        config.nak_data_packet = settings.coproc_nak_packet;
        config.reply_delay_ms = settings.coproc_reply_delay_ms;
        if(!settings.coproc_dir.empty() && fs::is_directory(settings.coproc_dir))
            coprocessor.load_images(settings.coproc_dir);
    }

    ScreenOptions screens = screen_options(settings, err);
    UpdateWatch watch;
    std::optional<uint64_t> error_ms;
    // The recorder outlives the device: its polling is a model event of the running system.
    std::unique_ptr<ScreenRecorder> recorder_owner;
    try {
        recorder_owner = std::make_unique<ScreenRecorder>(screens, out);
    } catch(const std::exception& error) {
        err << "corvid-sim: cannot use the screens folder: " << error.what() << "\n";
        return ExitUsage;
    }
    ScreenRecorder& recorder = *recorder_owner;

    // The depth of the peripherals for this run only.
    struct DepthScope {
        DepthScope(bool chip, bool displays) {
            corvid_sim::chip_drivers() = chip ? corvid_sim::ChipDrivers::all() : corvid_sim::ChipDrivers{};
            if(displays) {
                corvid_sim::ChipDrivers& selected = corvid_sim::chip_drivers();
                selected.clocks = selected.pins = selected.back_display = selected.front_display = selected.dma = true;
            }
        }
        ~DepthScope() { corvid_sim::chip_drivers() = {}; }
    } depth(settings.chip_drivers, settings.chip_display_drivers);

    corvid_sim::DeviceOptions options;
    options.image = corvid_sim::run_image;
    options.boot_mode = settings.boot_mode == "update" ? TarnHalNvmBootModeUpdate : TarnHalNvmBootModeNormal;
    options.debug_flag = settings.debug;
    options.boot.realtime = settings.realtime;
    corvid_sim::Device device(options);
    device.boot();
    set_power_scenario(settings);
    corvid_sim::board().set_console_listener([&](std::string_view text) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
    });
    // The error screen is up once the task reports its error stage; the run goes on a
    // little so the screens show it.
    const auto error_screen_settled = [&] {
        if(watch.failed() && !error_ms) error_ms = device.now_ms();
        return error_ms && device.now_ms() >= *error_ms + kErrorScreenSettleMs;
    };
    recorder.start();

    const uint64_t limit_ms = static_cast<uint64_t>(std::llround(settings.time_limit_seconds * 1000.0));
    const auto wall_start = std::chrono::steady_clock::now();
    sim::Outcome outcome = device.run_until(error_screen_settled, limit_ms);
    const double wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const uint64_t end_ms = device.now_ms();
    // The heap's figures are plain numbers kept by the halted system until the next boot.
    const size_t heap_total = memmgr_get_total_heap();
    const size_t heap_minimum = memmgr_get_minimum_free_heap();
    corvid_sim::board().set_console_listener(nullptr);

    int status = ExitTimeLimit;
    std::string summary;
    if(auto crash = device.crash()) {
        summary = "crash in " + crash->origin + ": " + crash->message;
        status = ExitCrash;
    } else if(outcome == sim::Outcome::RestartRequested || device.reset_requested()) {
        if(watch.completed()) {
            summary = "the update completed and the device asked for its restart";
            status = ExitOk;
        } else {
            summary = "the device asked for a restart without completing an update";
            status = ExitOtherRestart;
        }
    } else if(outcome == sim::Outcome::Halted && sim::power_cut().off()) {
        const sim::WriteEvent& cut = sim::power_cut().cut_at();
        summary = std::string("the power was cut at write ") + std::to_string(cut.number) + " (" +
                  sim::to_string(cut.kind) + ")";
        status = ExitPowerCut;
    } else if(outcome == sim::Outcome::Halted) {
        summary = "the system halted: " + sim::halt_reason();
        status = ExitCrash;
    } else if(error_ms) {
        summary = "the update stopped on the error screen";
        if(!watch.error().empty()) summary += " (" + watch.error() + ")";
        status = ExitErrorScreen;
    } else {
        summary = "the time limit of " + seconds(limit_ms) + " passed";
    }

    int result = status;
    try {
        recorder.finish();
        device.shutdown();
        if(!settings.flash.empty()) sim::internal_flash().save(settings.flash);
        if(!settings.coproc_dir.empty()) coprocessor.save_images(settings.coproc_dir);
    } catch(const std::exception& error) {
        err << "corvid-sim: " << error.what() << "\n";
        result = ExitUsage;
    }
    sim::sd_card_slot().eject();
    char times[160];
    std::snprintf(times, sizeof(times), " at %s simulated (%.2f s wall; heap minimum free %zu of %zu bytes)",
        seconds(end_ms).c_str(), wall_seconds, heap_minimum, heap_total);
    err << "corvid-sim: " << summary << times << "; exit status " << status << "\n";
    if(figures != nullptr) {
        *figures = RunFigures{
            end_ms, wall_seconds, heap_total, heap_minimum, recorder.changes(), watch.stage(), watch.stage_progress()};
    }
    return result;
}

} // namespace corvid_sim_cli
