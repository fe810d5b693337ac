/**
 * @file update_task_i.h
 * Inside the update task: the task record and what the worker's stages
 * (update_task_general.cpp) use of it.
 */
#pragma once

#include "update_task.h"

#include <stddef.h>

#include <tarn/core/thread.h>
#include <update_config.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_TASK_WORKER_NAME "UpdateWorker"
#define UPDATE_TASK_WORKER_STACK_SIZE 5120U

struct UpdateTask {
    UpdateTaskState state; /**< first: the task's address is its state's address */
    UpdateConfig* config;
    TarnThread* thread;
    Storage* storage;
    File* file; /**< the working file (the DFU image) */
    updateProgressCb status_change_cb;
    void* status_change_cb_state;
};

/** Sum of the weights of the stages below the current one that this package has. */
void update_task_calc_completed_stages(UpdateTask* update_task);

/** Sum of the weights of every stage whose group is in `groups`. */
uint32_t update_task_get_total_points(UpdateTaskStageGroup groups);

/** The components the loaded manifest names (UpdateTaskStageGroupPrepare always). */
UpdateTaskStageGroup update_task_get_task_groups(UpdateTask* update_task);

/** Opens `path` for reading as the working file (closing any open one first). */
bool update_task_open_file(UpdateTask* update_task, const TarnString* path);
void update_task_close_file(UpdateTask* update_task);
bool update_task_check_file_exists(UpdateTask* update_task, const TarnString* path);

/** The manifest stage: hardware, pointer file, manifest, the package's files. */
bool update_task_parse_manifest(UpdateTask* update_task);

/** The body of the worker thread: 0 on success, -1 on failure. */
int32_t update_task_worker_general(void* context);

/* The stages after the manifest (update_task_general.cpp). */
bool update_task_write_dfu(UpdateTask* update_task);
bool update_task_write_917(UpdateTask* update_task, bool use_stack_image);
bool update_task_handle_resources(UpdateTask* update_task);
void update_task_cleanup_resources(UpdateTask* update_task);

/** Progress of the DFU CRC and of the DFU walks, as progress inside the current stage. */
void update_task_file_progress(const uint8_t progress, void* context);

#ifdef __cplusplus
}
#endif
