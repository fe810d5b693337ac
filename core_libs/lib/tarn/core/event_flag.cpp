#include "event_flag.h"

#include "check.h"
#include "critical.h"
#include "event_loop_link.h"
#include "kernel.h"
#include "kernel_i.h"

#include <FreeRTOS.h>
#include <event_groups.h>
#include <task.h>

#include <stdlib.h>

// The kernel's control block comes first, so the kernel handle is the object's address.
struct TarnEventFlag {
    StaticEventGroup_t container;
    TarnEventLoopLink event_loop_link;
};

namespace {
EventGroupHandle_t handle_of(TarnEventFlag* instance) {
    return (EventGroupHandle_t)instance;
}
} // namespace

extern "C" TarnEventFlag* tarn_event_flag_alloc(void) {
    tarn_check(!tarn_kernel_is_irq());
    TarnEventFlag* instance = static_cast<TarnEventFlag*>(malloc(sizeof(TarnEventFlag)));
    tarn_check(xEventGroupCreateStatic(&instance->container) == handle_of(instance));
    return instance;
}

extern "C" void tarn_event_flag_free(TarnEventFlag* instance) {
    tarn_check(!tarn_kernel_is_irq());
    tarn_check(instance != nullptr);
    tarn_check(instance->event_loop_link.item_in == nullptr);
    tarn_check(instance->event_loop_link.item_out == nullptr);
    vEventGroupDelete(handle_of(instance));
    free(instance);
}

extern "C" uint32_t tarn_event_flag_set(TarnEventFlag* instance, uint32_t flags) {
    tarn_check(instance != nullptr);
    tarn_check((flags & TARN_EVENT_FLAG_INVALID_BITS) == 0);
    uint32_t result;
    // The kernel operation and the notification share one critical section, so a
    // loop never sees the bits change without hearing about it.
    TARN_CRITICAL_ENTER();
    if(tarn_kernel_is_irq()) {
        BaseType_t woken = pdFALSE;
        if(xEventGroupSetBitsFromISR(handle_of(instance), flags, &woken) == pdFAIL) {
            result = (uint32_t)TarnFlagErrorResource;
        } else {
            result = flags;
            portYIELD_FROM_ISR(woken);
        }
    } else {
        result = (uint32_t)xEventGroupSetBits(handle_of(instance), flags);
    }
    if(result & flags) tarn_event_loop_link_notify(&instance->event_loop_link, TarnEventLoopEventIn);
    TARN_CRITICAL_EXIT();
    return result;
}

extern "C" uint32_t tarn_event_flag_clear(TarnEventFlag* instance, uint32_t flags) {
    tarn_check(instance != nullptr);
    tarn_check((flags & TARN_EVENT_FLAG_INVALID_BITS) == 0);
    uint32_t result;
    TARN_CRITICAL_ENTER();
    if(tarn_kernel_is_irq()) {
        result = (uint32_t)xEventGroupGetBitsFromISR(handle_of(instance));
        if(xEventGroupClearBitsFromISR(handle_of(instance), flags) == pdFAIL) {
            result = (uint32_t)TarnFlagErrorResource;
        } else {
            // The deferred clear must run before anything the interrupted code does next.
            portYIELD_FROM_ISR(pdTRUE);
        }
    } else {
        result = (uint32_t)xEventGroupClearBits(handle_of(instance), flags);
    }
    if(result & flags) tarn_event_loop_link_notify(&instance->event_loop_link, TarnEventLoopEventOut);
    TARN_CRITICAL_EXIT();
    return result;
}

extern "C" uint32_t tarn_event_flag_get(TarnEventFlag* instance) {
    tarn_check(instance != nullptr);
    if(tarn_kernel_is_irq_or_masked()) return (uint32_t)xEventGroupGetBitsFromISR(handle_of(instance));
    return (uint32_t)xEventGroupGetBits(handle_of(instance));
}

extern "C" uint32_t tarn_event_flag_wait(TarnEventFlag* instance, uint32_t flags, uint32_t options, uint32_t timeout) {
    tarn_check(!tarn_kernel_is_irq());
    tarn_check(instance != nullptr);
    tarn_check((flags & TARN_EVENT_FLAG_INVALID_BITS) == 0);

    BaseType_t wait_all = (options & TarnFlagWaitAll) ? pdTRUE : pdFALSE;
    BaseType_t clear = (options & TarnFlagNoClear) ? pdFALSE : pdTRUE;
    uint32_t bits = (uint32_t)xEventGroupWaitBits(handle_of(instance), flags, clear, wait_all, timeout);
    bool satisfied = (options & TarnFlagWaitAll) ? (bits & flags) == flags : (bits & flags) != 0;
    if(!satisfied) return timeout != 0 ? (uint32_t)TarnFlagErrorTimeout : (uint32_t)TarnFlagErrorResource;
    tarn_event_loop_link_notify(&instance->event_loop_link, TarnEventLoopEventOut);
    return bits;
}
