#include "stream_buffer.h"

#include "check.h"
#include "event_loop_link.h"
#include "kernel.h"
#include "kernel_i.h"

#include <FreeRTOS.h>
#include <stream_buffer.h>
#include <task.h>

#include <stdlib.h>

// One block: the kernel's control block (so the handle is the object's address),
// the event-loop link, then size + 1 bytes of storage.
struct TarnStreamBuffer {
    StaticStreamBuffer_t container;
    TarnEventLoopLink event_loop_link;
    size_t trigger_level;
    uint8_t buffer[];
};

namespace {

StreamBufferHandle_t handle_of(TarnStreamBuffer* instance) {
    return (StreamBufferHandle_t)instance;
}

TarnEventLoopLink* stream_buffer_get_link(TarnEventLoopObject* object) {
    TarnStreamBuffer* instance = static_cast<TarnStreamBuffer*>(object);
    tarn_assert(instance != nullptr);
    return &instance->event_loop_link;
}

bool stream_buffer_get_level(TarnEventLoopObject* object, TarnEventLoopEvent event) {
    TarnStreamBuffer* instance = static_cast<TarnStreamBuffer*>(object);
    tarn_assert(instance != nullptr);
    if(event == TarnEventLoopEventIn) return !tarn_stream_buffer_is_empty(instance);
    if(event == TarnEventLoopEventOut) return !tarn_stream_buffer_is_full(instance);
    tarn_crash(nullptr);
}

} // namespace

extern "C" const TarnEventLoopContract tarn_stream_buffer_event_loop_contract = {
    stream_buffer_get_link,
    stream_buffer_get_level,
};

extern "C" TarnStreamBuffer* tarn_stream_buffer_alloc(size_t size, size_t trigger_level) {
    tarn_check(!tarn_kernel_is_irq());
    tarn_check(size != 0);
    tarn_check(size < UINT32_MAX - sizeof(TarnStreamBuffer) - 1);
    TarnStreamBuffer* instance = static_cast<TarnStreamBuffer*>(malloc(sizeof(TarnStreamBuffer) + size + 1));
    instance->trigger_level = trigger_level;
    StreamBufferHandle_t handle =
        xStreamBufferCreateStatic(size, trigger_level, instance->buffer, &instance->container);
    tarn_check(handle == handle_of(instance));
    return instance;
}

extern "C" void tarn_stream_buffer_free(TarnStreamBuffer* stream_buffer) {
    tarn_check(!tarn_kernel_is_irq());
    tarn_check(stream_buffer != nullptr);
    tarn_check(stream_buffer->event_loop_link.item_in == nullptr);
    tarn_check(stream_buffer->event_loop_link.item_out == nullptr);
    vStreamBufferDelete(handle_of(stream_buffer));
    free(stream_buffer);
}

extern "C" size_t tarn_stream_buffer_send(
    TarnStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout) {
    tarn_check(stream_buffer != nullptr);
    size_t sent;
    if(tarn_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        sent = xStreamBufferSendFromISR(handle_of(stream_buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        sent = xStreamBufferSend(handle_of(stream_buffer), data, length, timeout);
    }
    // Readers subscribed through an event loop wake at the same level a blocked reader would.
    if(sent > 0 && tarn_stream_buffer_bytes_available(stream_buffer) >= stream_buffer->trigger_level) {
        tarn_event_loop_link_notify(&stream_buffer->event_loop_link, TarnEventLoopEventIn);
    }
    return sent;
}

extern "C" size_t tarn_stream_buffer_receive(
    TarnStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout) {
    tarn_check(stream_buffer != nullptr);
    size_t received;
    if(tarn_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        received = xStreamBufferReceiveFromISR(handle_of(stream_buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        received = xStreamBufferReceive(handle_of(stream_buffer), data, length, timeout);
    }
    if(received > 0) {
        tarn_event_loop_link_notify(&stream_buffer->event_loop_link, TarnEventLoopEventOut);
    }
    return received;
}

extern "C" size_t tarn_stream_buffer_bytes_available(TarnStreamBuffer* stream_buffer) {
    tarn_check(stream_buffer != nullptr);
    return xStreamBufferBytesAvailable(handle_of(stream_buffer));
}

extern "C" size_t tarn_stream_buffer_spaces_available(TarnStreamBuffer* stream_buffer) {
    tarn_check(stream_buffer != nullptr);
    return xStreamBufferSpacesAvailable(handle_of(stream_buffer));
}

extern "C" bool tarn_stream_buffer_is_full(TarnStreamBuffer* stream_buffer) {
    tarn_check(stream_buffer != nullptr);
    return xStreamBufferIsFull(handle_of(stream_buffer)) == pdTRUE;
}

extern "C" bool tarn_stream_buffer_is_empty(TarnStreamBuffer* stream_buffer) {
    tarn_check(stream_buffer != nullptr);
    return xStreamBufferIsEmpty(handle_of(stream_buffer)) == pdTRUE;
}
