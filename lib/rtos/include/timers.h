/*
 * Software timers, run by the timer task (configTIMER_SERVICE_TASK_NAME at
 * configTIMER_TASK_PRIORITY). Commands travel through its queue of
 * configTIMER_QUEUE_LENGTH entries; callbacks run in that task, in expiry
 * order (creation order for equal expiry times).
 */
#ifndef TIMERS_H
#define TIMERS_H

#ifndef INC_FREERTOS_H
#error "include FreeRTOS.h before timers.h"
#endif

#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Timers are known only through this pointer, which xTimerCreateStatic returns over
   caller-provided StaticTimer_t storage. */
struct tmrTimerControl;
typedef struct tmrTimerControl* TimerHandle_t;
/* Every callback receives the timer's handle, so one function can serve several timers and tell
   them apart with pvTimerGetTimerID. */
typedef void (*TimerCallbackFunction_t)(TimerHandle_t xTimer);
/* Signature of a pended call; the void* and uint32_t receive pvParameter1 and ulParameter2 of
   xTimerPendFunctionCall. */
typedef void (*PendedFunction_t)(void*, uint32_t);

/* The negative IDs sit below all timer commands, so xTimerGenericCommand sends them down its task
   path. */
#define tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR ((BaseType_t)-2)
#define tmrCOMMAND_EXECUTE_CALLBACK ((BaseType_t)-1)
/* Task-side timer commands are numbered 0 to 5. */
#define tmrCOMMAND_START_DONT_TRACE ((BaseType_t)0)
#define tmrCOMMAND_START ((BaseType_t)1)
#define tmrCOMMAND_RESET ((BaseType_t)2)
#define tmrCOMMAND_STOP ((BaseType_t)3)
#define tmrCOMMAND_CHANGE_PERIOD ((BaseType_t)4)
#define tmrCOMMAND_DELETE ((BaseType_t)5)
/* This is the boundary xTimerGenericCommand tests: every ID from 6 up is an ISR command. New ISR
   commands must be numbered at or above it and new task commands below it. */
#define tmrFIRST_FROM_ISR_COMMAND ((BaseType_t)6)
#define tmrCOMMAND_START_FROM_ISR ((BaseType_t)6)
#define tmrCOMMAND_RESET_FROM_ISR ((BaseType_t)7)
#define tmrCOMMAND_STOP_FROM_ISR ((BaseType_t)8)
#define tmrCOMMAND_CHANGE_PERIOD_FROM_ISR ((BaseType_t)9)

TimerHandle_t xTimerCreateStatic(const char* const pcTimerName, const TickType_t xTimerPeriodInTicks,
    const BaseType_t xAutoReload, void* const pvTimerID, TimerCallbackFunction_t pxCallbackFunction,
    StaticTimer_t* pxTimerBuffer);

/* xOptionalValue carries a tick count for start and reset, a new period for change-period, and 0
   otherwise, as the macros below pass it. */
BaseType_t xTimerGenericCommandFromTask(TimerHandle_t xTimer, const BaseType_t xCommandID,
    const TickType_t xOptionalValue, BaseType_t* const pxHigherPriorityTaskWoken, const TickType_t xTicksToWait);
BaseType_t xTimerGenericCommandFromISR(TimerHandle_t xTimer, const BaseType_t xCommandID,
    const TickType_t xOptionalValue, BaseType_t* const pxHigherPriorityTaskWoken, const TickType_t xTicksToWait);
/* Chooses the path at run time by ID: tmrCOMMAND_STOP (3) goes to xTimerGenericCommandFromTask and
   tmrCOMMAND_RESET_FROM_ISR (7) to xTimerGenericCommandFromISR. xCommandID appears twice in the
   expansion, so an argument with side effects runs twice. */
#define xTimerGenericCommand(xTimer, xCommandID, xOptionalValue, pxHigherPriorityTaskWoken, xTicksToWait)              \
    (((xCommandID) < tmrFIRST_FROM_ISR_COMMAND) ? xTimerGenericCommandFromTask((xTimer), (xCommandID),                 \
                                                      (xOptionalValue), (pxHigherPriorityTaskWoken), (xTicksToWait))   \
                                                : xTimerGenericCommandFromISR((xTimer), (xCommandID),                  \
                                                      (xOptionalValue), (pxHigherPriorityTaskWoken), (xTicksToWait)))

/* Reads xTaskGetTickCount in the caller, before the command waits in the queue, and passes it as
   xOptionalValue. */
#define xTimerStart(xTimer, xTicksToWait)                                                                              \
    xTimerGenericCommandFromTask((xTimer), tmrCOMMAND_START, xTaskGetTickCount(), NULL, (xTicksToWait))
/* Stop and delete carry no value and pass 0. */
#define xTimerStop(xTimer, xTicksToWait)                                                                               \
    xTimerGenericCommandFromTask((xTimer), tmrCOMMAND_STOP, 0U, NULL, (xTicksToWait))
#define xTimerChangePeriod(xTimer, xNewPeriod, xTicksToWait)                                                           \
    xTimerGenericCommandFromTask((xTimer), tmrCOMMAND_CHANGE_PERIOD, (xNewPeriod), NULL, (xTicksToWait))
/* Delete also goes through the timer task's command queue, so it can wait up to xTicksToWait for
   room. */
#define xTimerDelete(xTimer, xTicksToWait)                                                                             \
    xTimerGenericCommandFromTask((xTimer), tmrCOMMAND_DELETE, 0U, NULL, (xTicksToWait))
#define xTimerReset(xTimer, xTicksToWait)                                                                              \
    xTimerGenericCommandFromTask((xTimer), tmrCOMMAND_RESET, xTaskGetTickCount(), NULL, (xTicksToWait))
/* The ISR forms always pass 0 ticks to wait, since interrupt code cannot block, and read the tick
   with xTaskGetTickCountFromISR. */
#define xTimerStartFromISR(xTimer, pxHigherPriorityTaskWoken)                                                          \
    xTimerGenericCommandFromISR(                                                                                       \
        (xTimer), tmrCOMMAND_START_FROM_ISR, xTaskGetTickCountFromISR(), (pxHigherPriorityTaskWoken), 0U)
#define xTimerStopFromISR(xTimer, pxHigherPriorityTaskWoken)                                                           \
    xTimerGenericCommandFromISR((xTimer), tmrCOMMAND_STOP_FROM_ISR, 0, (pxHigherPriorityTaskWoken), 0U)
#define xTimerChangePeriodFromISR(xTimer, xNewPeriod, pxHigherPriorityTaskWoken)                                       \
    xTimerGenericCommandFromISR(                                                                                       \
        (xTimer), tmrCOMMAND_CHANGE_PERIOD_FROM_ISR, (xNewPeriod), (pxHigherPriorityTaskWoken), 0U)
#define xTimerResetFromISR(xTimer, pxHigherPriorityTaskWoken)                                                          \
    xTimerGenericCommandFromISR(                                                                                       \
        (xTimer), tmrCOMMAND_RESET_FROM_ISR, xTaskGetTickCountFromISR(), (pxHigherPriorityTaskWoken), 0U)

BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer);
void* pvTimerGetTimerID(const TimerHandle_t xTimer);
void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID);
const char* pcTimerGetName(TimerHandle_t xTimer);
TickType_t xTimerGetPeriod(TimerHandle_t xTimer);
TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer);
void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload);
BaseType_t xTimerGetReloadMode(TimerHandle_t xTimer);
UBaseType_t uxTimerGetReloadMode(TimerHandle_t xTimer);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

/* Runs xFunctionToPend(pvParameter1, ulParameter2) in the timer task. */
BaseType_t xTimerPendFunctionCall(
    PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2, TickType_t xTicksToWait);
/* Interrupt form: it takes no wait time and reports a woken timer task through
   pxHigherPriorityTaskWoken. */
BaseType_t xTimerPendFunctionCallFromISR(
    PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2, BaseType_t* pxHigherPriorityTaskWoken);

/* Application hook that gives the timer task its memory. */
void vApplicationGetTimerTaskMemory(
    StaticTask_t** ppxTimerTaskTCBBuffer, StackType_t** ppxTimerTaskStackBuffer, uint32_t* pulTimerTaskStackSize);

/* Used by the kernel to start the timer task. */
BaseType_t xTimerCreateTimerTask(void);

#ifdef __cplusplus
}
#endif

#endif /* TIMERS_H */
