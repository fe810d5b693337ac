/**
 * @file corvid.h
 * The image's start after the hardware bring-up: version banner, boot mode,
 * service launch.
 */
#pragma once

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Banner, boot mode, the services, "Startup complete". Runs in the "Init" thread. */
void corvid_init(void);

/** Start every entry of CORVID_SERVICES, in table order. */
void corvid_init_services(void);

/** Log the version banner of one record ("No build info for ..." without one). */
void corvid_print_version(const char* target, const Version* version);

#ifdef __cplusplus
}
#endif
