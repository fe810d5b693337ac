/*
 * Stream buffers: a byte ring of capacity `size` in `size` + 1 bytes of
 * caller storage (one byte stays free so that full and empty differ).
 *
 * A reader blocks only while the buffer is empty; a writer wakes it once the
 * trigger level of bytes is present, and at its time-out it takes whatever
 * has arrived. A writer blocks until the whole message fits (or the buffer's
 * capacity is free, for longer messages), then writes what fits.
 */
#include <string.h>

#include <FreeRTOS.h>
#include <stream_buffer.h>

#include "kernel_private.h"

using rtos::List;

// Ring state for one stream buffer, built inside the caller's StaticStreamBuffer_t; head == tail
// means empty, so at most length - 1 bytes are ever held.
struct StreamBufferDef_t {
    uint8_t* storage;
    // Tasks blocked in xStreamBufferReceive; after_write wakes them one at a time.
    List waiting_to_receive;
    // Tasks blocked in xStreamBufferSend; after_read wakes them one at a time.
    List waiting_to_send;
    size_t length; /* storage bytes: capacity + 1 */
    size_t head;   /* next byte to read */
    size_t tail;   /* next byte to write */
    // Bytes that must be held before a write wakes a reader; both setters keep it at 1 or more.
    size_t trigger_level;
    // Set at creation and cleared by vStreamBufferDelete, so checked() asserts on a deleted or
    // never-created handle.
    uint8_t magic;
    uint8_t reserved[3];
};
typedef StreamBufferDef_t StreamBuffer_t;

namespace {

constexpr uint8_t kStreamBufferMagic = 0x5e;

// Asserts that the handle is non-null and still carries the magic byte, then returns it unchanged.
StreamBuffer_t* checked(StreamBufferHandle_t handle) {
    configASSERT(handle != nullptr);
    configASSERT(handle->magic == kStreamBufferMagic);
    return handle;
}

// Counts held bytes as tail - head modulo length, so a wrapped tail still counts; e.g. length 9,
// head 7, tail 2 gives (2 + 9 - 7) % 9 = 4.
size_t available(const StreamBuffer_t* sb) {
    return (sb->tail + sb->length - sb->head) % sb->length;
}

// Free bytes are one fewer than the unused slots because one slot always stays empty; with the
// example above, 9 - 1 - 4 = 4.
size_t space(const StreamBuffer_t* sb) {
    return sb->length - 1 - available(sb);
}

// Copies as much of count as fits, in up to two pieces: from tail to the end of storage, then the
// rest from index 0. E.g. length 9, tail 7, count 4 puts 2 bytes at 7..8 and 2 at 0..1 and leaves
// tail at 2. Returns the bytes written, possibly 0.
size_t write_bytes(StreamBuffer_t* sb, const uint8_t* data, size_t count) {
    count = count < space(sb) ? count : space(sb);
    const size_t first = count < sb->length - sb->tail ? count : sb->length - sb->tail;
    memcpy(sb->storage + sb->tail, data, first);
    // When nothing wraps, count - first is 0 and this copies nothing.
    memcpy(sb->storage, data + first, count - first);
    sb->tail = (sb->tail + count) % sb->length;
    return count;
}

// Mirrors write_bytes: takes up to count held bytes from head, splitting at the end of storage,
// and returns how many were taken.
size_t read_bytes(StreamBuffer_t* sb, uint8_t* data, size_t count) {
    count = count < available(sb) ? count : available(sb);
    const size_t first = count < sb->length - sb->head ? count : sb->length - sb->head;
    memcpy(data, sb->storage + sb->head, first);
    memcpy(data + first, sb->storage, count - first);
    sb->head = (sb->head + count) % sb->length;
    return count;
}

/* After a write: wake the reader once the trigger level is reached. */
bool after_write(StreamBuffer_t* sb, size_t written) {
    // Only a write that added bytes can wake a reader, and only once the total held reaches the
    // trigger level; the result says whether the woken task outranks the running one.
    if(written > 0 && available(sb) >= sb->trigger_level) {
        return rtos::wake_first(sb->waiting_to_receive);
    }
    return false;
}

// Any read that removed bytes wakes the first blocked writer so it can check the space again; the
// result says whether that writer outranks the running task.
bool after_read(StreamBuffer_t* sb, size_t read) {
    return read > 0 ? rtos::wake_first(sb->waiting_to_send) : false;
}

} // namespace

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t xBufferSizeBytes, size_t xTriggerLevelBytes,
    BaseType_t xIsMessageBuffer, uint8_t* const pucStreamBufferStorageArea,
    StaticStreamBuffer_t* const pxStaticStreamBuffer) {
    // The private layout is built in place inside the caller's opaque static block, so it must fit
    // that block and share its alignment.
    static_assert(sizeof(StreamBuffer_t) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t too small");
    static_assert(alignof(StreamBuffer_t) <= alignof(StaticStreamBuffer_t), "StaticStreamBuffer_t alignment");
    configASSERT(xIsMessageBuffer == pdFALSE); /* message buffers are not part of this kernel */
    configASSERT(pucStreamBufferStorageArea != nullptr);
    configASSERT(pxStaticStreamBuffer != nullptr);
    configASSERT(xBufferSizeBytes > 0);
    configASSERT(xTriggerLevelBytes <= xBufferSizeBytes);
    StreamBuffer_t* sb = reinterpret_cast<StreamBuffer_t*>(pxStaticStreamBuffer);
    memset(sb, 0, sizeof(*sb));
    sb->storage = pucStreamBufferStorageArea;
    // The extra byte keeps full and empty distinct, so the storage area must hold xBufferSizeBytes
    // + 1 bytes.
    sb->length = xBufferSizeBytes + 1;
    // A level of 0 is stored as 1, so any write of one or more bytes can wake a reader.
    sb->trigger_level = xTriggerLevelBytes == 0 ? 1 : xTriggerLevelBytes;
    rtos::list_init(sb->waiting_to_receive);
    rtos::list_init(sb->waiting_to_send);
    sb->magic = kStreamBufferMagic;
    return sb;
}

// Waiters must already be gone; the handle only loses its magic byte.
void vStreamBufferDelete(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer_t* sb = checked(xStreamBuffer);
    taskENTER_CRITICAL();
    configASSERT(rtos::list_empty(sb->waiting_to_receive) && rtos::list_empty(sb->waiting_to_send));
    sb->magic = 0;
    taskEXIT_CRITICAL();
}

size_t xStreamBufferSend(
    StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes, TickType_t xTicksToWait) {
    StreamBuffer_t* sb = checked(xStreamBuffer);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    configASSERT(!(xTicksToWait != 0 && rtos::in_interrupt()));
    // A message longer than the capacity can never fit whole, so the writer waits only until the
    // whole capacity is free and then writes the leading part that fits.
    const size_t capacity = sb->length - 1;
    const size_t required = xDataLengthBytes < capacity ? xDataLengthBytes : capacity;
    TimeOut_t timeout;
    bool waited = false;
    for(;;) {
        taskENTER_CRITICAL();
        bool timed_out = false;
        // With xTicksToWait at 0, or once enough space is free, control goes straight to a write
        // of whatever fits.
        if(space(sb) < required && xTicksToWait != 0) {
            // The first pass that must wait records the start time; each later pass checks the
            // time-out, which also cuts xTicksToWait down to the ticks that remain.
            if(!waited) {
                vTaskInternalSetTimeOutState(&timeout);
                waited = true;
            } else {
                timed_out = xTaskCheckForTimeOut(&timeout, &xTicksToWait) != pdFALSE;
            }
            if(!timed_out) {
                // The loop resumes here after a reader wakes the task or its delay ends, and then
                // checks the space again.
                rtos::block_current(&sb->waiting_to_send, xTicksToWait);
                taskEXIT_CRITICAL();
                continue;
            }
        }
        // After a time-out this can write fewer bytes than were asked for, or none.
        const size_t written = write_bytes(sb, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
        rtos::yield_if(after_write(sb, written));
        taskEXIT_CRITICAL();
        return written;
    }
}

// Never blocks: writes what fits at once, and only ever sets *pxHigherPriorityTaskWoken to pdTRUE,
// leaving it unchanged otherwise.
size_t xStreamBufferSendFromISR(StreamBufferHandle_t xStreamBuffer, const void* pvTxData, size_t xDataLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken) {
    StreamBuffer_t* sb = checked(xStreamBuffer);
    configASSERT(pvTxData != nullptr || xDataLengthBytes == 0);
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    const size_t written = write_bytes(sb, static_cast<const uint8_t*>(pvTxData), xDataLengthBytes);
    const bool woken = after_write(sb, written);
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    if(woken && pxHigherPriorityTaskWoken != nullptr) {
        *pxHigherPriorityTaskWoken = pdTRUE;
    }
    return written;
}

size_t xStreamBufferReceive(
    StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes, TickType_t xTicksToWait) {
    StreamBuffer_t* sb = checked(xStreamBuffer);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    configASSERT(!(xTicksToWait != 0 && rtos::in_interrupt()));
    TimeOut_t timeout;
    bool waited = false;
    for(;;) {
        taskENTER_CRITICAL();
        bool timed_out = false;
        // A reader waits only while no bytes are held; once it runs with any bytes present it
        // takes up to xBufferLengthBytes of them, even below the trigger level.
        if(available(sb) == 0 && xTicksToWait != 0) {
            if(!waited) {
                vTaskInternalSetTimeOutState(&timeout);
                waited = true;
            } else {
                timed_out = xTaskCheckForTimeOut(&timeout, &xTicksToWait) != pdFALSE;
            }
            if(!timed_out) {
                // Writers wake this task only at the trigger level, so a smaller amount is picked
                // up only when the delay ends.
                rtos::block_current(&sb->waiting_to_receive, xTicksToWait);
                taskEXIT_CRITICAL();
                continue;
            }
        }
        const size_t read = read_bytes(sb, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
        rtos::yield_if(after_read(sb, read));
        taskEXIT_CRITICAL();
        return read;
    }
}

// Non-blocking read of up to xBufferLengthBytes held bytes; the woken flag is only ever raised,
// never cleared.
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t xStreamBuffer, void* pvRxData, size_t xBufferLengthBytes,
    BaseType_t* const pxHigherPriorityTaskWoken) {
    StreamBuffer_t* sb = checked(xStreamBuffer);
    configASSERT(pvRxData != nullptr || xBufferLengthBytes == 0);
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    const size_t read = read_bytes(sb, static_cast<uint8_t*>(pvRxData), xBufferLengthBytes);
    const bool woken = after_read(sb, read);
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    if(woken && pxHigherPriorityTaskWoken != nullptr) {
        *pxHigherPriorityTaskWoken = pdTRUE;
    }
    return read;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t xStreamBuffer) {
    return available(checked(xStreamBuffer));
}

size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t xStreamBuffer) {
    return space(checked(xStreamBuffer));
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t xStreamBuffer) {
    return available(checked(xStreamBuffer)) == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t xStreamBuffer) {
    return space(checked(xStreamBuffer)) == 0 ? pdTRUE : pdFALSE;
}

// Refuses with pdFAIL while any task waits on either list; only the indices reset, and the stored
// bytes stay in place.
BaseType_t xStreamBufferReset(StreamBufferHandle_t xStreamBuffer) {
    StreamBuffer_t* sb = checked(xStreamBuffer);
    BaseType_t result = pdFAIL;
    taskENTER_CRITICAL();
    if(rtos::list_empty(sb->waiting_to_receive) && rtos::list_empty(sb->waiting_to_send)) {
        sb->head = 0;
        sb->tail = 0;
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    return result;
}

BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t xStreamBuffer, size_t xTriggerLevel) {
    StreamBuffer_t* sb = checked(xStreamBuffer);
    // The level may not exceed the capacity, length - 1; a level of 0 is stored as 1, as at
    // creation.
    if(xTriggerLevel > sb->length - 1) {
        return pdFAIL;
    }
    sb->trigger_level = xTriggerLevel == 0 ? 1 : xTriggerLevel;
    return pdPASS;
}
