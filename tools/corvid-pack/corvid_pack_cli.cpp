/*
 * Implements the corvid-pack command line: run parses the arguments with CLI11 into one shared
 * Settings record, then hands it to the single do_* handler whose subcommand was parsed. The build
 * and check handlers turn Settings into BuildOptions or CheckOptions and print what build_package,
 * check_card or check_manifest return. The card handlers other than new convert any typed card
 * path to the device's encoding before the image is opened, do their work inside a
 * corvid_card::run_on_card lambda over a CardFiles view, and print only after that lambda returns.
 * Parse and validation errors map to the usage exit status, and exceptions thrown by a handler map
 * to the failure status.
 */
#include "corvid_pack_cli.h"

#include "package_build.h"
#include "package_check.h"
#include "progress_bar.h"
#include "sample_parts.h"

#include <card_files.h>
#include <card_format.h>
#include <card_names.h>
#include <card_session.h>

#include <CLI/CLI.hpp>

#include <iomanip>
#include <optional>

namespace corvid_pack {

namespace fs = std::filesystem;
using corvid_card::CardFiles;
using corvid_card::host_text;

namespace {

// The device reads at most this many bytes of the pointer file as the manifest's path.
constexpr size_t kPointerMaxBytes = 255;

// Every option of every subcommand lands in this one record, and each handler reads only the
// fields of its own subcommand. host_path serves sample, put, get and put-package; card_path
// serves put, get, ls, rm and pointer.
struct Settings {
    bool verbose = false;
    bool no_progress = false;

    // build
    BuildOptions build;
    // Kept as text so parse_address can reject it with its own message; empty means the
    // BuildOptions default stays.
    std::string load_address;
    // Host paths; an empty string leaves the matching BuildOptions field untouched, except stage,
    // which do_build always copies.
    std::string stage, firmware, radio_image, application_image, resources;
    // Exponents (2^N bytes), narrowed to uint8_t in do_build; the CLI11 ranges keep window in
    // 4..15, lookahead in 3..14 and target in 0..255, so the narrowing never truncates.
    unsigned window = 12;
    unsigned lookahead = 6;
    unsigned target = 20;

    // check
    std::string manifest;
    // Set by check --card; when non-empty it is used instead of manifest, and CLI11 makes the two
    // options exclude each other.
    std::string check_card;

    // card
    std::string card;
    std::string card_path;
    std::string host_path;
    uint64_t size_mib = corvid_card::kDefaultCardMiB;
    bool force = false;
    bool recursive = false;
    // put-package --to; empty means /ext/update/<folder name>.
    std::string package_to;
    std::string package_manifest;
    bool clear_pointer = false;
};

// stoull with base 0 accepts decimal, 0x hex or leading-0 octal ("010" is 8), and the whole text
// must be consumed: "0x08000000" gives 134217728, while "0x" stops after the "0" (used 1 of 2) and
// "4G" leaves "G" unread, so both are rejected. A stoull exception is folded into used = 0, so one
// message covers every bad input.
uint32_t parse_address(const std::string& text) {
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch(const std::exception&) {
        used = 0;
    }
    // Empty text needs its own test because after the caught exception used 0 equals size 0;
    // values past 32 bits, such as 0x100000000, are refused as well.
    if(used != text.size() || text.empty() || value > 0xFFFFFFFFULL) {
        throw std::runtime_error("the load address \"" + text + "\" is not a 32-bit number (write it like 0x08000000)");
    }
    return static_cast<uint32_t>(value);
}

// Whole units, truncated: below 10240 bytes the count stays in B, below 10 MiB it becomes KiB
// (20000 -> 19 KiB), above that MiB (15728640 -> 15 MiB), so any KiB or MiB figure is at least 10.
std::string human_size(uint64_t bytes) {
    std::ostringstream text;
    if(bytes < 10 * 1024) {
        text << bytes << " B";
    } else if(bytes < 10ULL << 20) {
        text << (bytes >> 10) << " KiB";
    } else {
        text << (bytes >> 20) << " MiB";
    }
    return text.str();
}

// A card path typed by the user (UTF-8) as the device names it; refused before the card
// is touched when the device could not hold the name.
std::string card_path_argument(const std::string& typed) {
    return corvid_card::normalize_card_path(corvid_card::card_text(typed));
}

// Each card handler opens its session with these options; only put and rm pass their card path, so
// every other command opens /bkp read-only.
corvid_card::SessionOptions session_for(const Settings& settings, const std::string& card_path = {}) {
    corvid_card::SessionOptions options;
    options.debug_log = settings.verbose;
    // "/bkp" is the device's read-only partition; a tool writes there only when told to.
    options.writable_backup = card_path.rfind("/bkp", 0) == 0;
    return options;
}

// Prints one line per finding behind an 8-character tag so the texts line up, then the verdict:
// one problem reads "(1 problem)", three read "(3 problems)". The device's screen text is added
// only when device_error is set, and the simulated console only when verbose.
void print_check(const CheckReport& report, const std::string& subject, bool verbose, std::ostream& out) {
    out << "Checking " << subject << "\n";
    for(const Finding& finding : report.findings) {
        const char* tag = finding.severity == Severity::Ok        ? "ok      "
                          : finding.severity == Severity::Warning ? "warning "
                                                                  : "PROBLEM ";
        out << "  " << tag << finding.text << "\n";
    }
    if(report.installable()) {
        out << "The device would install this package.\n";
    } else {
        out << "The device would refuse this package (" << report.problems() << " problem"
            << (report.problems() == 1 ? "" : "s") << ").";
        if(!report.device_error.empty()) out << " Its screen would show: \"Error: " << report.device_error << "\"";
        out << "\n";
    }
    if(verbose) out << "--- device console ---\n" << report.console;
}

// Copies command-line values into settings.build, whose output path, flags and manifest fields
// CLI11 filled directly, then builds and lists each produced file as a left-aligned 18-wide name,
// a right-aligned 10-wide size from human_size and its description.
int do_build(Settings& settings, std::ostream& out) {
    BuildOptions& options = settings.build;
    options.stage = settings.stage;
    if(!settings.firmware.empty()) options.firmware = settings.firmware;
    // Parsed here rather than by CLI11, so a bad address is a runtime_error caught in run and
    // exits with ExitFailed, not ExitUsage.
    if(!settings.load_address.empty()) options.load_address = parse_address(settings.load_address);
    if(!settings.radio_image.empty()) options.radio_image = settings.radio_image;
    if(!settings.application_image.empty()) options.application_image = settings.application_image;
    if(!settings.resources.empty()) options.resources = settings.resources;
    options.window_sz2 = static_cast<uint8_t>(settings.window);
    options.lookahead_sz2 = static_cast<uint8_t>(settings.lookahead);
    options.target = static_cast<uint8_t>(settings.target);
    BuildResult result = build_package(options);
    out << "Package in " << options.output.string() << ":\n";
    for(const BuiltFile& file : result.files) {
        out << "  " << std::left << std::setw(18) << file.name << std::right << std::setw(10) << human_size(file.size)
            << "  " << file.what << "\n";
    }
    out << "Manifest: " << result.manifest.string() << "\n";
    return ExitOk;
}

// The bar draws only when progress is allowed and stderr is a terminal; the check reports through
// options.progress, and the bar is finished before the report is printed so its line does not mix
// with the results. Only an installable package gives ExitOk.
int do_check(Settings& settings, std::ostream& out, std::ostream& err) {
    ProgressBar bar(err, !settings.no_progress && ProgressBar::stderr_is_terminal());
    CheckOptions options;
    options.debug_log = settings.verbose;
    options.progress = [&bar](
                           const std::string& label, uint64_t done, uint64_t total) { bar.update(label, done, total); };
    CheckReport report;
    std::string subject;
    // run's validation callback guarantees that one of check_card and manifest is set.
    if(!settings.check_card.empty()) {
        subject = "the package on the card " + settings.check_card;
        report = check_card(settings.check_card, options);
    } else {
        subject = settings.manifest;
        report = check_manifest(settings.manifest, options);
    }
    bar.finish();
    print_check(report, subject, settings.verbose, out);
    return report.installable() ? ExitOk : ExitFailed;
}

int do_card_new(Settings& settings, std::ostream& out) {
    // An existing image is replaced only with --force; the summary's /ext figure is size_mib minus
    // the 256 MiB that the message gives /bkp.
    if(fs::exists(settings.card) && !settings.force) {
        throw corvid_card::CardError(settings.card + " exists; add --force to replace it with a new card");
    }
    corvid_card::create_card(settings.card, settings.size_mib);
    out << "New card " << settings.card << ": " << settings.size_mib << " MiB, /bkp 256 MiB and /ext "
        << settings.size_mib - 256 << " MiB (less the partition table), exFAT, label \"" << corvid_card::kVolumeLabel
        << "\"\n";
    return ExitOk;
}

int do_card_put(Settings& settings, std::ostream& out, std::ostream& err) {
    const std::string card_path = card_path_argument(settings.card_path);
    ProgressBar bar(err, !settings.no_progress && ProgressBar::stderr_is_terminal());
    std::string placed;
    corvid_card::run_on_card(
        settings.card,
        [&](Storage* storage) {
            CardFiles files(storage);
            // placed is the card path that put reports having written, shown in host encoding
            // after the session ends; the progress callback feeds the bar from inside the card
            // session.
            placed = files.put(settings.host_path, card_path,
                [&](uint64_t done, uint64_t total) { bar.update("copying", done, total); });
        },
        session_for(settings, card_path));
    // Finished before printing so the result line is not drawn over the bar.
    bar.finish();
    out << settings.host_path << " -> " << host_text(placed) << "\n";
    return ExitOk;
}

int do_card_get(Settings& settings, std::ostream& out, std::ostream& err) {
    const std::string card_path = card_path_argument(settings.card_path);
    ProgressBar bar(err, !settings.no_progress && ProgressBar::stderr_is_terminal());
    fs::path placed;
    corvid_card::run_on_card(
        settings.card,
        [&](Storage* storage) {
            CardFiles files(storage);
            placed = files.get(card_path, settings.host_path,
                [&](uint64_t done, uint64_t total) { bar.update("copying", done, total); });
        },
        session_for(settings));
    bar.finish();
    out << host_text(card_path) << " -> " << placed.string() << "\n";
    return ExitOk;
}

// With no path both partitions are listed, and a missing one is noted as unmounted instead of
// failing; an explicit path is listed as given. When every default root is missing the image is
// rejected outright; with just one missing, the other is still listed and the exit status is
// ExitFailed.
int do_card_ls(Settings& settings, std::ostream& out, std::ostream& err) {
    std::vector<std::string> roots;
    if(settings.card_path.empty()) {
        roots = {"/bkp", "/ext"};
    } else {
        roots = {card_path_argument(settings.card_path)};
    }
    std::vector<corvid_card::CardEntry> entries;
    std::vector<std::string> unmounted;
    corvid_card::run_on_card(
        settings.card,
        [&](Storage* storage) {
            CardFiles files(storage);
            for(const std::string& root : roots) {
                // The existence test applies only to the default roots; a typed path goes straight
                // to list.
                if(settings.card_path.empty() && !files.exists(root)) {
                    // Results collected inside the card lambda are added to the host-side vectors
                    // through corvid_card::host.
                    corvid_card::host([&] { unmounted.push_back(root); });
                    continue;
                }
                std::vector<corvid_card::CardEntry> listed = files.list(root, settings.recursive);
                corvid_card::host([&] { entries.insert(entries.end(), listed.begin(), listed.end()); });
            }
        },
        session_for(settings));
    // With a typed path roots has one entry and unmounted stays empty, so this fires only when
    // both /bkp and /ext are missing.
    if(unmounted.size() == roots.size()) {
        throw corvid_card::CardError(settings.card +
                                     " is not a card the device can read: neither /bkp nor /ext mounts "
                                     "(the device wants an MBR with two partitions holding FAT or exFAT, as "
                                     "'corvid-pack card new' makes)");
    }
    // Twelve-wide first column: "?" for a name outside code page 437, "-" for a folder, which also
    // gets a trailing slash, else the byte size.
    for(const auto& entry : entries) {
        const std::string path = host_text(entry.path);
        if(entry.unshown_name) {
            out << std::setw(12) << "?"
                << "  " << path << "  (a name outside code page 437: the device cannot open it)\n";
        } else if(entry.directory) {
            out << std::setw(12) << "-"
                << "  " << path << "/\n";
        } else {
            out << std::setw(12) << entry.size << "  " << path << "\n";
        }
    }
    for(const std::string& root : unmounted) {
        err << "corvid-pack: " << root << " is not mounted: the device cannot read that partition of " << settings.card
            << "\n";
    }
    return unmounted.empty() ? ExitOk : ExitFailed;
}

// exists is sampled before remove so the message can tell a removal from an absent path; either
// way the command returns ExitOk.
int do_card_rm(Settings& settings, std::ostream& out) {
    const std::string card_path = card_path_argument(settings.card_path);
    bool existed = false;
    corvid_card::run_on_card(
        settings.card,
        [&](Storage* storage) {
            CardFiles files(storage);
            existed = files.exists(card_path);
            files.remove(card_path);
        },
        session_for(settings, card_path));
    out << (existed ? "removed " : "nothing at ") << host_text(card_path) << "\n";
    return ExitOk;
}

// The manifest of a package folder: the one named, else update.json, else its only .json file.
std::string package_manifest_name(const fs::path& folder, const std::string& named) {
    if(!named.empty()) return named;
    if(fs::exists(folder / kManifestName)) return kManifestName;
    std::vector<std::string> found;
    // Only regular files directly in the folder count, not subfolders; zero or several .json files
    // leave the choice open and raise a CardError. The result is a bare file name, relative to
    // folder.
    for(const auto& entry : fs::directory_iterator(folder)) {
        if(entry.is_regular_file() && entry.path().extension() == ".json")
            found.push_back(entry.path().filename().string());
    }
    if(found.size() != 1) {
        throw corvid_card::CardError(
            "cannot tell which file of " + folder.string() + " is the manifest: name it with --manifest");
    }
    return found[0];
}

// Validates everything on the host first (folder, manifest file, a destination below /ext/, the
// pointer's length) and only then opens the card, where it removes the destination, copies the
// package and finally writes the pointer file naming the manifest.
int do_card_put_package(Settings& settings, std::ostream& out, std::ostream& err) {
    const fs::path folder = fs::absolute(settings.host_path).lexically_normal();
    if(!fs::is_directory(folder)) throw corvid_card::CardError("no package folder at " + settings.host_path);
    const std::string manifest = package_manifest_name(folder, settings.package_manifest);
    if(!fs::is_regular_file(folder / manifest))
        throw corvid_card::CardError("no manifest " + (folder / manifest).string());
    std::string name = folder.filename().string();
    // A path with a trailing slash keeps an empty filename after lexically_normal: for
    // "/work/pkg/", filename() is empty and parent_path() is "/work/pkg", giving name "pkg".
    if(name.empty()) name = folder.parent_path().filename().string();
    const std::string destination =
        card_path_argument(settings.package_to.empty() ? "/ext/update/" + name : settings.package_to);
    // Tested on the normalized card path, so a --to under /bkp is refused here, before the card is
    // opened.
    if(destination.rfind("/ext/", 0) != 0)
        throw corvid_card::CardError("a package goes below /ext, where the device looks for it");
    // The pointer file holds the path in the device's own bytes.
    const std::string pointer = destination + "/" + corvid_card::card_text(manifest);
    // Counted in card-encoded bytes: "/ext/update/pkg" plus "/" plus "update.json" is 27 bytes,
    // well under 255.
    if(pointer.size() > kPointerMaxBytes) {
        throw corvid_card::CardError("the manifest's card path has " + std::to_string(pointer.size()) +
                                     " bytes; the device reads at most " + std::to_string(kPointerMaxBytes) +
                                     " from the pointer file: choose a shorter --to");
    }

    ProgressBar bar(err, !settings.no_progress && ProgressBar::stderr_is_terminal());
    corvid_card::run_on_card(
        settings.card,
        [&](Storage* storage) {
            CardFiles files(storage);
            // A fresh copy: nothing of an older package of that name stays behind.
            files.remove(destination);
            // After the removal, parents such as /ext/update may be missing, so they are created
            // before put copies the folder to destination.
            files.make_directories(corvid_card::card_parent(destination));
            files.put(folder, destination, [&](uint64_t done, uint64_t total) { bar.update("copying", done, total); });
            std::vector<uint8_t> text;
            corvid_card::host([&] { text.assign(pointer.begin(), pointer.end()); });
            // Written last, only after put has returned, so a copy that throws part way leaves the
            // pointer file unchanged.
            files.write_file(corvid_card::kPointerPath, text);
        },
        session_for(settings));
    bar.finish();
    out << folder.string() << " -> " << host_text(destination) << "\n"
        << corvid_card::kPointerPath << " -> " << host_text(pointer) << "\n";
    return ExitOk;
}

// Three modes share one session: --clear removes the pointer, a CARD_MANIFEST_PATH rewrites it,
// and neither only reads it. After a write the file is read back, so the printed target is what
// the card now holds.
int do_card_pointer(Settings& settings, std::ostream& out) {
    std::optional<std::string> target;
    if(!settings.card_path.empty()) target = card_path_argument(settings.card_path);
    std::string shown;
    bool present = false;
    corvid_card::run_on_card(
        settings.card,
        [&](Storage* storage) {
            CardFiles files(storage);
            // Fails early when the partition holding the pointer file is not mounted, before any
            // mode runs.
            files.require_mounted(corvid_card::kPointerPath);
            if(settings.clear_pointer) {
                files.remove(corvid_card::kPointerPath);
                // present stays false here, but the output branch tests clear_pointer first.
                return;
            }
            if(target) {
                // The same 255-byte limit as put-package, counted on the converted path.
                if(target->size() > kPointerMaxBytes) {
                    corvid_card::fail("the path has " + std::to_string(target->size()) +
                                      " bytes; the device reads at most " + std::to_string(kPointerMaxBytes) +
                                      " from the pointer file");
                }
                // Only a path that already exists on the card may be pointed at.
                if(!files.exists(*target))
                    corvid_card::fail("there is no " + host_text(*target) + " on the card to point to");
                std::vector<uint8_t> text;
                corvid_card::host([&] { text.assign(target->begin(), target->end()); });
                files.write_file(corvid_card::kPointerPath, text);
            }
            present = files.exists(corvid_card::kPointerPath);
            if(present) {
                std::vector<uint8_t> text = files.read_file(corvid_card::kPointerPath);
                corvid_card::host([&] { shown.assign(text.begin(), text.end()); });
            }
        },
        session_for(settings));
    if(settings.clear_pointer) {
        out << "removed " << corvid_card::kPointerPath << "\n";
    } else if(present) {
        out << corvid_card::kPointerPath << " -> " << host_text(shown) << "\n";
    } else {
        out << "no " << corvid_card::kPointerPath << ": the device has no package to install\n";
    }
    return ExitOk;
}

int do_sample(Settings& settings, std::ostream& out) {
    // Writes the sample parts under host_path and prints where each one landed.
    const SampleParts parts = write_sample_parts(settings.host_path);
    out << "Sample parts in " << settings.host_path << ":\n"
        << "  updater stage      " << parts.stage.string() << "\n"
        << "  main firmware      " << parts.firmware.string() << " (for 0x08000000)\n"
        << "  network image      " << parts.radio_image.string() << "\n"
        << "  application image  " << parts.application_image.string() << "\n"
        << "  resources          " << parts.resources.string() << "\n"
        << "  an earlier update  " << parts.old_card.string() << " (its Manifest and files, and a user file)\n";
    return ExitOk;
}

} // namespace

// Declares the whole command tree with every option bound into one local Settings, parses, then
// dispatches to the one handler whose subcommand parsed. Help returns ExitOk, parse and validation
// errors ExitUsage, handler exceptions ExitFailed, and otherwise the handler's own result stands.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    Settings settings;
    CLI::App app{"Builds Corvid update packages, checks them as the device will, and makes and edits SD card images.",
        "corvid-pack"};
    // Exactly one top-level command; card adds its own require_subcommand(1) below.
    app.require_subcommand(1);
    app.add_flag("-v,--verbose", settings.verbose, "Show the simulated device's console (at debug level)");
    app.add_flag("--no-progress", settings.no_progress, "Never draw progress bars (they appear only on a terminal)");
    app.footer("Exit status: 0 done (check: the device would install the package), 1 failed or refused, 2 bad usage.\n"
               "Run 'corvid-pack COMMAND --help' for a command's options.");

    CLI::App* build = app.add_subcommand("build", "Build an update package into a folder");
    // The output folder, --compress and the manifest fields bind straight into settings.build;
    // only values that need conversion go through separate Settings fields.
    build->add_option("OUT_DIR", settings.build.output, "Folder for the package's files (created when missing)")
        ->required();
    build->add_option("--stage", settings.stage, "The updater stage file (its CRC-32 goes into the manifest)")
        ->required()
        ->check(CLI::ExistingFile);
    build->add_option("--firmware", settings.firmware, "Main firmware: a raw binary or an ARM ELF file")
        ->check(CLI::ExistingFile);
    build->add_option("--load-address", settings.load_address,
        "Flash address of a raw binary's first byte, on an 8 KiB page (default 0x08000000)");
    build->add_option("--radio-image", settings.radio_image, "The co-processor's network (radio stack) image, *.rps")
        ->check(CLI::ExistingFile);
    build->add_option("--application-image", settings.application_image, "The co-processor's application image, *.rps")
        ->check(CLI::ExistingFile);
    build->add_option("--resources", settings.resources, "Folder whose tree is unpacked below the card's /ext")
        ->check(CLI::ExistingDirectory);
    build->add_flag("--compress", settings.build.compress, "Compress the resources archive with heatshrink");
    build->add_option("--window", settings.window, "heatshrink window, 2^N bytes (4 to 15)")
        ->check(CLI::Range(4, 15))
        ->capture_default_str();
    build->add_option("--lookahead", settings.lookahead, "heatshrink lookahead, 2^N bytes (3 to window - 1)")
        ->check(CLI::Range(3, 14))
        ->capture_default_str();
    build
        ->add_option(
            "--resources-timestamp", settings.build.resources_timestamp, "The resource manifest's time stamp (T: line)")
        ->capture_default_str();
    build->add_option("--package-version", settings.build.version, "Manifest format version (the device installs 1)")
        ->capture_default_str();
    build->add_option("--target", settings.target, "Hardware target (this device is 20)")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    build->add_option("--name", settings.build.name, "The update's name in the manifest")->capture_default_str();

    CLI::App* check = app.add_subcommand(
        "check", "Check a package exactly as the device will; exit 0 only for a package it would install");
    CLI::Option* manifest_option =
        check->add_option("MANIFEST_PATH", settings.manifest, "Host path of the package's manifest");
    CLI::Option* card_option =
        check->add_option("--card", settings.check_card, "Check the package that this card image's pointer file names")
            ->check(CLI::ExistingFile);
    // excludes turns giving both into a parse error; the callback below covers giving neither.
    manifest_option->excludes(card_option);
    // The callback runs during parse, so its ValidationError is caught with the other ParseErrors
    // and yields ExitUsage.
    check->callback([&] {
        if(settings.manifest.empty() && settings.check_card.empty()) {
            throw CLI::ValidationError("check", "give MANIFEST_PATH or --card CARD");
        }
    });

    CLI::App* sample = app.add_subcommand(
        "sample", "Write the parts of a sample package and an earlier update's card files, to try the tools on");
    sample->add_option("OUT_DIR", settings.host_path, "Folder for the parts (created when missing)")->required();

    CLI::App* card = app.add_subcommand("card", "Make SD card images and copy files in and out of them");
    card->require_subcommand(1);
    card->footer("Card paths are the device's own: /ext/... (main partition) and /bkp/... (backup partition).");
    // Each card subcommand takes the image as its first positional; new leaves it unchecked
    // because the file may not exist yet, while the others add ExistingFile.
    auto card_argument = [&](CLI::App* command) {
        return command->add_option("CARD", settings.card, "Card image file")->required();
    };

    CLI::App* card_new =
        card->add_subcommand("new", "Create a card image, partitioned and formatted as the device does");
    card_argument(card_new);
    card_new->add_option("--size", settings.size_mib, "Card size in MiB")
        ->check(CLI::Range(corvid_card::kMinCardMiB, corvid_card::kMaxCardMiB))
        ->capture_default_str();
    card_new->add_flag("--force", settings.force, "Replace an existing file");

    CLI::App* card_put = card->add_subcommand("put", "Copy a host file or folder (recursively) onto the card");
    card_argument(card_put)->check(CLI::ExistingFile);
    card_put->add_option("HOST_PATH", settings.host_path, "File or folder to copy")->required();
    card_put
        ->add_option("CARD_PATH", settings.card_path, "Destination; an existing folder receives it under its own name")
        ->required();

    CLI::App* card_get = card->add_subcommand("get", "Copy a card file or folder (recursively) to the host");
    card_argument(card_get)->check(CLI::ExistingFile);
    card_get->add_option("CARD_PATH", settings.card_path, "File or folder on the card")->required();
    card_get
        ->add_option("HOST_PATH", settings.host_path, "Destination; an existing folder receives it under its own name")
        ->required();

    CLI::App* card_ls = card->add_subcommand("ls", "List a card folder (both partitions when no path is given)");
    card_argument(card_ls)->check(CLI::ExistingFile);
    card_ls->add_option("CARD_PATH", settings.card_path, "Folder or file on the card");
    card_ls->add_flag("-r,--recursive", settings.recursive, "List whole trees");

    CLI::App* card_rm = card->add_subcommand("rm", "Remove a card file, or a folder with everything in it");
    card_argument(card_rm)->check(CLI::ExistingFile);
    card_rm->add_option("CARD_PATH", settings.card_path, "File or folder on the card")->required();

    CLI::App* card_put_package = card->add_subcommand(
        "put-package", "Copy a package folder onto the card and point the device's pointer file at its manifest");
    card_argument(card_put_package)->check(CLI::ExistingFile);
    card_put_package->add_option("PACKAGE_DIR", settings.host_path, "Folder made by 'corvid-pack build'")
        ->required()
        ->check(CLI::ExistingDirectory);
    card_put_package->add_option(
        "--to", settings.package_to, "Card folder for the package (default /ext/update/<folder name>)");
    card_put_package->add_option("--manifest", settings.package_manifest,
        "The manifest's file name (default update.json, or the folder's only .json file)");

    CLI::App* card_pointer = card->add_subcommand(
        "pointer", "Show the pointer file /ext/.sys_update.txt, or point it at a manifest on the card");
    card_argument(card_pointer)->check(CLI::ExistingFile);
    card_pointer->add_option("CARD_MANIFEST_PATH", settings.card_path, "Manifest on the card to point to");
    card_pointer->add_flag("--clear", settings.clear_pointer, "Remove the pointer file (no package pending)");

    // CLI11's vector overload of parse takes the arguments reversed and without the program name:
    // {"corvid-pack", "card", "ls", "x.img"} becomes {"x.img", "ls", "card"}. arguments must
    // therefore hold at least the program name.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
    try {
        app.parse(reversed);
    } catch(const CLI::CallForHelp&) {
        CLI::App* shown = &app;
        while(!shown->get_subcommands().empty()) shown = shown->get_subcommands().front();
        out << shown->help();
        return ExitOk;
    } catch(const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return ExitOk;
    } catch(const CLI::ParseError& error) {
        err << "corvid-pack: " << error.what() << "\nRun with --help for usage.\n";
        return ExitUsage;
    }

    // Handlers run in their own try so that runtime failures give ExitFailed rather than the usage
    // status of parse errors.
    try {
        if(build->parsed()) return do_build(settings, out);
        if(check->parsed()) return do_check(settings, out, err);
        if(sample->parsed()) return do_sample(settings, out);
        if(card_new->parsed()) return do_card_new(settings, out);
        if(card_put->parsed()) return do_card_put(settings, out, err);
        if(card_get->parsed()) return do_card_get(settings, out, err);
        if(card_ls->parsed()) return do_card_ls(settings, out, err);
        if(card_rm->parsed()) return do_card_rm(settings, out);
        if(card_put_package->parsed()) return do_card_put_package(settings, out, err);
        if(card_pointer->parsed()) return do_card_pointer(settings, out);
    } catch(const std::exception& error) {
        err << "corvid-pack: " << error.what() << "\n";
        return ExitFailed;
    }
    // Reached only when no handled subcommand parsed; reported as a usage error.
    err << "corvid-pack: nothing to do\n";
    return ExitUsage;
}

} // namespace corvid_pack
