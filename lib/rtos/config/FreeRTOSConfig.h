/*
 * Kernel configuration of the Corvid updater.
 *
 * The values the system depends on: 32 priorities, a 1 ms tick, three
 * notification values per task (0 for the kernel, 1 thread flags, 2 event-loop
 * wake-ups), two thread-local pointers (slot 1 holds the TarnThread), names of
 * up to 31 characters, static allocation only, and the timer task "TimersSrv"
 * at priority 2 with a 256-word stack and a 32-entry command queue.
 *
 * The same file configures the stock FreeRTOS kernel, so it can replace the
 * project's own kernel on the chip.
 */
#ifndef FREERTOS_CONFIG_H
#define FREERTOS_CONFIG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Hooks the application supplies (the core runtime and the hardware layer). */

/* Reached by configASSERT; the core crashes with "FreeRTOS Assert". */
void vAssertCalled(const char* pcFile, int iLine);
/* Installed as the return address of every task function; never returns. */
void tarn_thread_catch(void);
/* Called on every context switch with the incoming task's lowest stack
 * address, so the memory-protection stack guard can follow the running task. */
void vApplicationTaskSwitchedInHook(void* pvStackBase);

#ifdef __cplusplus
}
#endif

#define configCPU_CLOCK_HZ 160000000UL
#define configTICK_RATE_HZ 1000U
#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configIDLE_SHOULD_YIELD 1
#define configUSE_PORT_OPTIMISED_TASK_SELECTION 0
#define configUSE_TICKLESS_IDLE 2
#define configMAX_PRIORITIES 32
#define configMINIMAL_STACK_SIZE 128
#define configMAX_TASK_NAME_LEN 32
#define configTICK_TYPE_WIDTH_IN_BITS TICK_TYPE_WIDTH_32_BITS
#define configUSE_16_BIT_TICKS 0
#define configSTACK_DEPTH_TYPE uint32_t
#define configMESSAGE_BUFFER_LENGTH_TYPE size_t

#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 0

#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TASK_NOTIFICATIONS 1
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
#define configUSE_QUEUE_SETS 0
#define configQUEUE_REGISTRY_SIZE 0
#define configUSE_STREAM_BUFFERS 1

#define configUSE_IDLE_HOOK 0
#define configUSE_TICK_HOOK 0
#define configUSE_MALLOC_FAILED_HOOK 0
#define configUSE_DAEMON_TASK_STARTUP_HOOK 0
#define configCHECK_FOR_STACK_OVERFLOW 0
#define configUSE_TRACE_FACILITY 0
#define configGENERATE_RUN_TIME_STATS 0

#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 2
#define configTIMER_QUEUE_LENGTH 32
#define configTIMER_TASK_STACK_DEPTH 256
#define configTIMER_SERVICE_TASK_NAME "TimersSrv"
#define configIDLE_TASK_NAME "(-_-)"

/* Cortex-M33 with 4 priority bits: the kernel runs at the lowest priority and
 * masks priorities 5..15 in its critical sections (BASEPRI 0x50); interrupts
 * at 0..4 are never delayed and must not call the kernel. */
#define configPRIO_BITS 4
#define configLIBRARY_LOWEST_INTERRUPT_PRIORITY 15
#define configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY 5
#define configKERNEL_INTERRUPT_PRIORITY (configLIBRARY_LOWEST_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))
#define configMAX_SYSCALL_INTERRUPT_PRIORITY (configLIBRARY_MAX_SYSCALL_INTERRUPT_PRIORITY << (8 - configPRIO_BITS))

#define configENABLE_FPU 1
#define configENABLE_MPU 0
#define configENABLE_TRUSTZONE 0
#define configRUN_FREERTOS_SECURE_ONLY 1

#define configTASK_RETURN_ADDRESS tarn_thread_catch
#define configASSERT(x)                                                                                                \
    do {                                                                                                               \
        if(!(x)) {                                                                                                     \
            vAssertCalled(__FILE__, __LINE__);                                                                         \
        }                                                                                                              \
    } while(0)
#define traceTASK_SWITCHED_IN() vApplicationTaskSwitchedInHook((void*)pxCurrentTCB->pxStack)

#define INCLUDE_vTaskPrioritySet 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_xTaskDelayUntil 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_xTaskGetSchedulerState 1
#define INCLUDE_xTaskGetCurrentTaskHandle 1
#define INCLUDE_xTaskGetIdleTaskHandle 1
#define INCLUDE_uxTaskGetStackHighWaterMark 1
#define INCLUDE_eTaskGetState 1
#define INCLUDE_xTaskResumeFromISR 1
#define INCLUDE_xTimerPendFunctionCall 1
#define INCLUDE_xQueueGetMutexHolder 1
#define INCLUDE_xSemaphoreGetMutexHolder 1
#define INCLUDE_xTaskGetHandle 0
#define INCLUDE_xTaskAbortDelay 0

#endif /* FREERTOS_CONFIG_H */
