#include "message_queue.h"

#include "check.h"
#include "event_loop_link.h"
#include "kernel.h"
#include "kernel_i.h"

#include <FreeRTOS.h>
#include <queue.h>
#include <task.h>

#include <stdlib.h>

// One block: the kernel's control block (so the handle is the object's address),
// the event-loop link, then the message storage.
struct TarnMessageQueue {
    StaticQueue_t container;
    TarnEventLoopLink event_loop_link;
    uint8_t buffer[];
};

namespace {

QueueHandle_t handle_of(TarnMessageQueue* instance) {
    return (QueueHandle_t)instance;
}

TarnEventLoopLink* message_queue_get_link(TarnEventLoopObject* object) {
    TarnMessageQueue* instance = static_cast<TarnMessageQueue*>(object);
    tarn_assert(instance != nullptr);
    return &instance->event_loop_link;
}

bool message_queue_get_level(TarnEventLoopObject* object, TarnEventLoopEvent event) {
    TarnMessageQueue* instance = static_cast<TarnMessageQueue*>(object);
    tarn_assert(instance != nullptr);
    if(event == TarnEventLoopEventIn) return tarn_message_queue_get_count(instance) > 0;
    if(event == TarnEventLoopEventOut) return tarn_message_queue_get_space(instance) > 0;
    tarn_crash(nullptr);
}

} // namespace

extern "C" const TarnEventLoopContract tarn_message_queue_event_loop_contract = {
    message_queue_get_link,
    message_queue_get_level,
};

extern "C" TarnMessageQueue* tarn_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    tarn_check(!tarn_kernel_is_irq_or_masked());
    tarn_check(msg_count != 0 && msg_size != 0);
    uint64_t storage = (uint64_t)msg_count * msg_size;
    tarn_check(storage <= UINT32_MAX - sizeof(TarnMessageQueue));
    TarnMessageQueue* instance = static_cast<TarnMessageQueue*>(malloc(sizeof(TarnMessageQueue) + (size_t)storage));
    QueueHandle_t handle = xQueueCreateStatic(msg_count, msg_size, instance->buffer, &instance->container);
    tarn_check(handle == handle_of(instance));
    return instance;
}

extern "C" void tarn_message_queue_free(TarnMessageQueue* instance) {
    tarn_check(!tarn_kernel_is_irq_or_masked());
    tarn_check(instance != nullptr);
    tarn_check(instance->event_loop_link.item_in == nullptr);
    tarn_check(instance->event_loop_link.item_out == nullptr);
    vQueueDelete(handle_of(instance));
    free(instance);
}

extern "C" TarnStatus tarn_message_queue_put(TarnMessageQueue* instance, const void* msg_ptr, uint32_t timeout) {
    tarn_check(instance != nullptr);
    if(tarn_kernel_is_irq_or_masked()) {
        if(msg_ptr == nullptr || timeout != 0) return TarnStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xQueueSendToBackFromISR(handle_of(instance), msg_ptr, &woken) != pdTRUE) {
            return TarnStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else {
        if(msg_ptr == nullptr) return TarnStatusErrorParameter;
        if(xQueueSendToBack(handle_of(instance), msg_ptr, timeout) != pdPASS) {
            return timeout != 0 ? TarnStatusErrorTimeout : TarnStatusErrorResource;
        }
    }
    tarn_event_loop_link_notify(&instance->event_loop_link, TarnEventLoopEventIn);
    return TarnStatusOk;
}

extern "C" TarnStatus tarn_message_queue_get(TarnMessageQueue* instance, void* msg_ptr, uint32_t timeout) {
    tarn_check(instance != nullptr);
    if(tarn_kernel_is_irq_or_masked()) {
        if(msg_ptr == nullptr || timeout != 0) return TarnStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xQueueReceiveFromISR(handle_of(instance), msg_ptr, &woken) != pdPASS) {
            return TarnStatusErrorResource;
        }
        portYIELD_FROM_ISR(woken);
    } else {
        if(msg_ptr == nullptr) return TarnStatusErrorParameter;
        if(xQueueReceive(handle_of(instance), msg_ptr, timeout) != pdPASS) {
            return timeout != 0 ? TarnStatusErrorTimeout : TarnStatusErrorResource;
        }
    }
    tarn_event_loop_link_notify(&instance->event_loop_link, TarnEventLoopEventOut);
    return TarnStatusOk;
}

extern "C" uint32_t tarn_message_queue_get_capacity(TarnMessageQueue* instance) {
    tarn_check(instance != nullptr);
    return (uint32_t)uxQueueGetQueueLength(handle_of(instance));
}

extern "C" uint32_t tarn_message_queue_get_message_size(TarnMessageQueue* instance) {
    tarn_check(instance != nullptr);
    return (uint32_t)uxQueueGetQueueItemSize(handle_of(instance));
}

extern "C" uint32_t tarn_message_queue_get_count(TarnMessageQueue* instance) {
    tarn_check(instance != nullptr);
    if(tarn_kernel_is_irq_or_masked()) return (uint32_t)uxQueueMessagesWaitingFromISR(handle_of(instance));
    return (uint32_t)uxQueueMessagesWaiting(handle_of(instance));
}

extern "C" uint32_t tarn_message_queue_get_space(TarnMessageQueue* instance) {
    tarn_check(instance != nullptr);
    if(tarn_kernel_is_irq_or_masked()) {
        UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
        uint32_t space =
            (uint32_t)(uxQueueGetQueueLength(handle_of(instance)) - uxQueueMessagesWaitingFromISR(handle_of(instance)));
        taskEXIT_CRITICAL_FROM_ISR(mask);
        return space;
    }
    return (uint32_t)uxQueueSpacesAvailable(handle_of(instance));
}
