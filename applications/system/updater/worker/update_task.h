/**
 * @file update_task.h
 * The update task: one update run on its own thread ("UpdateWorker"), reported
 * stage by stage through a progress callback.
 *
 * Calling order: update_task_alloc, update_task_set_progress_cb, update_task_start;
 * the callback then reports (on the worker thread) until the run ends. A run ends in
 * UpdateTaskStageCompleted ("Restarting...", and the device restarts 10 ms after the
 * worker thread has stopped) or in UpdateTaskStageError (status: message, line feed,
 * "#[stage-percent]" of where it failed; nothing more happens).
 *
 * update_task_free joins the worker first: call it only when the run has ended.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <dfu_file/dfu_file.h>
#include <storage/storage.h>
#include <tarn/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The stages of a run, in order. UpdateTaskStageProgress means "inside the current stage". */
enum {
    UpdateTaskStageProgress = 0,
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageValidateDFUImage = 2,
    UpdateTaskStageFlashWrite = 3,
    UpdateTaskStageFlashValidate = 4,
    UpdateTaskStage917RadioWrite = 5,
    UpdateTaskStage917RadioInstall = 6,
    UpdateTaskStage917Write = 7,
    UpdateTaskStage917Install = 8,
    UpdateTaskStageResourcesFileCleanup = 9,
    UpdateTaskStageResourcesDirCleanup = 10,
    UpdateTaskStageResourcesFileUnpack = 11,
    UpdateTaskStageCompleted = 12,
    UpdateTaskStageError = 13,
    UpdateTaskStageMAX = 14,
};
typedef uint8_t UpdateTaskStage;

/** Package components, as bits; a stage of UpdateTaskStageGroupMisc never counts. */
enum {
    UpdateTaskStageGroupMisc = 0,
    UpdateTaskStageGroupPrepare = 1 << 1,
    UpdateTaskStageGroupFirmware = 1 << 2,
    UpdateTaskStageGroup917Radio = 1 << 3,
    UpdateTaskStageGroup917 = 1 << 4,
    UpdateTaskStageGroupResources = 1 << 5,
};
typedef uint8_t UpdateTaskStageGroup;

typedef struct {
    UpdateTaskStageGroup group;
    uint8_t weight;
} UpdateTaskStageGroupMap;

/** Status text of each stage. */
extern const char* const update_task_stage_descr[UpdateTaskStageMAX];
/** Component group and weight of each stage. */
extern const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX];

/** One row of the failure table: a stage, an inclusive percent range and its message. */
typedef struct {
    UpdateTaskStage stage;
    uint8_t percent_min;
    uint8_t percent_max;
    const char* message;
} UpdateTaskErrorDetail;

typedef struct {
    UpdateTaskStage stage;
    uint8_t overall_progress;    /**< 0-100, the whole run */
    uint8_t stage_progress;      /**< 0-100, inside the current stage */
    TarnString* status;          /**< current status text */
    UpdateTaskStageGroup groups; /**< the components of this package */
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateTaskState;

typedef struct UpdateTask UpdateTask;

/** Called on the worker thread after every change of stage or progress. */
typedef void (*updateProgressCb)(const char* status, uint8_t overall_progress, bool failed, void* context);

/** Sees every report of every task, after the task's own callback, on the worker thread. */
typedef void (*UpdateTaskObserver)(const UpdateTaskState* state, void* context);

/**
 * For a tool that runs the device (the simulator) and needs the update's outcome from
 * the stages themselves: one observer for all tasks; null removes it.
 */
void update_task_set_observer(UpdateTaskObserver observer, void* context);

UpdateTask* update_task_alloc(void);
void update_task_free(UpdateTask* update_task);

void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* context);

/** Starts the worker thread; it must not be running. */
void update_task_start(UpdateTask* update_task);
bool update_task_is_running(UpdateTask* update_task);

/** The live state (written by the worker thread without a lock). */
const UpdateTaskState* update_task_get_state(UpdateTask* update_task);

/** An error stage: above UpdateTaskStageCompleted. */
bool update_stage_is_error(UpdateTaskStage stage);

/**
 * Worker use: enter `stage` with `progress`, or with UpdateTaskStageProgress set the
 * progress inside the current stage; recomputes the overall progress and calls the
 * progress callback. An error stage records where the run failed; once in it, further
 * error reports are ignored.
 */
void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress);

/**
 * The manifest stage and then those of the package's stages whose groups are in
 * `stages`, in the worker's order, on the calling thread, reported through the
 * progress callback as a run reports them. False at the first stage that fails, with
 * the state (update_task_get_state) at the stage and percent of the failure. The run
 * is not ended: the caller reports UpdateTaskStageCompleted or UpdateTaskStageError.
 * The worker thread runs every group; a tool that checks a package on a simulated
 * device runs the ones it can.
 */
bool update_task_run_stages(UpdateTask* update_task, UpdateTaskStageGroup stages);

/** The DfuSe suffix values the main firmware must carry (vendor, product, device). */
extern const DfuValidationParams tal_dfu_params;

/** The DFU walk's address callback: whether the main firmware may write at `address`. */
bool check_address_boundaries(size_t address);

/** The failure message of a stage and percent ("Unknown error" where no row covers it). */
const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent);

#ifdef __cplusplus
}
#endif
