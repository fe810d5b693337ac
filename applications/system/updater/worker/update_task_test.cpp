// The update task's bookkeeping: overall progress from the stage weights, status
// texts, the failure table and its "#[stage-percent]" code, what the callback
// receives, and the flash boundary check of the DFU walk.
#include "update_task_i.h"

#include <storage/storage_i.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_flash.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <string>
#include <vector>

// The storage service stamps changes with the real-time clock; no card is used here.
extern "C" __attribute__((weak)) uint32_t tarn_hal_rtc_get_timestamp(void) {
    return 0;
}

namespace {

struct Report {
    std::string status;
    uint8_t overall;
    bool failed;
    void* context;
};

void record_report(const char* status, uint8_t overall, bool failed, void* context) {
    sim::HostAllocScope host;
    static_cast<std::vector<Report>*>(context)->push_back({status, overall, failed, context});
}

// Runs `body` with a fresh task (callback recording into `reports`) in a booted
// system with the storage service running.
corvid::testing::Result with_task(std::vector<Report>& reports, const std::function<void(UpdateTask*)>& body) {
    return corvid::testing::run([&] {
        TarnThread* storage = tarn_thread_alloc_service("StorageSrv", 8192, storage_srv, NULL);
        tarn_thread_start(storage);
        UpdateTask* task = update_task_alloc();
        update_task_set_progress_cb(task, record_report, &reports);
        body(task);
        update_task_free(task);
    });
}

constexpr UpdateTaskStageGroup kAllGroups = UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware |
                                            UpdateTaskStageGroup917Radio | UpdateTaskStageGroup917 |
                                            UpdateTaskStageGroupResources;
constexpr UpdateTaskStageGroup kFirmwareOnly = UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware;

struct Step {
    UpdateTaskStage stage;
    uint8_t progress;
};

struct ProgressCase {
    const char* name;
    UpdateTaskStageGroup groups; // 0: no package read yet
    std::vector<Step> steps;
    uint8_t overall; // after the last step
    std::string status;
    bool failed;
};

TEST(UpdateTask, TotalPointsFollowTheComponents) {
    EXPECT_EQ(update_task_get_total_points(kFirmwareOnly), 24U);
    EXPECT_EQ(update_task_get_total_points(kAllGroups), 427U);
    EXPECT_EQ(update_task_get_total_points(UpdateTaskStageGroupPrepare | UpdateTaskStageGroupResources), 25U);
    EXPECT_EQ(update_task_get_total_points(UpdateTaskStageGroupPrepare | UpdateTaskStageGroup917Radio), 254U);
    EXPECT_EQ(update_task_get_total_points(0), 0U);
}

TEST(UpdateTask, OverallProgressStatusAndFailureCode) {
    const std::vector<ProgressCase> cases = {
        {"before the manifest is read", 0, {{UpdateTaskStageReadManifest, 0}, {UpdateTaskStageProgress, 13}}, 1,
            "Loading update manifest", false},
        {"firmware only, writing flash at 50 %", kFirmwareOnly,
            {{UpdateTaskStageValidateDFUImage, 0}, {UpdateTaskStageFlashWrite, 0}, {UpdateTaskStageProgress, 50}}, 70,
            "Writing flash", false},
        {"a stage entered with its progress", kFirmwareOnly, {{UpdateTaskStageFlashWrite, 50}}, 70, "Writing flash",
            false},
        {"every component, radio upload at 50 %", kAllGroups,
            {{UpdateTaskStage917RadioWrite, 0}, {UpdateTaskStageProgress, 50}}, 29, "Writing 917 Radio FW", false},
        {"every component, unpacking done", kAllGroups,
            {{UpdateTaskStageResourcesFileUnpack, 0}, {UpdateTaskStageProgress, 100}}, 100, "Extracting resources",
            false},
        {"completion keeps the last overall progress", kFirmwareOnly,
            {{UpdateTaskStageFlashValidate, 50}, {UpdateTaskStageCompleted, 100}}, 91, "Restarting...", false},
        {"failure opening the DFU file: the first matching row wins", kFirmwareOnly,
            {{UpdateTaskStageValidateDFUImage, 0}, {UpdateTaskStageProgress, 1}, {UpdateTaskStageError, 0}}, 0,
            "Failed to open DFU file\n#[2-1]", true},
        {"failure at a percent no row covers", kAllGroups,
            {{UpdateTaskStage917RadioWrite, 0}, {UpdateTaskStageProgress, 5}, {UpdateTaskStageError, 0}}, 7,
            "Unknown error\n#[5-5]", true},
        {"failure keeps the overall progress", kFirmwareOnly,
            {{UpdateTaskStageFlashWrite, 0}, {UpdateTaskStageProgress, 100}, {UpdateTaskStageError, 0}}, 83,
            "Flash write error\n#[3-100]", true},
        {"failure in the manifest stage", 0,
            {{UpdateTaskStageReadManifest, 0}, {UpdateTaskStageProgress, 40}, {UpdateTaskStageError, 0}}, 1,
            "Wrong package version\n#[1-40]", true},
    };
    struct Outcome {
        std::vector<Report> reports;
        UpdateTaskState state;
        std::string status;
    };
    std::vector<Outcome> outcomes(cases.size());
    for(size_t i = 0; i < cases.size(); i++) {
        const ProgressCase& c = cases[i];
        Outcome& outcome = outcomes[i];
        const auto result = with_task(outcome.reports, [&](UpdateTask* task) {
            task->state.groups = c.groups;
            task->state.total_progress_points = update_task_get_total_points(c.groups);
            for(const Step& step : c.steps) update_task_set_progress(task, step.stage, step.progress);
            outcome.state = *update_task_get_state(task);
            sim::HostAllocScope host;
            outcome.status = tarn_string_get_cstr(task->state.status);
        });
        ASSERT_TRUE(result.finished) << c.name << "\n" << result.console;
        ASSERT_EQ(outcome.reports.size(), c.steps.size()) << c.name;
        const Report& last = outcome.reports.back();
        EXPECT_EQ(last.overall, c.overall) << c.name;
        EXPECT_EQ(last.status, c.status) << c.name;
        EXPECT_EQ(last.failed, c.failed) << c.name;
        EXPECT_EQ(last.context, &outcome.reports) << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.state.overall_progress, c.overall) << c.name;
        // Each real stage is logged with the progress it was entered with.
        for(const Step& step : c.steps) {
            if(step.stage == UpdateTaskStageProgress) continue;
            const std::string line = "[I][UpdWorker] \x1b[0mStage " + std::to_string(step.stage) + ", progress " +
                                     std::to_string(step.progress) + "\r\n";
            EXPECT_NE(result.console.find(line), std::string::npos) << c.name << "\n" << result.console;
        }
    }
}

TEST(UpdateTask, OnlyTheFirstErrorCounts) {
    std::vector<Report> reports;
    std::string status;
    UpdateTaskState state = {};
    const auto result = with_task(reports, [&](UpdateTask* task) {
        task->state.groups = kFirmwareOnly;
        task->state.total_progress_points = 24;
        update_task_set_progress(task, UpdateTaskStageFlashValidate, 30);
        update_task_set_progress(task, UpdateTaskStageError, 0);
        update_task_set_progress(task, UpdateTaskStageError, 0);
        state = *update_task_get_state(task);
        sim::HostAllocScope host;
        status = tarn_string_get_cstr(task->state.status);
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(status, "Flash compare error\n#[4-30]");
    EXPECT_EQ(state.stage, UpdateTaskStageError);
    // The error stage leaves the stage progress where the run failed.
    EXPECT_EQ(state.stage_progress, 30);
}

TEST(UpdateTask, CompletedStagesCountOnlyThePackagesComponents) {
    std::vector<Report> reports;
    std::vector<uint32_t> points;
    const auto result = with_task(reports, [&](UpdateTask* task) {
        task->state.groups = UpdateTaskStageGroupPrepare | UpdateTaskStageGroup917 | UpdateTaskStageGroupResources;
        task->state.total_progress_points = update_task_get_total_points(task->state.groups);
        for(UpdateTaskStage stage : {UpdateTaskStage917Write, UpdateTaskStage917Install,
                UpdateTaskStageResourcesFileCleanup, UpdateTaskStageResourcesFileUnpack}) {
            update_task_set_progress(task, stage, 0);
            sim::HostAllocScope host;
            points.push_back(task->state.completed_stages_points);
        }
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(points, (std::vector<uint32_t>{0, 98, 124, 131}));
    // 131 of 149 points.
    EXPECT_EQ(reports.back().overall, 87);
}

TEST(UpdateTask, ErrorTableRows) {
    struct Row {
        UpdateTaskStage stage;
        uint8_t percent;
        const char* message;
    };
    const Row rows[] = {
        {UpdateTaskStageReadManifest, 0, "Wrong Updater HW"},
        {UpdateTaskStageReadManifest, 13, "Wrong Updater HW"},
        {UpdateTaskStageReadManifest, 14, "Manifest pointer error"},
        {UpdateTaskStageReadManifest, 20, "Manifest pointer error"},
        {UpdateTaskStageReadManifest, 30, "Manifest load error"},
        {UpdateTaskStageReadManifest, 31, "Wrong package version"},
        {UpdateTaskStageReadManifest, 50, "HW Target mismatch"},
        {UpdateTaskStageReadManifest, 60, "No DFU file"},
        {UpdateTaskStageReadManifest, 80, "No Radio file"},
        {UpdateTaskStageReadManifest, 90, "No resources file"},
        {UpdateTaskStageValidateDFUImage, 0, "Failed to open DFU file"},
        {UpdateTaskStageValidateDFUImage, 1, "Failed to open DFU file"},
        {UpdateTaskStageValidateDFUImage, 2, "DFU file read error"},
        {UpdateTaskStageValidateDFUImage, 97, "DFU file read error"},
        {UpdateTaskStageValidateDFUImage, 98, "DFU file CRC mismatch"},
        {UpdateTaskStageFlashWrite, 100, "Flash write error"},
        {UpdateTaskStageFlashValidate, 0, "Flash compare error"},
        {UpdateTaskStage917RadioWrite, 10, "Unknown error"},
        {UpdateTaskStage917RadioWrite, 11, "Stack install: wait failed"},
        {UpdateTaskStage917RadioInstall, 10, "Failed to start C2"},
        {UpdateTaskStage917RadioInstall, 11, "Unknown error"},
        {UpdateTaskStage917Write, 100, "917 FW write: error"},
        {UpdateTaskStage917Install, 10, "917 FW write: error"},
        {UpdateTaskStageResourcesFileCleanup, 50, "SD I/O error"},
        {UpdateTaskStageResourcesDirCleanup, 50, "SD I/O error"},
        {UpdateTaskStageResourcesFileUnpack, 100, "SD I/O error"},
        {UpdateTaskStageCompleted, 100, "Unknown error"},
        {UpdateTaskStageProgress, 0, "Unknown error"},
    };
    for(const Row& row : rows) {
        EXPECT_STREQ(update_task_get_error_message(row.stage, row.percent), row.message)
            << (int)row.stage << "-" << (int)row.percent;
    }
}

TEST(UpdateTask, FlashBoundariesTakeTheLastByteOfTheFlash) {
    std::vector<std::pair<size_t, bool>> checks;
    const auto result = corvid::testing::run([&] {
        const size_t base = tarn_hal_flash_get_base();
        const size_t end = tarn_hal_flash_get_free_end_address();
        for(size_t address : {base - 1, base, end - 1, end}) {
            const bool inside = check_address_boundaries(address);
            sim::HostAllocScope host;
            checks.emplace_back(address, inside);
        }
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(checks.size(), 4U);
    EXPECT_FALSE(checks[0].second);
    EXPECT_TRUE(checks[1].second);
    EXPECT_TRUE(checks[2].second);
    EXPECT_FALSE(checks[3].second);
}

TEST(UpdateTask, HeapIsReturnedWhenTheTaskIsFreed) {
    size_t before = 0;
    size_t after = 0;
    const auto result = corvid::testing::run([&] {
        TarnThread* storage = tarn_thread_alloc_service("StorageSrv", 8192, storage_srv, NULL);
        tarn_thread_start(storage);
        // Wait for the service's record, so that only the task's own blocks are counted.
        tarn_record_open(RECORD_STORAGE);
        tarn_record_close(RECORD_STORAGE);
        before = memmgr_get_free_heap();
        UpdateTask* task = update_task_alloc();
        update_task_set_progress(task, UpdateTaskStageReadManifest, 0);
        update_task_free(task);
        after = memmgr_get_free_heap();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(after, before);
}

} // namespace
