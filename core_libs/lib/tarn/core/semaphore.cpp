#include "semaphore.h"

#include "check.h"
#include "event_loop_link.h"
#include "kernel.h"
#include "kernel_i.h"

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>

#include <stdlib.h>

// The kernel's control block comes first, so the kernel handle is the object's address.
struct TarnSemaphore {
    StaticSemaphore_t container;
    TarnEventLoopLink event_loop_link;
};

namespace {

SemaphoreHandle_t handle_of(TarnSemaphore* instance) {
    return (SemaphoreHandle_t)instance;
}

uint32_t max_count_of(TarnSemaphore* instance) {
    // A semaphore's queue length is its maximum count.
    return (uint32_t)uxQueueGetQueueLength((QueueHandle_t)instance);
}

TarnEventLoopLink* semaphore_get_link(TarnEventLoopObject* object) {
    TarnSemaphore* instance = static_cast<TarnSemaphore*>(object);
    tarn_assert(instance != nullptr);
    return &instance->event_loop_link;
}

bool semaphore_get_level(TarnEventLoopObject* object, TarnEventLoopEvent event) {
    TarnSemaphore* instance = static_cast<TarnSemaphore*>(object);
    tarn_assert(instance != nullptr);
    if(event == TarnEventLoopEventIn) return tarn_semaphore_get_count(instance) > 0;
    if(event == TarnEventLoopEventOut) return tarn_semaphore_get_space(instance) > 0;
    tarn_crash(nullptr);
}

} // namespace

extern "C" const TarnEventLoopContract tarn_semaphore_event_loop_contract = {
    semaphore_get_link,
    semaphore_get_level,
};

extern "C" TarnSemaphore* tarn_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    tarn_check(!tarn_kernel_is_irq());
    tarn_check(max_count != 0);
    tarn_check(initial_count <= max_count);
    TarnSemaphore* instance = static_cast<TarnSemaphore*>(malloc(sizeof(TarnSemaphore)));
    SemaphoreHandle_t handle;
    if(max_count == 1) {
        handle = xSemaphoreCreateBinaryStatic(&instance->container);
        tarn_check(handle == handle_of(instance));
        if(initial_count == 1) tarn_check(xSemaphoreGive(handle) == pdPASS);
    } else {
        handle = xSemaphoreCreateCountingStatic(max_count, initial_count, &instance->container);
        tarn_check(handle == handle_of(instance));
    }
    return instance;
}

extern "C" void tarn_semaphore_free(TarnSemaphore* instance) {
    tarn_check(!tarn_kernel_is_irq());
    tarn_check(instance != nullptr);
    tarn_check(instance->event_loop_link.item_in == nullptr);
    tarn_check(instance->event_loop_link.item_out == nullptr);
    vSemaphoreDelete(handle_of(instance));
    free(instance);
}

extern "C" TarnStatus tarn_semaphore_acquire(TarnSemaphore* instance, uint32_t timeout) {
    tarn_check(instance != nullptr);
    if(tarn_kernel_is_irq()) {
        if(timeout != 0) return TarnStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xSemaphoreTakeFromISR(handle_of(instance), &woken) != pdPASS) {
            return TarnStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else if(xSemaphoreTake(handle_of(instance), timeout) != pdPASS) {
        return timeout != 0 ? TarnStatusErrorTimeout : TarnStatusErrorResource;
    }
    tarn_event_loop_link_notify(&instance->event_loop_link, TarnEventLoopEventOut);
    return TarnStatusOk;
}

extern "C" TarnStatus tarn_semaphore_release(TarnSemaphore* instance) {
    tarn_check(instance != nullptr);
    if(tarn_kernel_is_irq()) {
        BaseType_t woken = pdFALSE;
        if(xSemaphoreGiveFromISR(handle_of(instance), &woken) != pdPASS) {
            return TarnStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else if(xSemaphoreGive(handle_of(instance)) != pdPASS) {
        return TarnStatusErrorResource;
    }
    tarn_event_loop_link_notify(&instance->event_loop_link, TarnEventLoopEventIn);
    return TarnStatusOk;
}

extern "C" uint32_t tarn_semaphore_get_count(TarnSemaphore* instance) {
    tarn_check(instance != nullptr);
    if(tarn_kernel_is_irq_or_masked()) return (uint32_t)uxSemaphoreGetCountFromISR(handle_of(instance));
    return (uint32_t)uxSemaphoreGetCount(handle_of(instance));
}

extern "C" uint32_t tarn_semaphore_get_space(TarnSemaphore* instance) {
    tarn_check(instance != nullptr);
    if(tarn_kernel_is_irq_or_masked()) {
        UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
        uint32_t space = max_count_of(instance) - (uint32_t)uxQueueMessagesWaitingFromISR((QueueHandle_t)instance);
        taskEXIT_CRITICAL_FROM_ISR(mask);
        return space;
    }
    return (uint32_t)uxQueueSpacesAvailable((QueueHandle_t)instance);
}
