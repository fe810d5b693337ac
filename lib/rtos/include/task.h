/*
 * Tasks, scheduler control, task notifications and thread-local storage.
 */
#ifndef INC_TASK_H
#define INC_TASK_H

#ifndef INC_FREERTOS_H
#error "include FreeRTOS.h before task.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Tasks are known only through this pointer. ulTaskNotifyValueClearIndexed also accepts nullptr to
   mean the calling task, as the notify tests show. */
struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;

/* States reported by eTaskGetState, numbered from 0 in the listed order; eInvalid is the last
   value. */
typedef enum { eRunning = 0, eReady, eBlocked, eSuspended, eDeleted, eInvalid } eTaskState;

/* Actions of xTaskNotify...: what to do with the target's notification value. */
typedef enum { eNoAction = 0, eSetBits, eIncrement, eSetValueWithOverwrite, eSetValueWithoutOverwrite } eNotifyAction;

/* A point in time, for time-outs that survive several wake-ups. */
typedef struct xTIME_OUT {
    /* Together with xTimeOnEntering this records one moment. It is filled by vTaskSetTimeOutState
       or vTaskInternalSetTimeOutState and read by xTaskCheckForTimeOut, the only calls declared
       here that take a TimeOut_t. Treat the two fields as one value rather than setting them by
       hand. */
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

/* Priority 0 is the lowest; the tests run tasks at 2, 3, 5 and 9 above it. */
#define tskIDLE_PRIORITY ((UBaseType_t)0U)
/* Every notify macro without Indexed in its name passes this index, so xTaskNotify,
   xTaskNotifyGive, ulTaskNotifyTake and their kin all share slot 0. Indexed calls must stay below
   configTASK_NOTIFICATION_ARRAY_ENTRIES. */
#define tskDEFAULT_INDEX_TO_NOTIFY (0)

/* Returned by xTaskGetSchedulerState. SUSPENDED is 0, so compare the result against these names
   rather than testing it as a truth value. */
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

/* Thin aliases for the chosen port's portmacro.h macros. The FROM_ISR pair passes the mask
   returned on entry back in on exit, so each exit needs the value from its own entry. */
#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

/* Creation and deletion. The handle is the address of pxTaskBuffer. */
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, const configSTACK_DEPTH_TYPE ulStackDepth,
    void* pvParameters, UBaseType_t uxPriority, StackType_t* puxStackBuffer, StaticTask_t* pxTaskBuffer);
void vTaskDelete(TaskHandle_t xTaskToDelete);

/* Delays and state. */
void vTaskDelay(const TickType_t xTicksToDelay);
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, const TickType_t xTimeIncrement);
/* Discards the result of xTaskDelayUntil. The do/while(0) keeps the macro a single statement after
   an unbraced if or before an else. */
#define vTaskDelayUntil(pxPreviousWakeTime, xTimeIncrement)                                                            \
    do {                                                                                                               \
        (void)xTaskDelayUntil((pxPreviousWakeTime), (xTimeIncrement));                                                 \
    } while(0)
UBaseType_t uxTaskPriorityGet(const TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGetFromISR(const TaskHandle_t xTask);
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);
eTaskState eTaskGetState(TaskHandle_t xTask);

/* Scheduler. */
void vTaskStartScheduler(void);
void vTaskEndScheduler(void);
/* Meant to be used in pairs; between them the scheduler state reads taskSCHEDULER_SUSPENDED. */
void vTaskSuspendAll(void);
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

/* Queries. */
TickType_t xTaskGetTickCount(void);
/* The timers.h ISR macros use this form to stamp start and reset commands with the current tick. */
TickType_t xTaskGetTickCountFromISR(void);
UBaseType_t uxTaskGetNumberOfTasks(void);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
/* Inside a task this returns its own handle, which the notify tests use to notify the calling task
   itself. */
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
/* Smallest free stack ever seen, in words. */
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);

/* Time-outs measured across several blocking calls. */
void vTaskSetTimeOutState(TimeOut_t* const pxTimeOut);
void vTaskInternalSetTimeOutState(TimeOut_t* const pxTimeOut);
/* Takes the remaining wait through a pointer it may update, so a retry loop keeps calling it with
   the same TimeOut_t and the same variable. */
BaseType_t xTaskCheckForTimeOut(TimeOut_t* const pxTimeOut, TickType_t* const pxTicksToWait);

/* Thread-local storage. */
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

/* Task notifications: configTASK_NOTIFICATION_ARRAY_ENTRIES values per task. */
BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
    eNotifyAction eAction, uint32_t* pulPreviousNotificationValue);
/* Unlike the task form, this reports through pxHigherPriorityTaskWoken. In the tests, a first call
   that readies a higher-priority waiter sets the flag to pdTRUE. A second call on the already
   readied task leaves its own flag at pdFALSE, and the ISR then yields with portYIELD_FROM_ISR. */
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
    eNotifyAction eAction, uint32_t* pulPreviousNotificationValue, BaseType_t* pxHigherPriorityTaskWoken);
/* ulBitsToClearOnEntry is cleared before waiting and ulBitsToClearOnExit after the value is copied
   out. In the tests, an entry mask of 0x1, an exit mask of 0xf0 and a notify of 0xfe return 254
   and leave 0x0e. A wait that fails stores the current value, 0 in the tests. */
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
    uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue, TickType_t xTicksToWait);
void vTaskGenericNotifyGiveFromISR(
    TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, BaseType_t* pxHigherPriorityTaskWoken);
/* Returns the count as it was before the exit step: pdFALSE subtracts one, pdTRUE zeroes it. After
   three gives, the tests read 3 (leaving 2), then 2 (leaving 0), then 0 with no wait. */
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait);
/* Returns pdPASS when a notification was pending at that index and clears it, so a second clear in
   a row returns pdFAIL. */
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
/* Returns the value before clearing; passing 0 bits reads it without changing it, and a NULL task
   means the caller, as the tests use. */
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear);

/* The macros below only fill in the default index, a NULL previous-value pointer, or eIncrement
   with value 0; each expands to one Generic call above. */
#define xTaskNotify(xTaskToNotify, ulValue, eAction)                                                                   \
    xTaskGenericNotify((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (ulValue), (eAction), NULL)
#define xTaskNotifyIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction)                                           \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL)
#define xTaskNotifyAndQuery(xTaskToNotify, ulValue, eAction, pulPreviousNotifyValue)                                   \
    xTaskGenericNotify((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (ulValue), (eAction), (pulPreviousNotifyValue))
#define xTaskNotifyAndQueryIndexed(xTaskToNotify, uxIndexToNotify, ulValue, eAction, pulPreviousNotifyValue)           \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), (pulPreviousNotifyValue))
#define xTaskNotifyFromISR(xTaskToNotify, ulValue, eAction, pxHigherPriorityTaskWoken)                                 \
    xTaskGenericNotifyFromISR(                                                                                         \
        (xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (ulValue), (eAction), NULL, (pxHigherPriorityTaskWoken))
#define xTaskNotifyIndexedFromISR(xTaskToNotify, uxIndexToNotify, ulValue, eAction, pxHigherPriorityTaskWoken)         \
    xTaskGenericNotifyFromISR(                                                                                         \
        (xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction), NULL, (pxHigherPriorityTaskWoken))
#define xTaskNotifyAndQueryFromISR(                                                                                    \
    xTaskToNotify, ulValue, eAction, pulPreviousNotificationValue, pxHigherPriorityTaskWoken)                          \
    xTaskGenericNotifyFromISR((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (ulValue), (eAction),                     \
        (pulPreviousNotificationValue), (pxHigherPriorityTaskWoken))
#define xTaskNotifyAndQueryIndexedFromISR(                                                                             \
    xTaskToNotify, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, pxHigherPriorityTaskWoken)         \
    xTaskGenericNotifyFromISR((xTaskToNotify), (uxIndexToNotify), (ulValue), (eAction),                                \
        (pulPreviousNotificationValue), (pxHigherPriorityTaskWoken))
#define xTaskNotifyWait(ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue, xTicksToWait)                 \
    xTaskGenericNotifyWait(tskDEFAULT_INDEX_TO_NOTIFY, (ulBitsToClearOnEntry), (ulBitsToClearOnExit),                  \
        (pulNotificationValue), (xTicksToWait))
#define xTaskNotifyWaitIndexed(                                                                                        \
    uxIndexToWaitOn, ulBitsToClearOnEntry, ulBitsToClearOnExit, pulNotificationValue, xTicksToWait)                    \
    xTaskGenericNotifyWait(                                                                                            \
        (uxIndexToWaitOn), (ulBitsToClearOnEntry), (ulBitsToClearOnExit), (pulNotificationValue), (xTicksToWait))
/* Give is an increment with value 0, so it shares the counter that ulTaskNotifyTake reads and
   clears. */
#define xTaskNotifyGive(xTaskToNotify)                                                                                 \
    xTaskGenericNotify((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (0), eIncrement, NULL)
#define xTaskNotifyGiveIndexed(xTaskToNotify, uxIndexToNotify)                                                         \
    xTaskGenericNotify((xTaskToNotify), (uxIndexToNotify), (0), eIncrement, NULL)
#define vTaskNotifyGiveFromISR(xTaskToNotify, pxHigherPriorityTaskWoken)                                               \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), (tskDEFAULT_INDEX_TO_NOTIFY), (pxHigherPriorityTaskWoken))
#define vTaskNotifyGiveIndexedFromISR(xTaskToNotify, uxIndexToNotify, pxHigherPriorityTaskWoken)                       \
    vTaskGenericNotifyGiveFromISR((xTaskToNotify), (uxIndexToNotify), (pxHigherPriorityTaskWoken))
#define ulTaskNotifyTake(xClearCountOnExit, xTicksToWait)                                                              \
    ulTaskGenericNotifyTake((tskDEFAULT_INDEX_TO_NOTIFY), (xClearCountOnExit), (xTicksToWait))
#define ulTaskNotifyTakeIndexed(uxIndexToWaitOn, xClearCountOnExit, xTicksToWait)                                      \
    ulTaskGenericNotifyTake((uxIndexToWaitOn), (xClearCountOnExit), (xTicksToWait))
#define xTaskNotifyStateClear(xTask) xTaskGenericNotifyStateClear((xTask), (tskDEFAULT_INDEX_TO_NOTIFY))
#define xTaskNotifyStateClearIndexed(xTask, uxIndexToClear) xTaskGenericNotifyStateClear((xTask), (uxIndexToClear))
#define ulTaskNotifyValueClear(xTask, ulBitsToClear)                                                                   \
    ulTaskGenericNotifyValueClear((xTask), (tskDEFAULT_INDEX_TO_NOTIFY), (ulBitsToClear))
#define ulTaskNotifyValueClearIndexed(xTask, uxIndexToClear, ulBitsToClear)                                            \
    ulTaskGenericNotifyValueClear((xTask), (uxIndexToClear), (ulBitsToClear))

/* Used by the port. */
BaseType_t xTaskIncrementTick(void);
void vTaskSwitchContext(void);
void vTaskStepTick(TickType_t xTicksToJump);

/* Application hooks that give the kernel's own tasks their memory. */
void vApplicationGetIdleTaskMemory(
    StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer, uint32_t* pulIdleTaskStackSize);

#ifdef __cplusplus
}
#endif

#endif /* INC_TASK_H */
