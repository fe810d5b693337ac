// Starting the image's services one by one inside a tarn_test body, as the service
// table does, so a test can bring up only the services it needs. Host only.
#pragma once

#include <tarn/core/record.h>
#include <tarn/core/thread.h>

#include <stdint.h>

extern "C" int32_t storage_srv(void* p);

namespace tarn_test {

/** Starts a service thread (name, application id, stack) with a null context. */
inline void start_service(const char* name, const char* appid, uint32_t stack_size, TarnThreadCallback entry) {
    TarnThread* thread = tarn_thread_alloc_service(name, stack_size, entry, nullptr);
    tarn_thread_set_appid(thread, appid);
    tarn_thread_start(thread);
}

/** Starts "StorageSrv" (an empty slot: every file access fails, settings take their defaults). */
inline void start_storage_service() {
    start_service("StorageSrv", "storage", 8192, storage_srv);
}

} // namespace tarn_test
