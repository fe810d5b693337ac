/**
 * @file corvid_applications.h
 * The service table: the threads the image starts at boot, in start order.
 */
#pragma once

#include <tarn/core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CorvidInternalApplicationFlagDefault = 0,
    CorvidInternalApplicationFlagInsomniaSafe = 1,
} CorvidInternalApplicationFlag;

typedef struct {
    TarnThreadCallback app; /**< entry; started with a null context, never returns */
    const char* name; /**< thread name */
    const char* appid; /**< application id of the thread */
    size_t stack_size; /**< bytes */
    CorvidInternalApplicationFlag flags;
} CorvidInternalApplication;

extern const CorvidInternalApplication CORVID_SERVICES[];
extern const size_t CORVID_SERVICES_COUNT;

#ifdef __cplusplus
}
#endif
