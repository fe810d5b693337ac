// The storage service: start-up (mounting the card's two partitions and checking
// the backup partition) and the request loop.

#include <stdlib.h>

#include <tarn/core/log.h>
#include <tarn/core/message_queue.h>
#include <tarn/core/pubsub.h>
#include <tarn/core/record.h>

#include "storage_i.h"
#include "storage_posix.h"
#include "storages/storage_ext.h"

#define TAG "Storage"

// A backup partition larger than this (513 MiB or more) comes from an old card layout.
#define STORAGE_BACKUP_SIZE_LIMIT 0x200FFFFFULL

namespace {

// Mounts the backup partition, checks it and, when it passes, mounts the main
// partition. Any failure leaves the storages concerned not ready for the whole run.
void storage_mount_card(Storage* app) {
    StorageData* backup = &app->storage[ST_BKP];
    StorageData* main = &app->storage[ST_EXT];

    FS_Error error = storage_ext_init_bsp();
    if(error != FSE_OK) {
        TARN_LOG_E(TAG, "Storage bsp init failed: %d", error);
        return;
    }

    if(storage_ext_mount(backup) != FSE_OK) {
        TARN_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(backup));
        return;
    }

    uint64_t total_space = 0;
    if(storage_process_backup_check(app, &total_space) != FSE_OK) {
        TARN_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(backup));
        storage_ext_unmount(backup);
        return;
    }
    if(total_space > STORAGE_BACKUP_SIZE_LIMIT) {
        TARN_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
            (unsigned long long)(total_space >> 20));
        storage_ext_unmount(backup);
        return;
    }

    storage_set_read_only(backup, true);
    if(storage_ext_mount(main) != FSE_OK) {
        TARN_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(main));
    }
}

} // namespace

extern "C" Storage* storage_app_alloc(void) {
    Storage* app = static_cast<Storage*>(calloc(1, sizeof(Storage)));
    app->message_queue = tarn_message_queue_alloc(STORAGE_MESSAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->pubsub = tarn_pubsub_alloc();
    app->path_aliased = tarn_string_alloc();
    tarn_string_reserve(app->path_aliased, STORAGE_PATH_RESERVE);
    app->path_storage = tarn_string_alloc();
    tarn_string_reserve(app->path_storage, STORAGE_PATH_RESERVE);

    for(StorageType type = ST_BKP; type < ST_MAX; type++) {
        storage_data_init(&app->storage[type]);
        storage_data_timestamp(&app->storage[type]);
    }
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    storage_set_read_only(&app->storage[ST_BKP], false);
    storage_set_read_only(&app->storage[ST_EXT], false);

    storage_mount_card(app);

    storage_posix_init(app);
    return app;
}

extern "C" int32_t storage_srv(void* p) {
    (void)p;
    // The service starts once per run of the system. A restart that keeps the
    // memory image (the simulator runs many systems in one process) must not find
    // the previous run's table and volume registrations.
    storage_posix_reset();
    storage_ext_reset();
    Storage* app = storage_app_alloc();
    tarn_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    while(true) {
        if(tarn_message_queue_get(app->message_queue, &message, TarnWaitForever) == TarnStatusOk) {
            storage_process_message(app, &message);
        }
    }
    return 0;
}
