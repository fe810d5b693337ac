#include "memmgr.h"

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

/*
 * Memory of the kernel's own tasks (idle "(-_-)" and timer "TimersSrv"). It lives
 * as long as the system, so it comes from the permanent pool.
 */

extern "C" void vApplicationGetIdleTaskMemory(
    StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer, uint32_t* pulIdleTaskStackSize) {
    *ppxIdleTaskTCBBuffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *ppxIdleTaskStackBuffer =
        static_cast<StackType_t*>(memmgr_alloc_from_pool(configMINIMAL_STACK_SIZE * sizeof(StackType_t)));
    *pulIdleTaskStackSize = configMINIMAL_STACK_SIZE;
}

extern "C" void vApplicationGetTimerTaskMemory(
    StaticTask_t** ppxTimerTaskTCBBuffer, StackType_t** ppxTimerTaskStackBuffer, uint32_t* pulTimerTaskStackSize) {
    *ppxTimerTaskTCBBuffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *ppxTimerTaskStackBuffer =
        static_cast<StackType_t*>(memmgr_alloc_from_pool(configTIMER_TASK_STACK_DEPTH * sizeof(StackType_t)));
    *pulTimerTaskStackSize = configTIMER_TASK_STACK_DEPTH;
}
