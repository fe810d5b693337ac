#include "corvid.h"

#include <tarn/tarn.h>

#include <tarn_hal/tarn_hal_nvm.h>
#include <tarn_hal/tarn_hal_version.h>

#define TAG "Corvid"
#define SERVICE_TAG "SvcStartup"

extern "C" void corvid_print_version(const char* target, const Version* version) {
    if(version == nullptr) {
        TARN_LOG_I(TAG, "No build info for %s", target);
        return;
    }
    TARN_LOG_I(TAG, "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
        target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
        version_get_gitbranchnum(version), version_get_dirty_flag(version) ? " (dirty)" : "",
        version_get_gitbranch(version));
}

extern "C" void corvid_init_services(void) {
    TARN_LOG_I(SERVICE_TAG, "Starting %d services", (int)CORVID_SERVICES_COUNT);
    for(size_t i = 0; i < CORVID_SERVICES_COUNT; i++) {
        const CorvidInternalApplication* service = &CORVID_SERVICES[i];
        TARN_LOG_D(SERVICE_TAG, "Starting service %s", service->name);
        // Nothing waits here: services find each other through records.
        TarnThread* thread =
            tarn_thread_alloc_service(service->name, (uint32_t)service->stack_size, service->app, nullptr);
        tarn_thread_set_appid(thread, service->appid);
        tarn_thread_start(thread);
    }
}

extern "C" void corvid_init(void) {
    corvid_print_version("Firmware", tarn_hal_version_get_firmware_version());
    TARN_LOG_I(TAG, "Boot mode %d", (int)tarn_hal_nvm_get_boot_mode());
    corvid_init_services();
    TARN_LOG_I(TAG, "Startup complete");
}
