/**
 * @file storage_i.h
 * The storage service's record and its start-up and request processing.
 */
#pragma once

#include <tarn/core/message_queue.h>
#include <tarn/core/pubsub.h>
#include <tarn/core/string.h>
#include <tarn/core/thread.h>

#include "storage_glue.h"
#include "storage_message.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_MESSAGE_QUEUE_SIZE 8
/** Bytes reserved in each scratch path so that ordinary paths never reallocate. */
#define STORAGE_PATH_RESERVE 256

enum {
    ST_BKP = 0, /**< "/bkp", card volume 0, read-only after the start-up check */
    ST_EXT = 1, /**< "/ext", card volume 1 */
    ST_MAX = 2, /**< any other path: invalid */
};
typedef uint8_t StorageType;

struct Storage {
    TarnMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    TarnPubSub* pubsub;
    TarnString* path_aliased; /**< the request's path after aliasing */
    TarnString* path_storage; /**< that path in the back end's form */
};

/** The service thread's entry; never returns. */
int32_t storage_srv(void* p);

/** Builds the record and mounts the storages. */
Storage* storage_app_alloc(void);

/** Carries out one request and wakes its sender. Service thread only. */
void storage_process_message(Storage* app, StorageMessage* message);

/** The storage that a path names by its first four characters. */
StorageType storage_get_type_by_path(const char* path);

/** The start-up check's size query of the backup storage ("/bkp"). */
FS_Error storage_process_backup_check(Storage* app, uint64_t* total_space);

/** Rewrites "/data" and "/assets" for the requesting thread's application. */
void storage_process_alias(Storage* app, TarnString* path, TarnThreadId thread_id, bool create_folders);

#ifdef __cplusplus
}
#endif
