// Update packages installed on the simulated device: what the flash, the card and
// the displays' reports show afterwards, every failure the worker can reach with
// its message and "#[stage-percent]" code, and updates cut by a reset in the middle
// of each stage that complete on the next boot.
#include "updater_fixture.h"

#include <sim_register_models.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace updater_test;
using corvid::package::build_tar;
using corvid::package::DfuseFile;
using corvid::package::HeatshrinkOptions;
using corvid::package::PackageFiles;
using corvid::package::ResourceTree;
using corvid::package::UpdatePackage;

constexpr uint32_t kFlashBase = sim::InternalFlash::kBase;
constexpr uint32_t kPage = sim::InternalFlash::kPageSize;

Bytes pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    uint32_t x = seed * 2654435761U + 1;
    for(uint8_t& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = (uint8_t)x;
    }
    return bytes;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Two targets, three elements: one over three pages with a partial last page, one
// short, one in the second target.
DfuseFile sample_firmware() {
    DfuseFile file;
    file.targets.push_back(
        {0, "Internal Flash", {{kFlashBase, pattern(20000, 1)}, {kFlashBase + 8 * kPage, pattern(100, 2)}}});
    file.targets.push_back({0, "Internal Flash", {{kFlashBase + 20 * kPage, pattern(kPage, 3)}}});
    return file;
}

// What the card held before: the previous package's resources with their manifest.
ResourceTree old_resources() {
    ResourceTree tree;
    tree.directories = {"old/deeper"};
    tree.files["apps/game.fap"] = text("old game");
    tree.files["old/stale.txt"] = text("stale");
    tree.files["old/deeper/stale.bin"] = pattern(700, 4);
    tree.files["shared/old.txt"] = text("old shared");
    return tree;
}

ResourceTree new_resources() {
    ResourceTree tree;
    tree.directories = {"empty"};
    tree.files["apps/game.fap"] = pattern(40000, 5);
    tree.files["dolphin/idle/frame_0.bm"] = pattern(3000, 6);
    tree.files["dolphin/idle/meta.txt"] = text("Frames: 1\n");
    tree.files["readme.txt"] = text("new resources");
    return tree;
}

// Files of the user that no manifest lists: an update must never lose them.
CardFiles user_files() {
    return {{"/ext/user/notes.txt", text("my notes")}, {"/ext/shared/mine.txt", text("mine")}};
}

// The old card: the previous resources, the user's files, and a listed file that is gone.
CardFiles old_card() {
    CardFiles card = tree_on_card(old_resources());
    ResourceTree listed = old_resources();
    listed.files["gone.txt"] = text("removed by hand");
    const std::string manifest = corvid::package::build_resource_manifest(listed);
    card["/ext/Manifest"] = Bytes(manifest.begin(), manifest.end());
    for(const auto& [path, data] : user_files()) card[path] = data;
    return card;
}

struct Components {
    bool firmware = false;
    bool resources = false;
    bool compressed = false;
    bool radio = false;       // the co-processor's network image
    bool application = false; // the co-processor's application image
};

UpdatePackage package_with(const Components& components) {
    UpdatePackage package;
    if(components.firmware) package.firmware = sample_firmware();
    if(components.resources) package.resources = new_resources();
    if(components.compressed) package.compress_resources = HeatshrinkOptions{12, 6};
    if(components.radio) package.radio_image = pattern(20000, 8);
    if(components.application) package.application_image = pattern(12001, 9);
    return package;
}

const Components kFirmware{.firmware = true};
const Components kEverything{
    .firmware = true, .resources = true, .compressed = true, .radio = true, .application = true};

// The flash an update must leave: the old firmware, except that every page an
// element touches is erased and holds the element's bytes.
std::vector<uint8_t> expected_flash(const DfuseFile& firmware, uint32_t flash_bytes) {
    std::vector<uint8_t> flash(flash_bytes, 0x3C);
    for(const auto& target : firmware.targets) {
        for(const auto& element : target.elements) {
            // The walk skips an element wholly outside the internal flash.
            if(element.address < kFlashBase || element.address >= kFlashBase + flash_bytes) continue;
            const uint32_t offset = element.address - kFlashBase;
            const uint32_t first_page = offset / kPage;
            const uint32_t end_page = (offset + (uint32_t)element.data.size() + kPage - 1) / kPage;
            std::fill(flash.begin() + first_page * kPage, flash.begin() + end_page * kPage, 0xFF);
            std::copy(element.data.begin(), element.data.end(), flash.begin() + offset);
        }
    }
    return flash;
}

// The card as a successful update of `package` over old_card() must leave it.
std::set<std::string> expected_tree(const UpdatePackage& package, const PackageFiles& files) {
    std::set<std::string> tree = {"/ext/update/", "/ext/update/pkg/", kPointerPath};
    for(const auto& [name, data] : files) tree.insert(kPackageDir + "/" + name);
    auto add_resources = [&](const ResourceTree& resources) {
        for(const std::string& dir : corvid::package::tree_directories(resources)) tree.insert("/ext/" + dir + "/");
        for(const auto& [path, data] : resources.files) tree.insert("/ext/" + path);
        tree.insert("/ext/Manifest");
    };
    for(const auto& [path, data] : user_files()) tree.insert(path);
    tree.insert("/ext/user/");
    if(package.resources) {
        add_resources(*package.resources);
        // The old resources' folder still holds the user's file.
        tree.insert("/ext/shared/");
    } else {
        add_resources(old_resources());
    }
    return tree;
}

std::vector<std::string> stage_texts(const std::vector<Report>& reports) {
    std::vector<std::string> stages;
    for(const Report& report : reports) {
        if(stages.empty() || stages.back() != report.status) stages.push_back(report.status);
    }
    return stages;
}

std::vector<std::string> expected_stages(const UpdatePackage& package) {
    std::vector<std::string> stages = {"Loading update manifest"};
    if(package.firmware) stages.insert(stages.end(), {"Checking DFU file", "Writing flash", "Validating flash"});
    if(package.radio_image) stages.insert(stages.end(), {"Writing 917 Radio FW", "Installing 917 Radio FW"});
    if(package.application_image) stages.insert(stages.end(), {"Writing 917 FW", "Installing 917 FW"});
    if(package.resources) {
        stages.insert(stages.end(), {"Cleaning up files", "Cleaning up folders", "Extracting resources"});
    }
    stages.push_back("Restarting...");
    return stages;
}

class UpdaterInstallTest : public UpdaterTest {
protected:
    // Everything a completed update of `package` leaves behind.
    void expect_installed(const UpdatePackage& package, const PackageFiles& files, const UpdateRun& run) {
        ASSERT_FALSE(run.result.crash) << run.result.crash->message << "\n" << run.result.console;
        ASSERT_TRUE(run.restarted()) << sim::to_string(run.result.outcome) << "\n" << run.result.console;
        ASSERT_FALSE(run.reports.empty());
        EXPECT_EQ(run.last().status, "Restarting...");
        EXPECT_FALSE(run.last().failed);

        const sim::InternalFlash& flash = sim::internal_flash();
        const std::span<const uint8_t> written = flash.bytes();
        const std::vector<uint8_t> expected = package.firmware
                                                  ? expected_flash(*package.firmware, flash.size_bytes())
                                                  : std::vector<uint8_t>(flash.size_bytes(), kOldFirmwareByte);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin(), expected.end()))
            << "the flash differs from the DFU elements";

        using corvid_sim::Si917Slot;
        for(const auto& [slot, image] : {std::pair{Si917Slot::Network, package.radio_image},
                std::pair{Si917Slot::Application, package.application_image}}) {
            const corvid_sim::Si917Image* installed = coprocessor_->image(slot);
            if(image) {
                ASSERT_NE(installed, nullptr);
                EXPECT_EQ(installed->data, *image);
            } else {
                EXPECT_EQ(installed, nullptr);
            }
        }

        const auto tree = card_tree();
        std::set<std::string> paths;
        for(const auto& [path, inode] : tree) paths.insert(path);
        EXPECT_EQ(paths, expected_tree(package, files));
        const ResourceTree resources = package.resources ? *package.resources : old_resources();
        for(const auto& [path, data] : resources.files) EXPECT_EQ(card_file(tree, "/ext/" + path), data) << path;
        for(const auto& [path, data] : user_files()) EXPECT_EQ(card_file(tree, path), data) << path;
        if(package.resources) {
            const std::string manifest = corvid::package::build_resource_manifest(*package.resources);
            EXPECT_EQ(card_file(tree, "/ext/Manifest"), Bytes(manifest.begin(), manifest.end()));
        }
        expect_card_clean();
    }
};

struct InstallCase {
    const char* name;
    UpdatePackage package;
    uint16_t flash_kib = sim::InternalFlash::kDefaultSizeRegister;
    size_t skipped_elements = 0; // logged by each of the two walks
};

// Every package at both depths of the simulated board: the simulator's own drivers,
// and the chip's drivers (flash, clocks, pins, serial ports, SD/MMC host) over the
// register-level models. The same checks either way.
class UpdaterDepthTest : public UpdaterInstallTest, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override {
        corvid_sim::chip_drivers() = {};
        UpdaterInstallTest::TearDown();
    }
};

TEST_P(UpdaterDepthTest, FullPackagesInstall) {
    UpdatePackage at_flash_end = package_with({});
    at_flash_end.firmware = DfuseFile{};
    // The last page of a 2 MiB part: the element ends exactly at the end of the flash.
    at_flash_end.firmware->targets.push_back({0, "Internal Flash", {{kFlashBase + 255 * kPage, pattern(kPage, 7)}}});
    UpdatePackage outside_flash = package_with(kFirmware);
    // A page-aligned element in system memory, above the flash.
    outside_flash.firmware->targets.push_back({1, "System Memory", {{0x0BF90000, pattern(16, 10)}}});
    const InstallCase cases[] = {
        {"main firmware only", package_with(kFirmware)},
        {"resources only", package_with({.resources = true})},
        {"resources only, heatshrink-compressed", package_with({.resources = true, .compressed = true})},
        {"a radio image without an application image", package_with({.radio = true})},
        {"all four components", package_with(kEverything)},
        {"firmware ending at the end of the flash", at_flash_end, 2048},
        {"firmware with an element outside the internal flash", outside_flash, sim::InternalFlash::kDefaultSizeRegister,
            1},
    };
    const std::string skipped = "Update task address callback failed for element at 0x0BF90000, size 16, skipping";
    for(const InstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        corvid_sim::chip_drivers() = GetParam() ? corvid_sim::ChipDrivers::all() : corvid_sim::ChipDrivers{};
        sim::internal_flash().set_size_register(c.flash_kib);
        const PackageFiles files = corvid::package::build_package(c.package);
        RunOptions options;
        options.files = old_card();
        for(const auto& [path, data] : package_on_card(files)) options.files[path] = data;
        const UpdateRun run = run_update(options);
        expect_installed(c.package, files, run);
        if(HasFatalFailure()) return;
        EXPECT_EQ(stage_texts(run.reports), expected_stages(c.package));
        // Once the package is known, each stage starts where every earlier report
        // ended or beyond (inside a stage the DFU walk counts each element from 0).
        uint8_t highest = 0;
        for(size_t i = 1; i < run.reports.size(); i++) {
            const Report& report = run.reports[i];
            if(report.status != run.reports[i - 1].status) {
                EXPECT_GE(report.overall, highest) << report.status;
            }
            if(report.status != "Loading update manifest") highest = std::max(highest, report.overall);
        }
        EXPECT_GE(run.last().overall, 95);
        // Both walks skip the element outside the flash.
        size_t skips = 0;
        for(size_t at = run.result.console.find(skipped); at != std::string::npos;
            at = run.result.console.find(skipped, at + 1)) {
            skips++;
        }
        EXPECT_EQ(skips, 2 * c.skipped_elements);
        if(c.package.resources) {
            // The old manifest lists a file that is already gone: no error for it. The
            // folder that still holds the user's file stays, with its error logged.
            EXPECT_EQ(run.result.console.find("/ext/gone.txt remove failed"), std::string::npos);
            EXPECT_NE(run.result.console.find("[E][UpdateTask] \x1b[0m/ext/shared remove failed"), std::string::npos)
                << run.result.console;
        } else {
            EXPECT_EQ(run.result.console.find("Cleaning up"), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, UpdaterDepthTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "chip_drivers" : "simulator_drivers");
});

// A card without an old resource manifest: nothing to clean up, extraction goes on.
TEST_F(UpdaterInstallTest, NoOldManifest) {
    const UpdatePackage package = package_with({.resources = true});
    const PackageFiles files = corvid::package::build_package(package);
    RunOptions options;
    options.files = package_on_card(files);
    const UpdateRun run = run_update(options);
    ASSERT_TRUE(run.restarted()) << run.result.console;
    EXPECT_NE(run.result.console.find("[W][UpdateTask] \x1b[0mNo existing manifest\r\n"), std::string::npos);
    const auto tree = card_tree();
    for(const auto& [path, data] : package.resources->files) EXPECT_EQ(card_file(tree, "/ext/" + path), data) << path;
}

// The archive up to the end of its first entry's data: what a copy interrupted
// right before the second header leaves.
Bytes cut_after_first_entry(const Bytes& tar) {
    const std::string size_field(tar.begin() + 124, tar.begin() + 136);
    const size_t size = std::stoul(size_field, nullptr, 8);
    return Bytes(tar.begin(), tar.begin() + (long)(512 + (size + 511) / 512 * 512));
}

// A plain archive whose first entry's name starts with the compressed form's
// magic is still a plain archive.
TEST_F(UpdaterInstallTest, PlainArchiveWhoseFirstNameStartsWithTheCompressedMagic) {
    UpdatePackage package = package_with({.resources = true});
    package.resources->with_manifest = false;
    package.resources->files["HSDS notes.txt"] = text("plain text");
    const PackageFiles files = corvid::package::build_package(package);
    ASSERT_EQ(std::string(files.at("resources.tar").begin(), files.at("resources.tar").begin() + 4), "HSDS");
    RunOptions options;
    options.files = package_on_card(files);
    const UpdateRun run = run_update(options);
    ASSERT_TRUE(run.restarted()) << run.result.console;
    const auto tree = card_tree();
    for(const auto& [path, data] : package.resources->files) EXPECT_EQ(card_file(tree, "/ext/" + path), data) << path;
}

// One way to break a package or the device, and the status it must end on.
struct FailureCase {
    const char* name;
    Components components;
    std::function<void(UpdatePackage&)> change_package;
    std::function<void(CardFiles&)> change_card;
    std::function<void(const Report&)> on_report;
    std::string status;
    std::function<void(corvid_sim::Si917BootloaderConfig&)> coprocessor = nullptr;
};

TEST_F(UpdaterTest, FailuresEndOnTheirMessageWithoutRestart) {
    auto drop = [](const std::string& name) {
        return [name](CardFiles& card) { card.erase(kPackageDir + "/" + name); };
    };
    // Breaks the second tar header's checksum: the first entry is unpacked, then the walk fails.
    auto corrupt_tar = [](CardFiles& card) { card[kPackageDir + "/resources.tar"][512 + 512 + 148] ^= 0x01; };
    const Components firmware_and_resources{.firmware = true, .resources = true};
    bool flash_corrupted = false;
    int dfu_reports = 0;
    const FailureCase cases[] = {
        {"pointer file missing", firmware_and_resources, nullptr, [](CardFiles& card) { card.erase(kPointerPath); },
            nullptr, "Manifest pointer error\n#[1-20]"},
        {"pointer file ending in a line break", firmware_and_resources, nullptr,
            [](CardFiles& card) { card[kPointerPath].push_back('\n'); }, nullptr, "Manifest pointer error\n#[1-20]"},
        {"pointer file naming no manifest", firmware_and_resources, nullptr,
            [](CardFiles& card) { card[kPointerPath] = text(kPackageDir + "/other.json"); }, nullptr,
            "Manifest pointer error\n#[1-20]"},
        {"manifest that is not JSON", firmware_and_resources, nullptr,
            [](CardFiles& card) { card[kPackageDir + "/update.json"] = text("version: 1"); }, nullptr,
            "Manifest load error\n#[1-30]"},
        {"bad stage CRC", firmware_and_resources,
            [](UpdatePackage& p) { p.stage_crc32 = corvid::package::crc32_of(p.stage) ^ 1U; }, nullptr, nullptr,
            "Manifest load error\n#[1-30]"},
        {"wrong package version", firmware_and_resources, [](UpdatePackage& p) { p.version = 2; }, nullptr, nullptr,
            "Wrong package version\n#[1-40]"},
        {"wrong hardware target", firmware_and_resources, [](UpdatePackage& p) { p.target = 21; }, nullptr, nullptr,
            "HW Target mismatch\n#[1-50]"},
        {"missing DFU file", firmware_and_resources, nullptr, drop("firmware.dfu"), nullptr, "No DFU file\n#[1-60]"},
        {"missing application image", {.application = true}, nullptr, drop("radio_fw.rps"), nullptr,
            "No Radio file\n#[1-70]"},
        {"missing radio image", {.radio = true}, nullptr, drop("radio_nwp.rps"), nullptr, "No Radio file\n#[1-80]"},
        {"missing resources archive", firmware_and_resources, nullptr, drop("resources.tar"), nullptr,
            "No resources file\n#[1-90]"},
        {"card failing as the DFU stage begins", firmware_and_resources, nullptr, nullptr,
            [](const Report& report) {
                if(report.status == "Checking DFU file") sim::sd_card_slot().die_after(0);
            },
            "Failed to open DFU file\n#[2-0]"},
        {"DFU file with a bad CRC", firmware_and_resources, nullptr,
            [](CardFiles& card) { card[kPackageDir + "/firmware.dfu"][300] ^= 0xFF; }, nullptr,
            "DFU file CRC mismatch\n#[2-100]"},
        {"card failing while the DFU file is read", firmware_and_resources, nullptr, nullptr,
            [&dfu_reports](const Report& report) {
                // After the first CRC progress report: the rest of the file cannot be read.
                if(report.status == "Checking DFU file" && ++dfu_reports == 2) sim::sd_card_slot().die_after(0);
            },
            "DFU file read error\n#[2-2]"},
        {"DFU element off a page boundary", firmware_and_resources,
            [](UpdatePackage& p) { p.firmware->targets[1].elements[0].address = kFlashBase + 20 * kPage + 0x1000; },
            nullptr, nullptr, "Flash write error\n#[3-0]"},
        {"flash that does not keep a page", firmware_and_resources, nullptr, nullptr,
            [&flash_corrupted](const Report& report) {
                if(report.status == "Validating flash" && !flash_corrupted) {
                    flash_corrupted = true;
                    sim::internal_flash().write(kFlashBase + 8 * kPage + 50, std::vector<uint8_t>{0x00});
                }
            },
            "Flash compare error\n#[4-0]"},
        {"co-processor silent during the radio image's upload", {.radio = true}, nullptr, nullptr,
            [this](const Report& report) {
                // About a quarter into the first upload; the later attempts hear nothing at all.
                if(report.status == "Writing 917 Radio FW" && report.overall >= 20)
                    coprocessor_->config().silent = true;
            },
            "Stack install: wait failed\n#[5-"},
        {"co-processor silent for the application image", {.application = true}, nullptr, nullptr, nullptr,
            "917 FW write: error\n#[7-0]", [](corvid_sim::Si917BootloaderConfig& config) { config.silent = true; }},
        {"radio image the co-processor fails to install three times", {.radio = true}, nullptr, nullptr, nullptr,
            "Failed to start C2\n#[6-0]",
            [](corvid_sim::Si917BootloaderConfig& config) { config.install_fails = true; }},
        {"application image the co-processor fails to install three times", {.application = true}, nullptr, nullptr,
            nullptr, "917 FW write: error\n#[8-0]",
            [](corvid_sim::Si917BootloaderConfig& config) { config.install_fails = true; }},
        {"corrupt resources archive", firmware_and_resources, nullptr, corrupt_tar, nullptr, "SD I/O error\n#[11-"},
        // An archive without its end blocks was cut short; nothing else tells, the
        // manifest carries no checksum for it.
        {"empty resources archive", firmware_and_resources, nullptr,
            [](CardFiles& card) { card[kPackageDir + "/resources.tar"].clear(); }, nullptr, "SD I/O error\n#[11-"},
        {"resources archive cut right before a header", firmware_and_resources, nullptr,
            [](CardFiles& card) {
                card[kPackageDir + "/resources.tar"] = cut_after_first_entry(build_tar(new_resources()));
            },
            nullptr, "SD I/O error\n#[11-"},
        {"compressed resources archive cut right before a header", firmware_and_resources, nullptr,
            [](CardFiles& card) {
                card[kPackageDir + "/resources.tar"] =
                    corvid::package::heatshrink_pack(cut_after_first_entry(build_tar(new_resources())));
            },
            nullptr, "SD I/O error\n#[11-"},
        {"compressed archive with a bad header", firmware_and_resources,
            [](UpdatePackage& p) { p.compress_resources = HeatshrinkOptions{}; },
            [](CardFiles& card) { card[kPackageDir + "/resources.tar"][5] = 2; }, nullptr, "SD I/O error\n#[11-0]"},
    };
    for(const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        flash_corrupted = false;
        dfu_reports = 0;
        if(c.coprocessor) c.coprocessor(coprocessor_->config());
        UpdatePackage package = package_with(c.components);
        if(c.change_package) c.change_package(package);
        CardFiles card = package_on_card(corvid::package::build_package(package));
        if(c.change_card) c.change_card(card);
        RunOptions options;
        options.files = card;
        options.on_report = c.on_report;
        const UpdateRun run = run_update(options);
        ASSERT_FALSE(run.result.crash) << run.result.crash->message << "\n" << run.result.console;
        EXPECT_FALSE(run.restarted());
        ASSERT_TRUE(run.task_freed) << sim::to_string(run.result.outcome) << "\n" << run.result.console;
        ASSERT_FALSE(run.reports.empty());
        EXPECT_TRUE(run.last().failed);
        EXPECT_EQ(run.last().status.substr(0, c.status.size()), c.status) << run.result.console;
        EXPECT_EQ(std::count_if(run.reports.begin(), run.reports.end(), [](const Report& r) { return r.failed; }), 1);
        EXPECT_NE(run.result.console.find("[I][UpdWorker] \x1b[0mStage 13, progress 0\r\n"), std::string::npos);
        expect_card_clean();
    }
}

// The co-processor refuses the image twice: the third attempt, at the slowest rate,
// installs it and the update completes.
TEST_F(UpdaterInstallTest, CoprocessorFailingTwiceThenSucceeding) {
    coprocessor_->config().fail_first_attempts = 2;
    const UpdatePackage package = package_with({.radio = true});
    const PackageFiles files = corvid::package::build_package(package);
    RunOptions options;
    options.files = old_card();
    for(const auto& [path, data] : package_on_card(files)) options.files[path] = data;
    const UpdateRun run = run_update(options);
    expect_installed(package, files, run);
    const std::string& log = run.result.console;
    std::vector<size_t> positions;
    for(const std::string line : {
            "[I][UpdateTask] \x1b[0mStarting 917 NWP update from: /ext/update/pkg/radio_nwp.rps\r\n",
            "[I][UpdateTask] \x1b[0mAttempt 1/3 for 917 NWP update (baud_throttle_ratio: 0)\r\n",
            "[W][UpdateTask] \x1b[0m917 NWP update attempt 1 failed\r\n",
            "[I][UpdateTask] \x1b[0mAttempt 2/3 for 917 NWP update (baud_throttle_ratio: 1)\r\n",
            "[W][UpdateTask] \x1b[0m917 NWP update attempt 2 failed\r\n",
            "[I][UpdateTask] \x1b[0mAttempt 3/3 for 917 NWP update (baud_throttle_ratio: 2)\r\n",
            "[I][UpdateTask] \x1b[0m917 NWP flashed\r\n",
        }) {
        positions.push_back(log.find(line));
        EXPECT_NE(positions.back(), std::string::npos) << line << "\n" << log;
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(log.find("update failed after all retries"), std::string::npos);
    EXPECT_EQ(coprocessor_->sessions(), 3U);
    EXPECT_EQ(coprocessor_->baud(), 230400U);
}

TEST_F(UpdaterTest, HeapIsReturnedAfterAFailedRun) {
    // Fails at the very end (a corrupt archive), after every stage has run.
    UpdatePackage package = package_with({.firmware = true, .resources = true});
    CardFiles card = package_on_card(corvid::package::build_package(package));
    Bytes& archive = card[kPackageDir + "/resources.tar"];
    archive.resize(archive.size() - 1024 - 512); // no zero blocks: the walk ends on a short read
    for(const auto& [path, data] : old_card()) card[path] = data;
    RunOptions options;
    options.files = card;
    const UpdateRun run = run_update(options);
    ASSERT_TRUE(run.task_freed) << run.result.console;
    EXPECT_EQ(run.last().status.substr(0, 15), "SD I/O error\n#[");
    EXPECT_EQ(run.heap_after_free, run.heap_before_alloc);
}

// A reset in the middle of each stage, then a boot on the same card and flash: the
// update runs again from the start and completes.
TEST_F(UpdaterInstallTest, ResetInTheMiddleOfEachStageThenComplete) {
    const UpdatePackage package = package_with(kEverything);
    const PackageFiles files = corvid::package::build_package(package);
    RunOptions first;
    first.files = old_card();
    for(const auto& [path, data] : package_on_card(files)) first.files[path] = data;

    // A whole run tells how many reports each stage gives.
    const UpdateRun reference = run_update(first);
    expect_installed(package, files, reference);
    std::map<std::string, int> reports_per_stage;
    for(const Report& report : reference.reports) reports_per_stage[report.status]++;

    for(const std::string& stage : expected_stages(package)) {
        if(stage == "Restarting...") continue;
        SCOPED_TRACE("cut in " + stage);
        TearDown();
        SetUp();
        int seen = 0;
        bool cut = false;
        const int cut_at = std::max(1, reports_per_stage[stage] / 2);
        RunOptions interrupted = first;
        interrupted.on_report = [&](const Report& report) {
            if(report.status == stage && ++seen == cut_at) cut = true;
        };
        interrupted.stop_when = [&cut] { return cut; };
        const UpdateRun cut_run = run_update(interrupted);
        ASSERT_TRUE(cut) << cut_run.result.console;
        ASSERT_FALSE(cut_run.result.crash) << cut_run.result.console;
        ASSERT_FALSE(cut_run.restarted());
        expect_card_clean();

        const UpdateRun again = run_update(RunOptions{});
        expect_installed(package, files, again);
        if(HasFatalFailure()) return;
    }
}

} // namespace
