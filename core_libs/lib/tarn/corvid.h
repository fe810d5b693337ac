/**
 * @file corvid.h
 * The image's start after the hardware bring-up: version banner, boot mode,
 * service launch.
 */
#pragma once

#include <tarn/core/thread.h>
#include <version/version.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CorvidInternalApplicationFlagDefault = 0,
    CorvidInternalApplicationFlagInsomniaSafe = 1,
} CorvidInternalApplicationFlag;

/** One entry of the service table. */
typedef struct {
    TarnThreadCallback app; /**< entry; started with a null context, never returns */
    const char* name;       /**< thread name */
    const char* appid;      /**< application id of the thread */
    size_t stack_size;      /**< bytes */
    CorvidInternalApplicationFlag flags;
} CorvidInternalApplication;

/**
 * The service table. Declared here, defined by the layer above the services
 * (lib/firmware_applications_n70, <corvid_applications.h>) and linked by the image,
 * so the core start never links the services.
 */
extern const CorvidInternalApplication CORVID_SERVICES[];
extern const size_t CORVID_SERVICES_COUNT;

/** Banner, boot mode, the services, "Startup complete". Runs in the "Init" thread. */
void corvid_init(void);

/** Start every entry of CORVID_SERVICES, in table order. */
void corvid_init_services(void);

/** Log the version banner of one record ("No build info for ..." without one). */
void corvid_print_version(const char* target, const Version* version);

#ifdef __cplusplus
}
#endif
