#include "corvid_applications.h"

#include <back_display.h>
#include <front_display.h>
#include <gui/gui.h>
#include <power.h>
#include <storage/storage.h>
#include <update_app.h>

/* The storage service's entry (its header keeps it among the service's own declarations). */
extern "C" int32_t storage_srv(void* p);

/*
 * Services in start order. Each runs at the default priority and finds the
 * others through records, so the order only decides who is created first.
 */
extern "C" const CorvidInternalApplication CORVID_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, CorvidInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, CorvidInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, CorvidInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, CorvidInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, CorvidInternalApplicationFlagDefault},
    {updater_srv, "UpdaterSvc", "updater", 2048, CorvidInternalApplicationFlagDefault},
};

extern "C" const size_t CORVID_SERVICES_COUNT = sizeof(CORVID_SERVICES) / sizeof(CorvidInternalApplication);
