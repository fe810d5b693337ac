#include "mutex.h"

#include "check.h"
#include "event_loop_link.h"
#include "kernel.h"
#include "kernel_i.h"

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>

#include <stdlib.h>

// The kernel's control block comes first, so the kernel handle is the object's address.
struct TarnMutex {
    StaticSemaphore_t container;
    TarnEventLoopLink event_loop_link;
};

namespace {
TarnMutexType mutex_type(TarnMutex* instance) {
    return ucQueueGetQueueType((QueueHandle_t)instance) == queueQUEUE_TYPE_RECURSIVE_MUTEX ? TarnMutexTypeRecursive
                                                                                           : TarnMutexTypeNormal;
}
} // namespace

extern "C" TarnMutex* tarn_mutex_alloc(TarnMutexType type) {
    tarn_check(!tarn_kernel_is_irq());
    TarnMutex* instance = static_cast<TarnMutex*>(malloc(sizeof(TarnMutex)));
    SemaphoreHandle_t handle = nullptr;
    if(type == TarnMutexTypeNormal) {
        handle = xSemaphoreCreateMutexStatic(&instance->container);
    } else if(type == TarnMutexTypeRecursive) {
        handle = xSemaphoreCreateRecursiveMutexStatic(&instance->container);
    } else {
        tarn_crash(nullptr);
    }
    tarn_check(handle == (SemaphoreHandle_t)instance);
    return instance;
}

extern "C" void tarn_mutex_free(TarnMutex* instance) {
    tarn_check(!tarn_kernel_is_irq());
    tarn_check(instance != nullptr);
    tarn_check(instance->event_loop_link.item_in == nullptr);
    tarn_check(instance->event_loop_link.item_out == nullptr);
    vSemaphoreDelete((SemaphoreHandle_t)instance);
    free(instance);
}

extern "C" TarnStatus tarn_mutex_acquire(TarnMutex* instance, uint32_t timeout) {
    tarn_check(instance != nullptr);
    if(tarn_kernel_is_irq()) return TarnStatusErrorISR;
    SemaphoreHandle_t handle = (SemaphoreHandle_t)instance;
    BaseType_t taken = mutex_type(instance) == TarnMutexTypeRecursive ? xSemaphoreTakeRecursive(handle, timeout)
                                                                      : xSemaphoreTake(handle, timeout);
    if(taken != pdPASS) return timeout != 0 ? TarnStatusErrorTimeout : TarnStatusErrorResource;
    tarn_event_loop_link_notify(&instance->event_loop_link, TarnEventLoopEventOut);
    return TarnStatusOk;
}

extern "C" TarnStatus tarn_mutex_release(TarnMutex* instance) {
    tarn_check(instance != nullptr);
    if(tarn_kernel_is_irq()) return TarnStatusErrorISR;
    SemaphoreHandle_t handle = (SemaphoreHandle_t)instance;
    BaseType_t given =
        mutex_type(instance) == TarnMutexTypeRecursive ? xSemaphoreGiveRecursive(handle) : xSemaphoreGive(handle);
    if(given != pdPASS) return TarnStatusErrorResource;
    tarn_event_loop_link_notify(&instance->event_loop_link, TarnEventLoopEventIn);
    return TarnStatusOk;
}

extern "C" TarnThreadId tarn_mutex_get_owner(TarnMutex* instance) {
    tarn_check(instance != nullptr);
    SemaphoreHandle_t handle = (SemaphoreHandle_t)instance;
    if(tarn_kernel_is_irq_or_masked()) return (TarnThreadId)xSemaphoreGetMutexHolderFromISR(handle);
    return (TarnThreadId)xSemaphoreGetMutexHolder(handle);
}
