// Fixture of the update system tests: a card laid out by the independent tools in
// the simulated slot, the internal flash holding an old firmware, a booted system
// with the storage service running, package files put on the card, and an update
// task started from the test thread, its reports recorded as the displays would
// show them. Host only.
#pragma once

#include <update_task.h>

#include <storage/storage.h>
#include <storage/storage_i.h>
#include <tarn/tarn.h>

#include <card_image.h>
#include <fresh_card.h>
#include <gtest/gtest.h>
#include <package_writer.h>
#include <sim_flash.h>
#include <sim_sd_card.h>
#include <si917_bootloader.h>
#include <tarn_test.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The storage service stamps changes with the real-time clock, whose model has not
// landed; until it does the clock reads 0. Weak, so the model replaces it.
extern "C" __attribute__((weak)) uint32_t tarn_hal_rtc_get_timestamp(void) {
    return 0;
}

namespace updater_test {

namespace fs = std::filesystem;
using corvid::package::Bytes;

// Where the tests put a package, and the pointer to its manifest.
inline const std::string kPackageDir = "/ext/update/pkg";
inline const std::string kPointerPath = "/ext/.sys_update.txt";

// What one progress report showed.
struct Report {
    std::string status;
    uint8_t overall = 0;
    bool failed = false;
};

// Card path ("/ext/...") -> content.
using CardFiles = std::map<std::string, Bytes>;

struct RunOptions {
    CardFiles files;                 // written before the task starts
    std::vector<std::string> remove; // removed before the task starts
    // Called on the worker thread with every report, in host context (fault injection).
    std::function<void(const Report&)> on_report;
    // Power cut: the run stops at the first scheduling point where this holds.
    std::function<bool()> stop_when;
    uint64_t time_limit_ms = 900000;
    bool debug_log = false;
};

struct UpdateRun {
    corvid::testing::Result result;
    std::vector<Report> reports;
    // The run ended without a restart and the task was freed.
    bool task_freed = false;
    size_t heap_before_alloc = 0;
    size_t heap_after_free = 0;
    // The device's minimum-ever free heap at the last report.
    size_t heap_minimum = 0;

    bool restarted() const { return result.outcome == sim::Outcome::RestartRequested; }
    const Report& last() const { return reports.back(); }
};

// The package's files under kPackageDir and the pointer file naming its manifest.
inline CardFiles package_on_card(
    const corvid::package::PackageFiles& files, const std::string& manifest = "update.json") {
    CardFiles card;
    for(const auto& [name, data] : files) card[kPackageDir + "/" + name] = data;
    const std::string pointer = kPackageDir + "/" + manifest;
    card[kPointerPath] = Bytes(pointer.begin(), pointer.end());
    return card;
}

// A resource tree's files and directories as card paths, with its manifest.
inline CardFiles tree_on_card(const corvid::package::ResourceTree& tree) {
    CardFiles card;
    for(const auto& [path, data] : tree.files) card["/ext/" + path] = data;
    const std::string manifest = corvid::package::build_resource_manifest(tree);
    card["/ext/Manifest"] = Bytes(manifest.begin(), manifest.end());
    return card;
}

// What the progress callback records into.
struct RunContext {
    UpdateRun* run;
    const RunOptions* options;
};

inline void write_card_file(Storage* storage, const std::string& path, const Bytes& data) {
    for(size_t slash = path.find('/', 5); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        storage_simply_mkdir(storage, path.substr(0, slash).c_str());
    }
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data.data(), data.size()) == data.size();
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    tarn_check(ok);
}

inline void record_progress(const char* status, uint8_t overall, bool failed, void* context) {
    RunContext* c = static_cast<RunContext*>(context);
    const size_t minimum = memmgr_get_minimum_free_heap();
    sim::HostAllocScope host;
    c->run->heap_minimum = minimum;
    c->run->reports.push_back({status != nullptr ? status : "", overall, failed});
    if(c->options->on_report) c->options->on_report(c->run->reports.back());
}

// Boots, starts the storage service, changes the card as asked, runs an update task
// from the test thread and, when the run ends without a restart, frees the task.
inline UpdateRun run_update(const RunOptions& options) {
    UpdateRun run;
    corvid::testing::Options test_options;
    test_options.stack_size = 8192;
    test_options.time_limit_ms = options.time_limit_ms;
    test_options.debug_log = options.debug_log;
    test_options.stop_when = options.stop_when;
    RunContext context{&run, &options};
    run.result = corvid::testing::run(
        [&] {
            TarnThread* thread = tarn_thread_alloc_service("StorageSrv", 8192, storage_srv, NULL);
            tarn_thread_set_appid(thread, "storage");
            tarn_thread_start(thread);
            Storage* storage = static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
            for(const std::string& path : options.remove) storage_common_remove(storage, path.c_str());
            for(const auto& [path, data] : options.files) write_card_file(storage, path, data);

            run.heap_before_alloc = memmgr_get_free_heap();
            UpdateTask* task = update_task_alloc();
            update_task_set_progress_cb(task, record_progress, &context);
            update_task_start(task);
            // A completed run restarts the device 10 ms after the worker stops, which
            // ends this run; only a failed one comes back here to free the task.
            while(update_task_is_running(task) || !update_stage_is_error(update_task_get_state(task)->stage)) {
                tarn_delay_ms(50);
            }
            update_task_free(task);
            run.heap_after_free = memmgr_get_free_heap();
            run.task_freed = true;
            tarn_record_close(RECORD_STORAGE);
        },
        test_options);
    return run;
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh card per test (the shared fixture of tests/support).
        card_.emplace();
        image_ = card_->image();
        // A blank co-processor whose boot loader answers on USART2.
        coprocessor_.reset();
        coprocessor_ = std::make_unique<corvid_sim::Si917Bootloader>();
        sim::InternalFlash& flash = sim::internal_flash();
        flash.set_size_register(sim::InternalFlash::kDefaultSizeRegister);
        // An old firmware everywhere, so that erased bytes tell which pages were written.
        flash.erase_all();
        flash.write(sim::InternalFlash::kBase, std::vector<uint8_t>(flash.size_bytes(), kOldFirmwareByte));
    }

    void TearDown() override {
        coprocessor_.reset();
        sim::sd_card_slot().clear_faults();
        card_.reset();
    }

    // Every file and directory of "/ext" (as "/ext/..."; directories end in "/") with
    // its sleuthkit inode, read once.
    std::map<std::string, std::string> card_tree() const {
        std::map<std::string, std::string> tree;
        for(const auto& [path, inode] : corvid::testing::card_list(image_, 2)) tree["/ext/" + path] = inode;
        return tree;
    }

    // A file of a listing, read by sleuthkit's icat.
    Bytes card_file(const std::map<std::string, std::string>& tree, const std::string& ext_path) const {
        const auto found = tree.find(ext_path);
        if(found == tree.end()) return Bytes{'?', 'n', 'o', 'n', 'e'};
        const uint64_t start = corvid::testing::card_partitions(image_).at(1).start_sector;
        const auto icat =
            corvid::testing::run_tool({"icat", "-o", std::to_string(start), image_.string(), found->second});
        return Bytes(icat.output.begin(), icat.output.end());
    }

    void expect_card_clean() const {
        // The update writes only the main partition ("/ext").
        for(int partition : {2}) {
            const auto fsck = corvid::testing::fsck_card_partition(image_, partition);
            EXPECT_EQ(fsck.exit_code, 0) << "partition " << partition << "\n" << fsck.output << fsck.errors;
        }
    }

    static constexpr uint8_t kOldFirmwareByte = 0x3C;
    std::optional<corvid::testing::FreshCard> card_;
    fs::path image_;
    std::unique_ptr<corvid_sim::Si917Bootloader> coprocessor_;
};

} // namespace updater_test
