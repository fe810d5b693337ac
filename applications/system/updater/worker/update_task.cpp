/*
 * Runs the bookkeeping of one update run. A table maps each stage to its status text and to a
 * component group with a weight. update_task_set_progress turns each stage or in-stage report into
 * a status string and an overall percent, then calls the task's callback and after it the shared
 * observer. update_task_parse_manifest resets that state, checks the hardware, reads the pointer
 * file and manifest, derives the package's groups and point total, and confirms each named file
 * exists, reporting each step at a fixed percent of the manifest stage. A later error report takes
 * its message from the stage and percent the run was left at, so reports must come in the worker's
 * order. The task owns its status string, config, storage record and file handle, and its thread
 * resets the device when the worker returns 0.
 */
#include "update_task_i.h"

#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn/core/log.h>
#include <tarn/core/record.h>
#include <tarn_hal/tarn_hal_power.h>
#include <tarn_hal/tarn_hal_version.h>

#include <stdlib.h>

#define TAG "UpdWorker"

// Indexed by stage number, so the entries must follow the enum order; update_task_set_progress
// copies the entry into the status text on entering any non-error stage.
extern "C" const char* const update_task_stage_descr[UpdateTaskStageMAX] = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

// Weights are relative points, not percents: a package with every group totals
// 0+15+5+4+202+52+98+26+3+4+18 = 427. The Misc rows have group 0, so the bitwise test against the
// package groups never counts them.
extern "C" const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX] = {
    {UpdateTaskStageGroupMisc, 0},
    {UpdateTaskStageGroupPrepare, 0},
    {UpdateTaskStageGroupFirmware, 15},
    {UpdateTaskStageGroupFirmware, 5},
    {UpdateTaskStageGroupFirmware, 4},
    {UpdateTaskStageGroup917Radio, 202},
    {UpdateTaskStageGroup917Radio, 52},
    {UpdateTaskStageGroup917, 98},
    {UpdateTaskStageGroup917, 26},
    {UpdateTaskStageGroupResources, 3},
    {UpdateTaskStageGroupResources, 4},
    {UpdateTaskStageGroupResources, 18},
    {UpdateTaskStageGroupMisc, 1},
    {UpdateTaskStageGroupMisc, 1},
};

namespace {

// Searched in order; the first row whose stage matches and whose range holds the
// percent wins. The manifest stage reports each kind of failure at a percentage of
// its own row (update_task_parse_manifest), so the message names the real cause.
const UpdateTaskErrorDetail update_task_error_detail[] = {
    {UpdateTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
    {UpdateTaskStageReadManifest, 14, 20, "Manifest pointer error"},
    {UpdateTaskStageReadManifest, 21, 30, "Manifest load error"},
    {UpdateTaskStageReadManifest, 31, 40, "Wrong package version"},
    {UpdateTaskStageReadManifest, 41, 50, "HW Target mismatch"},
    {UpdateTaskStageReadManifest, 51, 60, "No DFU file"},
    {UpdateTaskStageReadManifest, 61, 80, "No Radio file"},
    {UpdateTaskStageReadManifest, 81, 100, "No resources file"},
    {UpdateTaskStage917Write, 0, 100, "917 FW write: error"},
    {UpdateTaskStage917Install, 0, 10, "917 FW write: error"},
    {UpdateTaskStage917RadioWrite, 11, 100, "Stack install: wait failed"},
    {UpdateTaskStage917RadioInstall, 0, 10, "Failed to start C2"},
    {UpdateTaskStageValidateDFUImage, 0, 1, "Failed to open DFU file"},
    {UpdateTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateTaskStageResourcesFileCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesDirCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesFileUnpack, 0, 100, "SD I/O error"},
};

// Where the manifest stage reports each failure: the top of the failure's row.
constexpr uint8_t kManifestHardwareChecked = 13;
constexpr uint8_t kManifestPointerRead = 20;
constexpr uint8_t kManifestLoadFailed = 30;
constexpr uint8_t kManifestVersionFailed = 40;
constexpr uint8_t kManifestTargetFailed = 50;
constexpr uint8_t kManifestLoaded = 50;
// A missing DFU file breaks while progress is still 60, which the table reads as "No DFU file".
constexpr uint8_t kManifestGroupsKnown = 60;
constexpr uint8_t kManifestDfuFound = 70;
constexpr uint8_t kManifest917Found = 80;
// Reported just before the break, lifting the percent from 80 into the "No resources file" row.
constexpr uint8_t kManifestResourcesMissing = 90;
constexpr uint8_t kManifestDone = 100;

// Maps a failed update_config_load to the percent whose table row names it; any other validation
// result lands in the "Manifest load error" row.
uint8_t manifest_load_failure_percent(UpdateConfigValidation validation) {
    switch(validation) {
    case UpdateConfigValidationManifestPathInvalid:
        // The pointer names no manifest (a trailing line break, a wrong path).
        return kManifestPointerRead;
    case UpdateConfigValidationOutdatedManifestVersion:
        return kManifestVersionFailed;
    case UpdateConfigValidationTargetMismatch:
        return kManifestTargetFailed;
    default:
        return kManifestLoadFailed;
    }
}

void update_task_worker_thread_cb(TarnThread* thread, TarnThreadState state, void* context) {
    (void)context;
    // Only the Stopped state matters; a zero return code then waits 10 ms and resets power, and
    // any other code leaves the device as it is.
    if(state != TarnThreadStateStopped) return;
    // A failed run keeps its error on the displays; a good one boots the new firmware.
    if(tarn_thread_get_return_code(thread) == 0) {
        tarn_delay_ms(10);
        tarn_hal_power_reset();
    }
}

// A path the manifest names must exist as a file; the failure says which one.
bool package_file_exists(UpdateTask* update_task, UpdateManifestPath which) {
    // Reads the path from the loaded manifest, so the config must already hold one;
    // update_task_parse_manifest checks for a null manifest before calling here.
    const TarnString* path = updater_manifest_get_path(update_config_get_manifest(update_task->config), which);
    if(update_task_check_file_exists(update_task, path)) return true;
    TARN_LOG_E(TAG, "Package file missing: %s", tarn_string_get_cstr(path));
    return false;
}

// One observer and context pair shared by every task; update_task_set_observer replaces both, and
// null turns off the call in update_task_set_progress.
UpdateTaskObserver observer = nullptr;
void* observer_context = nullptr;

} // namespace

extern "C" void update_task_set_observer(UpdateTaskObserver new_observer, void* context) {
    observer = new_observer;
    observer_context = context;
}

extern "C" bool update_stage_is_error(UpdateTaskStage stage) {
    // Since update_task_set_progress checks stages against UpdateTaskStageMAX, only
    // UpdateTaskStageError passes this test there.
    return stage > UpdateTaskStageCompleted;
}

extern "C" const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent) {
    // A linear scan in table order; overlapping ranges resolve to the earlier row, so DFU
    // validation at percent 1 reads "Failed to open DFU file".
    for(const UpdateTaskErrorDetail& row : update_task_error_detail) {
        if(row.stage == stage && percent >= row.percent_min && percent <= row.percent_max) {
            return row.message;
        }
    }
    return "Unknown error";
}

extern "C" UpdateTask* update_task_alloc(void) {
    // calloc zeroes every field: no callback, no groups and a point total of 0, which holds the
    // overall progress at 1 until a manifest sets the total.
    UpdateTask* update_task = static_cast<UpdateTask*>(calloc(1, sizeof(UpdateTask)));
    update_task->state.stage = UpdateTaskStageProgress;
    update_task->state.status = tarn_string_alloc();
    update_task->config = update_config_alloc();
    // The storage record stays open for the task's life and is closed in update_task_free.
    update_task->storage = static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
    update_task->file = storage_file_alloc(update_task->storage);

    // The task is the context of both the thread body and its state callback; nothing runs until
    // update_task_start.
    TarnThread* thread =
        tarn_thread_alloc_ex(UPDATE_TASK_WORKER_NAME, UPDATE_TASK_WORKER_STACK_SIZE, nullptr, update_task);
    tarn_thread_set_state_callback(thread, update_task_worker_thread_cb);
    tarn_thread_set_state_context(thread, update_task);
    tarn_thread_set_callback(thread, update_task_worker_general);
    update_task->thread = thread;
    return update_task;
}

extern "C" void update_task_free(UpdateTask* update_task) {
    tarn_assert(update_task);
    // Joining first keeps the worker from using the file, config or status while they are freed;
    // the file is closed before its handle is freed.
    tarn_thread_join(update_task->thread);
    tarn_thread_free(update_task->thread);
    update_task_close_file(update_task);
    storage_file_free(update_task->file);
    update_config_free(update_task->config);
    tarn_record_close(RECORD_STORAGE);
    tarn_string_free(update_task->state.status);
    free(update_task);
}

extern "C" void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* context) {
    tarn_assert(update_task);
    update_task->status_change_cb = cb;
    update_task->status_change_cb_state = context;
}

extern "C" void update_task_start(UpdateTask* update_task) {
    tarn_assert(update_task);
    tarn_assert(!update_task_is_running(update_task));
    tarn_thread_start(update_task->thread);
}

extern "C" bool update_task_is_running(UpdateTask* update_task) {
    tarn_assert(update_task);
    return tarn_thread_get_state(update_task->thread) != TarnThreadStateStopped;
}

extern "C" const UpdateTaskState* update_task_get_state(UpdateTask* update_task) {
    tarn_assert(update_task);
    return &update_task->state;
}

// Sums the weights of every stage before the current one whose group is in the package; at
// UpdateTaskStageFlashWrite with the firmware group, stages 0-2 give 0+0+15 = 15 points.
extern "C" void update_task_calc_completed_stages(UpdateTask* update_task) {
    uint32_t points = 0;
    for(UpdateTaskStage stage = 0; stage < update_task->state.stage; stage++) {
        if(update_task_stage_progress[stage].group & update_task->state.groups) {
            points += update_task_stage_progress[stage].weight;
        }
    }
    update_task->state.completed_stages_points = points;
}

extern "C" void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress) {
    tarn_assert(update_task);
    tarn_check(stage < UpdateTaskStageMAX);
    UpdateTaskState* state = &update_task->state;

    // A real stage number enters that stage; UpdateTaskStageProgress only moves the percent inside
    // the current one.
    if(stage != UpdateTaskStageProgress) {
        TARN_LOG_I(TAG, "Stage %d, progress %d", stage, progress);
        if(update_stage_is_error(stage)) {
            // The first error report wins; later ones return before the status, progress or
            // callbacks change.
            if(update_stage_is_error(state->stage)) return;
            // The message names where the run failed, not the error stage itself.
            tarn_string_printf(state->status, "%s\n#[%d-%d]",
                update_task_get_error_message(state->stage, state->stage_progress), state->stage,
                state->stage_progress);
        } else {
            tarn_string_set_str(state->status, update_task_stage_descr[stage]);
        }
        state->stage = stage;
        // Only work stages recompute completed points; Completed and Error keep the sum of the
        // stage they followed.
        if(stage >= UpdateTaskStageReadManifest && stage <= UpdateTaskStageResourcesFileUnpack) {
            update_task_calc_completed_stages(update_task);
        }
        // An error stage keeps stage_progress at the point of failure, the percent the
        // "#[stage-percent]" suffix shows.
        if(stage <= UpdateTaskStageCompleted) state->stage_progress = progress;
    } else {
        state->stage_progress = progress;
    }

    // Starts from the previous value, which Completed and error reports leave unchanged.
    uint32_t overall = state->overall_progress;
    // A total of 0 means no package groups are known yet, so the bar shows 1 instead of dividing
    // by zero.
    if(state->total_progress_points == 0) {
        overall = 1;
    } else if(stage != UpdateTaskStageCompleted && !update_stage_is_error(stage)) {
        // With groups Prepare, Firmware and Resources (total 49) at FlashWrite, 50 percent: (15 +
        // 50*5/100) * 100 / 49 = 1700 / 49 = 34, each division truncating. In the manifest stage
        // weight and completed points are 0, so the bar drops from 1 to 0 once the total is known.
        const uint32_t weight = update_task_stage_progress[state->stage].weight;
        overall = (state->completed_stages_points + progress * weight / 100U) * 100U / state->total_progress_points;
        if(overall > 100) overall = 100;
    }
    state->overall_progress = (uint8_t)overall;

    // The task callback gets text, percent and error flag first; the observer then sees the whole
    // state.
    if(update_task->status_change_cb != nullptr) {
        update_task->status_change_cb(tarn_string_get_cstr(state->status), state->overall_progress,
            update_stage_is_error(state->stage), update_task->status_change_cb_state);
    }
    if(observer != nullptr) observer(state, observer_context);
}

// Sums over the whole table regardless of stage order, so the total is fixed once the groups are
// known.
extern "C" uint32_t update_task_get_total_points(UpdateTaskStageGroup groups) {
    uint32_t total = 0;
    for(const UpdateTaskStageGroupMap& entry : update_task_stage_progress) {
        if(entry.group & groups) total += entry.weight;
    }
    return total;
}

// Prepare is always included; each other group joins when its manifest path is non-empty, so the
// manifest must already be loaded.
extern "C" UpdateTaskStageGroup update_task_get_task_groups(UpdateTask* update_task) {
    const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    UpdateTaskStageGroup groups = UpdateTaskStageGroupPrepare;
    if(!tarn_string_empty(updater_manifest_get_path(manifest, UpdateManifestPathDfu))) {
        groups |= UpdateTaskStageGroupFirmware;
    }
    if(!tarn_string_empty(updater_manifest_get_path(manifest, UpdateManifestPath917))) {
        groups |= UpdateTaskStageGroup917;
    }
    if(!tarn_string_empty(updater_manifest_get_path(manifest, UpdateManifestPath917Radio))) {
        groups |= UpdateTaskStageGroup917Radio;
    }
    if(!tarn_string_empty(updater_manifest_get_path(manifest, UpdateManifestPathResources))) {
        groups |= UpdateTaskStageGroupResources;
    }
    return groups;
}

extern "C" bool update_task_open_file(UpdateTask* update_task, const TarnString* path) {
    tarn_assert(update_task);
    tarn_check(path);
    // Closing first lets one handle serve each file in turn; the previous file is closed even when
    // the new open fails.
    update_task_close_file(update_task);
    TARN_LOG_I(TAG, "Opening file: %s", tarn_string_get_cstr(path));
    if(storage_file_open(update_task->file, tarn_string_get_cstr(path), FSAM_READ, FSOM_OPEN_EXISTING)) {
        return true;
    }
    // A failed open still holds the handle; release it so nothing waits on the path.
    update_task_close_file(update_task);
    return false;
}

extern "C" void update_task_close_file(UpdateTask* update_task) {
    tarn_assert(update_task);
    // Checking is_open lets callers close when nothing is open, as update_task_free and
    // update_task_open_file do.
    if(storage_file_is_open(update_task->file)) storage_file_close(update_task->file);
}

extern "C" bool update_task_check_file_exists(UpdateTask* update_task, const TarnString* path) {
    tarn_assert(update_task);
    tarn_check(path);
    // Checks existence through the storage record, without touching the task's open file.
    return storage_file_exists(update_task->storage, tarn_string_get_cstr(path));
}

extern "C" bool update_task_parse_manifest(UpdateTask* update_task) {
    tarn_assert(update_task);
    UpdateTaskState* state = &update_task->state;
    // Clearing counters, groups and total lets a second parse start from zero; with the total at 0
    // the overall progress reads 1 until the groups are known.
    state->stage_progress = 0;
    state->overall_progress = 0;
    state->total_progress_points = 0;
    state->completed_stages_points = 0;
    state->groups = 0;
    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);
    // Reporting 13 before the hardware check means a failed check leaves the percent inside the
    // "Wrong Updater HW" row.
    update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestHardwareChecked);

    if(!tarn_hal_version_do_i_belong_here()) {
        TARN_LOG_E(TAG, "This image is not built for target %u", (unsigned)tarn_hal_version_get_hw_target());
        // Returns before the path string is allocated, so this early exit has nothing to free.
        return false;
    }

    TarnString* manifest_path = tarn_string_alloc();
    bool ok = false;
    // The do-while(false) turns each failure into a break, so the path string is freed on every
    // exit below.
    do {
        if(!update_config_read_pointer_file(update_task->storage, manifest_path)) {
            // A failed pointer read reports the same 20 as success; only the break that follows
            // tells them apart.
            update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestPointerRead);
            break;
        }
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestPointerRead);

        const UpdateConfigValidation validation =
            update_config_load(update_task->config, tarn_string_get_cstr(manifest_path));
        if(validation != UpdateConfigValidationOK) {
            update_task_set_progress(update_task, UpdateTaskStageProgress, manifest_load_failure_percent(validation));
            break;
        }
        if(update_config_get_manifest(update_task->config) == nullptr) {
            update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestLoadFailed);
            break;
        }
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestLoaded);

        // Groups and total are set before the file checks, so any report from here on uses the
        // package's own total.
        state->groups = update_task_get_task_groups(update_task);
        state->total_progress_points = update_task_get_total_points(state->groups);
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestGroupsKnown);

        if((state->groups & UpdateTaskStageGroupFirmware) && !package_file_exists(update_task, UpdateManifestPathDfu)) {
            break;
        }
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestDfuFound);

        if((state->groups & UpdateTaskStageGroup917) && !package_file_exists(update_task, UpdateManifestPath917)) {
            break;
        }
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifest917Found);

        if((state->groups & UpdateTaskStageGroup917Radio) &&
            !package_file_exists(update_task, UpdateManifestPath917Radio)) {
            break;
        }
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifest917Found);

        if((state->groups & UpdateTaskStageGroupResources) &&
            !package_file_exists(update_task, UpdateManifestPathResources)) {
            // Missing resources raise the percent to 90; the other missing files break at the
            // percent of the step before them (60, 70 or 80).
            update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestResourcesMissing);
            break;
        }
        update_task_set_progress(update_task, UpdateTaskStageProgress, kManifestDone);
        ok = true;
    } while(false);

    tarn_string_free(manifest_path);
    // False leaves the state at UpdateTaskStageReadManifest with the failure percent; the caller
    // then reports the error stage, which turns that percent into the message.
    return ok;
}
