// The update worker: the stages of a run, in order, on the "UpdateWorker" thread.
#include "update_task_i.h"

#include <dfu_file/dfu_file.h>
#include <resources/manifest.h>
#include <sl_updater.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>
#include <tarn_hal/tarn_hal_flash.h>
#include <tarn_hal/tarn_hal_power.h>
#include <toolbox/path.h>
#include <toolbox/tar/tar_archive.h>

#include <string.h>

#define TAG "UpdateTask"

#define UPDATE_TASK_EXT_PATH "/ext"
#define UPDATE_TASK_RESOURCE_MANIFEST_PATH "/ext/Manifest"

extern "C" const DfuValidationParams tal_dfu_params = {
    .vendor = 0x0483,
    .product = 0xDF11,
    .device = 0xFFFF,
};

namespace {

constexpr int kCoprocessorAttempts = 3;
constexpr uint8_t kNetworkImageInstallTimeoutS = 30;
constexpr uint8_t kApplicationImageInstallTimeoutS = 15;

// The CRC pass reads the whole file; stopping short of its end is a read failure.
constexpr uint8_t kDfuReadErrorMaxPercent = 97;

struct TarUnpackProgress {
    UpdateTask* update_task;
    TarArchive* archive;
};

const TarnString* manifest_path(UpdateTask* update_task, UpdateManifestPath which) {
    return updater_manifest_get_path(update_config_get_manifest(update_task->config), which);
}

bool update_task_flash_program_page(uint8_t page, const uint8_t* update_block, uint16_t update_block_len) {
    const size_t address = tarn_hal_flash_get_base() + (size_t)page * tarn_hal_flash_get_page_size();
    TARN_LOG_D(TAG, "Programming flash page %u at address 0x%08X with update block of length %u", (unsigned)page,
        (unsigned)address, (unsigned)update_block_len);
    tarn_hal_flash_program_page(page, update_block, update_block_len);
    return true;
}

bool pdate_task_compare_flash(uint8_t page, const uint8_t* update_block, uint16_t update_block_len) {
    const size_t address = tarn_hal_flash_get_base() + (size_t)page * tarn_hal_flash_get_page_size();
    TARN_LOG_D(TAG, "Comparing flash page %u at address 0x%08X with update block of length %u", (unsigned)page,
        (unsigned)address, (unsigned)update_block_len);
    return tarn_hal_flash_compare_page(page, update_block, update_block_len);
}

// A CRC that fails over the whole file is a mismatch; one that stopped early could
// not read the file. Each is reported where its own message is found.
void report_dfu_crc_failure(UpdateTask* update_task) {
    File* file = update_task->file;
    const bool read_whole =
        storage_file_get_error(file) == FSE_OK && storage_file_tell(file) == storage_file_size(file);
    if(read_whole) {
        TARN_LOG_E(TAG, "DFU file CRC mismatch");
        update_task_set_progress(update_task, UpdateTaskStageProgress, 100);
        return;
    }
    TARN_LOG_E(TAG, "DFU file read error: %s", storage_error_get_desc(storage_file_get_error(file)));
    uint8_t percent = update_task->state.stage_progress;
    // Percent 1 still belongs to the open failure's row.
    if(percent < 2) percent = 2;
    if(percent > kDfuReadErrorMaxPercent) percent = kDfuReadErrorMaxPercent;
    update_task_set_progress(update_task, UpdateTaskStageProgress, percent);
}

void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    tarn_assert(context);
    UpdateTask* update_task = static_cast<UpdateTask*>(context);
    if(phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        update_task_set_progress(update_task, UpdateTaskStageProgress, percentage);
    } else if(phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) {
        if(update_task->state.stage == UpdateTaskStage917RadioWrite) {
            update_task_set_progress(update_task, UpdateTaskStage917RadioInstall, 0);
        } else if(update_task->state.stage == UpdateTaskStage917Write) {
            update_task_set_progress(update_task, UpdateTaskStage917Install, 0);
        }
        update_task_set_progress(update_task, UpdateTaskStageProgress, percentage);
    }
}

bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    tarn_assert(context);
    TarUnpackProgress* unpack = static_cast<TarUnpackProgress*>(context);
    int32_t processed = 0;
    int32_t total = 0;
    tar_archive_get_read_progress(unpack->archive, &processed, &total);
    if(processed < 0) processed = 0;
    if(total < 0) total = 0;
    // 64-bit: an archive above 21 MB would overflow processed x 100 in 32 bits.
    const uint64_t percent = (uint64_t)processed * 100U / ((uint64_t)total + 1U);
    update_task_set_progress(unpack->update_task, UpdateTaskStageProgress, (uint8_t)percent);
    return true;
}

// Removes one entry of the old manifest; a missing one was already gone.
void remove_resource(UpdateTask* update_task, const TarnString* name, bool is_directory, TarnString* path) {
    path_concat(UPDATE_TASK_EXT_PATH, tarn_string_get_cstr(name), path);
    if(is_directory) {
        TARN_LOG_D(TAG, "Removing folder %s", tarn_string_get_cstr(path));
    } else {
        TARN_LOG_D(TAG, "Removing %s", tarn_string_get_cstr(path));
    }
    const FS_Error result = storage_common_remove(update_task->storage, tarn_string_get_cstr(path));
    if(result != FSE_OK && result != FSE_NOT_EXIST) {
        TARN_LOG_E(TAG, "%s remove failed, cause %s", tarn_string_get_cstr(path), storage_error_get_desc(result));
    }
}

} // namespace

extern "C" bool check_address_boundaries(size_t address) {
    const size_t base = tarn_hal_flash_get_base();
    const size_t end = tarn_hal_flash_get_free_end_address();
    TARN_LOG_D(TAG, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X", (unsigned)address, (unsigned)base,
        (unsigned)end);
    return address >= base && address < end;
}

extern "C" void update_task_file_progress(const uint8_t progress, void* context) {
    tarn_assert(context);
    update_task_set_progress(static_cast<UpdateTask*>(context), UpdateTaskStageProgress, progress);
}

extern "C" bool update_task_write_dfu(UpdateTask* update_task) {
    tarn_assert(update_task);
    update_task_set_progress(update_task, UpdateTaskStageValidateDFUImage, 0);
    if(!update_task_open_file(update_task, manifest_path(update_task, UpdateManifestPathDfu))) {
        TARN_LOG_E(TAG, "Failed to open DFU file");
        return false;
    }

    bool ok = false;
    do {
        if(!dfu_file_validate_crc(update_task->file, update_task_file_progress, update_task)) {
            report_dfu_crc_failure(update_task);
            break;
        }
        const uint8_t targets = dfu_file_validate_headers(update_task->file, &tal_dfu_params);
        TARN_LOG_I(TAG, "DFU targets: %u", (unsigned)targets);
        if(targets == 0) break;

        DfuUpdateTask page_task = {
            .task_cb = update_task_flash_program_page,
            .progress_cb = update_task_file_progress,
            .address_cb = check_address_boundaries,
            .context = update_task,
        };
        update_task_set_progress(update_task, UpdateTaskStageFlashWrite, 0);
        if(!dfu_file_process_targets(&page_task, update_task->file, targets)) break;

        update_task_set_progress(update_task, UpdateTaskStageFlashValidate, 0);
        page_task.task_cb = pdate_task_compare_flash;
        ok = dfu_file_process_targets(&page_task, update_task->file, targets);
    } while(false);

    update_task_close_file(update_task);
    return ok;
}

extern "C" bool update_task_write_917(UpdateTask* update_task, bool use_stack_image) {
    tarn_assert(update_task);
    const char* kind = use_stack_image ? "917 NWP" : "917 FW";
    const char* path = tarn_string_get_cstr(
        manifest_path(update_task, use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917));
    TARN_LOG_I(TAG, "Starting %s update from: %s", kind, path);
    update_task_set_progress(update_task, use_stack_image ? UpdateTaskStage917RadioWrite : UpdateTaskStage917Write, 0);

    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(updater, update_task_sl_updater_progress_callback, update_task);

    bool ok = false;
    for(int attempt = 1; attempt <= kCoprocessorAttempts && !ok; attempt++) {
        const uint8_t throttle = (uint8_t)(attempt - 1);
        TARN_LOG_I(TAG, "Attempt %d/%d for %s update (baud_throttle_ratio: %d)", attempt, kCoprocessorAttempts, kind,
            throttle);
        const uint8_t timeout = use_stack_image ? kNetworkImageInstallTimeoutS : kApplicationImageInstallTimeoutS;
        if(sl_updater_run(updater, path, use_stack_image, timeout, throttle)) {
            TARN_LOG_I(TAG, "%s flashed", kind);
            ok = true;
        } else {
            TARN_LOG_W(TAG, "%s update attempt %d failed", kind, attempt);
            if(attempt == kCoprocessorAttempts) TARN_LOG_E(TAG, "%s update failed after all retries", kind);
        }
    }

    sl_updater_free(updater);
    if(ok) {
        update_task_set_progress(
            update_task, use_stack_image ? UpdateTaskStage917RadioInstall : UpdateTaskStage917Install, 100);
    }
    return ok;
}

extern "C" void update_task_cleanup_resources(UpdateTask* update_task) {
    tarn_assert(update_task);
    ResourceManifestReader* reader = resource_manifest_reader_alloc(update_task->storage);
    TARN_LOG_D(TAG, "Cleaning up old manifest");
    if(!resource_manifest_reader_open(reader, UPDATE_TASK_RESOURCE_MANIFEST_PATH)) {
        TARN_LOG_W(TAG, "No existing manifest");
        resource_manifest_reader_free(reader);
        return;
    }

    // Counts start at 1, so an empty manifest divides safely.
    uint32_t n_files = 1;
    uint32_t n_dirs = 1;
    ResourceManifestEntry* entry;
    while((entry = resource_manifest_reader_next(reader)) != nullptr) {
        if(entry->type == ResourceManifestEntryTypeFile) n_files++;
        if(entry->type == ResourceManifestEntryTypeDirectory) n_dirs++;
    }

    TarnString* path = tarn_string_alloc();
    resource_manifest_rewind(reader);
    update_task_set_progress(update_task, UpdateTaskStageResourcesFileCleanup, 0);
    uint32_t files_done = 0;
    while((entry = resource_manifest_reader_next(reader)) != nullptr) {
        if(entry->type != ResourceManifestEntryTypeFile) continue;
        update_task_set_progress(update_task, UpdateTaskStageProgress, (uint8_t)(files_done * 100U / n_files));
        files_done++;
        remove_resource(update_task, entry->name, false, path);
    }

    // Backwards: a directory listed after its parent goes before it.
    update_task_set_progress(update_task, UpdateTaskStageResourcesDirCleanup, 0);
    uint32_t dirs_done = 0;
    while((entry = resource_manifest_reader_previous(reader)) != nullptr) {
        if(entry->type != ResourceManifestEntryTypeDirectory) continue;
        update_task_set_progress(update_task, UpdateTaskStageProgress, (uint8_t)(dirs_done * 100U / n_dirs));
        dirs_done++;
        remove_resource(update_task, entry->name, true, path);
    }

    tarn_string_free(path);
    resource_manifest_reader_free(reader);
}

extern "C" bool update_task_handle_resources(UpdateTask* update_task) {
    tarn_assert(update_task);
    TarArchive* archive = tar_archive_alloc(update_task->storage);
    bool ok = true;
    if(update_task->state.groups & UpdateTaskStageGroupResources) {
        const char* path = tarn_string_get_cstr(manifest_path(update_task, UpdateManifestPathResources));
        const TarOpenMode mode = tar_archive_get_read_mode(update_task->storage, path);
        if(!tar_archive_open(archive, path, mode)) {
            TARN_LOG_E(TAG, "Failed to open resources archive %s", path);
            // Reported as a failure to unpack, not under the stage that came before.
            update_task_set_progress(update_task, UpdateTaskStageResourcesFileUnpack, 0);
            ok = false;
        } else {
            update_task_cleanup_resources(update_task);
            update_task_set_progress(update_task, UpdateTaskStageResourcesFileUnpack, 0);
            TarUnpackProgress unpack = {update_task, archive};
            tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &unpack);
            ok = tar_archive_unpack_to(archive, UPDATE_TASK_EXT_PATH, nullptr);
        }
    }
    tar_archive_free(archive);
    return ok;
}

extern "C" bool update_task_run_stages(UpdateTask* update_task, UpdateTaskStageGroup stages) {
    tarn_assert(update_task);
    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);
    if(!update_task_parse_manifest(update_task)) return false;
    const UpdateTaskStageGroup groups = update_task->state.groups & stages;
    if((groups & UpdateTaskStageGroupFirmware) && !update_task_write_dfu(update_task)) return false;
    if((groups & UpdateTaskStageGroup917Radio) && !update_task_write_917(update_task, true)) return false;
    if((groups & UpdateTaskStageGroup917) && !update_task_write_917(update_task, false)) return false;
    if((groups & UpdateTaskStageGroupResources) && !update_task_handle_resources(update_task)) return false;
    return true;
}

extern "C" int32_t update_task_worker_general(void* context) {
    tarn_assert(context);
    UpdateTask* update_task = static_cast<UpdateTask*>(context);

    const UpdateTaskStageGroup every_stage = UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware |
                                             UpdateTaskStageGroup917Radio | UpdateTaskStageGroup917 |
                                             UpdateTaskStageGroupResources;
    const bool ok = update_task_run_stages(update_task, every_stage);
    if(ok) update_task_set_progress(update_task, UpdateTaskStageCompleted, 100);

    // The co-processor may have been left in its boot loader by a failed attempt.
    tarn_hal_power_reset_917(false);
    if(ok) return 0;
    update_task_set_progress(update_task, UpdateTaskStageError, 0);
    return -1;
}
