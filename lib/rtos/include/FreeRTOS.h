/*
 * The kernel's base header: configuration, port types and the opaque
 * "static" records that callers provide as memory for kernel objects.
 *
 * This is the Corvid project's own kernel: a subset of the FreeRTOS API,
 * under the same names and signatures, so that the stock kernel can replace
 * it on the chip. Include this header before any other kernel header.
 */
#ifndef INC_FREERTOS_H
#define INC_FREERTOS_H

#include <stddef.h>
#include <stdint.h>

#define TICK_TYPE_WIDTH_16_BITS 0
#define TICK_TYPE_WIDTH_32_BITS 1
#define TICK_TYPE_WIDTH_64_BITS 2

#include "FreeRTOSConfig.h"
#include "projdefs.h"
#include "portable.h"

#ifdef __cplusplus
extern "C" {
#endif

#define tskKERNEL_VERSION_NUMBER "V10.5.1-corvid"
#define tskKERNEL_VERSION_MAJOR 10
#define tskKERNEL_VERSION_MINOR 5
#define tskKERNEL_VERSION_BUILD 1

#if configSUPPORT_STATIC_ALLOCATION != 1
#error "this kernel creates objects only in caller-provided memory"
#endif
#if configSUPPORT_DYNAMIC_ALLOCATION != 0
#error "this kernel has no dynamic object creation"
#endif
#if configMAX_PRIORITIES > 32 || configMAX_PRIORITIES < 1
#error "configMAX_PRIORITIES must be 1..32"
#endif

#ifndef configASSERT
#define configASSERT(x)
#endif

#ifndef traceTASK_SWITCHED_IN
#define traceTASK_SWITCHED_IN()
#endif

#ifndef configTASK_NOTIFICATION_ARRAY_ENTRIES
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 1
#endif

#ifndef configNUM_THREAD_LOCAL_STORAGE_POINTERS
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 0
#endif

#ifndef configSTACK_DEPTH_TYPE
#define configSTACK_DEPTH_TYPE uint32_t
#endif

#ifndef configIDLE_TASK_NAME
#define configIDLE_TASK_NAME "IDLE"
#endif

#ifndef configTIMER_SERVICE_TASK_NAME
#define configTIMER_SERVICE_TASK_NAME "Tmr Svc"
#endif

/*
 * Opaque records for caller-provided kernel memory. Their sizes cover the
 * kernel's private structures (checked at compile time by the kernel); their
 * contents are private. A handle returned by a ...Static() creation function
 * is always the address of the record passed in.
 */
typedef struct xSTATIC_LIST_ITEM {
    TickType_t xDummy1;
    void* pvDummy2[4];
} StaticListItem_t;

typedef struct xSTATIC_LIST {
    void* pvDummy1[2];
    UBaseType_t uxDummy2;
} StaticList_t;

typedef struct xSTATIC_TCB {
    void* pxDummy1;
    StaticListItem_t xDummy2[2];
    UBaseType_t uxDummy3;
    void* pxDummy4;
    char ucDummy5[configMAX_TASK_NAME_LEN];
    UBaseType_t uxDummy6[2];
#if configNUM_THREAD_LOCAL_STORAGE_POINTERS > 0
    void* pvDummy7[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
#endif
    uint32_t ulDummy8[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucDummy9[4];
    uint32_t ulDummy10[5];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* pvDummy1[2];
    StaticList_t xDummy2[2];
    UBaseType_t uxDummy3[5];
    uint8_t ucDummy4[4];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    TickType_t xDummy1;
    StaticList_t xDummy2;
    uint8_t ucDummy3[4];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* pvDummy1[1];
    StaticList_t xDummy2[2];
    size_t uxDummy3[4];
    uint8_t ucDummy4[4];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;

typedef struct xSTATIC_TIMER {
    void* pvDummy1;
    StaticListItem_t xDummy2;
    TickType_t xDummy3;
    void* pvDummy4[2];
    uint8_t ucDummy5[4];
} StaticTimer_t;

#ifdef __cplusplus
}
#endif

#endif /* INC_FREERTOS_H */
