/*
 * Queues, and the semaphores and mutexes built on them.
 *
 * A queue is a ring of `length` items of `item_size` bytes in caller
 * storage. Semaphores are queues of zero-size items whose count is the
 * number of tokens; a mutex is a binary semaphore that remembers its holder
 * and lends the holder the priority of any higher-priority task that waits.
 * Blocked senders and receivers wait in priority order; the first one is
 * woken by each change, and re-checks the queue when it runs.
 */
#include <string.h>

#include <FreeRTOS.h>
#include <queue.h>
#include <semphr.h>

#include "kernel_private.h"

using rtos::List;

struct QueueDefinition {
    uint8_t* storage;
    TCB_t* mutex_holder;
    List waiting_to_send;
    List waiting_to_receive;
    UBaseType_t count; /* items, or tokens of a semaphore */
    UBaseType_t length;
    UBaseType_t item_size;
    UBaseType_t read_index; /* index of the front item */
    UBaseType_t recursion;  /* takes of a recursive mutex by its holder */
    uint8_t type;
    uint8_t magic;
    uint8_t reserved[2];
};
typedef QueueDefinition Queue_t;

namespace {

constexpr uint8_t kQueueMagic = 0x5b;

Queue_t* checked(QueueHandle_t handle) {
    configASSERT(handle != nullptr);
    configASSERT(handle->magic == kQueueMagic);
    return handle;
}

bool is_mutex(const Queue_t* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

uint8_t* slot(Queue_t* q, UBaseType_t index) {
    return q->storage + (size_t)(index % q->length) * q->item_size;
}

/* Stores an item (or a token). Returns true if giving back a mutex ended a priority loan. */
bool copy_in(Queue_t* q, const void* item, BaseType_t position) {
    bool disinherited = false;
    if(q->item_size == 0) {
        if(is_mutex(q)) {
            /* Before the scheduler starts there is no holder task to account. */
            if(q->mutex_holder != nullptr) {
                disinherited = rtos::priority_disinherit(q->mutex_holder);
            }
            q->mutex_holder = nullptr;
        }
        q->count++;
        return disinherited;
    }
    if(item == nullptr) { /* refused by the callers' checks; keeps the copies below well-defined */
        return false;
    }
    if(position == queueOVERWRITE && q->count == q->length) {
        memcpy(slot(q, q->read_index), item, q->item_size);
        return false;
    }
    if(position == queueSEND_TO_FRONT) {
        q->read_index = (q->read_index + q->length - 1) % q->length;
        memcpy(slot(q, q->read_index), item, q->item_size);
    } else {
        memcpy(slot(q, q->read_index + q->count), item, q->item_size);
    }
    q->count++;
    return false;
}

void copy_out(Queue_t* q, void* buffer, bool remove) {
    if(q->item_size != 0) {
        memcpy(buffer, slot(q, q->read_index), q->item_size);
    }
    if(remove) {
        q->read_index = (q->read_index + 1) % q->length;
        q->count--;
    }
}

void init_queue(Queue_t* q, UBaseType_t length, UBaseType_t item_size, uint8_t* storage, uint8_t type) {
    static_assert(sizeof(Queue_t) <= sizeof(StaticQueue_t), "StaticQueue_t must hold a queue");
    static_assert(alignof(Queue_t) <= alignof(StaticQueue_t), "StaticQueue_t must be aligned for a queue");
    memset(q, 0, sizeof(*q));
    q->storage = storage;
    q->length = length;
    q->item_size = item_size;
    q->type = type;
    rtos::list_init(q->waiting_to_send);
    rtos::list_init(q->waiting_to_receive);
    q->magic = kQueueMagic;
}

bool can_send(const Queue_t* q, BaseType_t position) {
    return q->count < q->length || position == queueOVERWRITE;
}

UBaseType_t highest_waiting_priority(const Queue_t* q) {
    if(rtos::list_empty(q->waiting_to_receive)) {
        return tskIDLE_PRIORITY;
    }
    return static_cast<TCB_t*>(q->waiting_to_receive.head->owner)->uxPriority;
}

/* The receive side shared by xQueueReceive, xQueuePeek and xQueueSemaphoreTake. */
BaseType_t receive(Queue_t* q, void* buffer, TickType_t ticks, bool remove) {
    configASSERT(!(buffer == nullptr && q->item_size != 0));
    configASSERT(!(ticks != 0 && rtos::in_interrupt()));
    configASSERT(!(ticks != 0 && xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED));
    TimeOut_t timeout;
    bool waited = false;
    bool inherited = false;
    for(;;) {
        taskENTER_CRITICAL();
        if(q->count > 0) {
            copy_out(q, buffer, remove);
            bool yield = false;
            if(remove) {
                if(is_mutex(q)) {
                    q->mutex_holder = pxCurrentTCB;
                    if(pxCurrentTCB != nullptr) {
                        pxCurrentTCB->uxMutexesHeld++;
                    }
                }
                yield = rtos::wake_first(q->waiting_to_send);
            } else {
                /* The item is still there: the next reader may have it too. */
                yield = rtos::wake_first(q->waiting_to_receive);
            }
            rtos::yield_if(yield);
            taskEXIT_CRITICAL();
            return pdPASS;
        }
        bool timed_out;
        if(ticks == 0) {
            timed_out = true;
        } else if(!waited) {
            vTaskInternalSetTimeOutState(&timeout);
            waited = true;
            timed_out = false;
        } else {
            timed_out = xTaskCheckForTimeOut(&timeout, &ticks) != pdFALSE;
        }
        if(timed_out) {
            if(inherited) {
                rtos::priority_disinherit_after_timeout(q->mutex_holder, highest_waiting_priority(q));
            }
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        if(is_mutex(q) && q->mutex_holder != nullptr) {
            rtos::priority_inherit(q->mutex_holder);
            inherited = true;
        }
        rtos::block_current(&q->waiting_to_receive, ticks);
        taskEXIT_CRITICAL();
    }
}

} // namespace

/* ---- creation ---- */

QueueHandle_t xQueueGenericCreateStatic(const UBaseType_t uxQueueLength, const UBaseType_t uxItemSize,
    uint8_t* pucQueueStorage, StaticQueue_t* pxStaticQueue, const uint8_t ucQueueType) {
    configASSERT(pxStaticQueue != nullptr);
    configASSERT(uxQueueLength > 0);
    configASSERT((uxItemSize == 0) == (pucQueueStorage == nullptr));
    Queue_t* q = reinterpret_cast<Queue_t*>(pxStaticQueue);
    init_queue(q, uxQueueLength, uxItemSize, pucQueueStorage, ucQueueType);
    return q;
}

QueueHandle_t xQueueCreateMutexStatic(const uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
    configASSERT(ucQueueType == queueQUEUE_TYPE_MUTEX || ucQueueType == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    QueueHandle_t q = xQueueGenericCreateStatic(1, 0, nullptr, pxStaticQueue, ucQueueType);
    q->count = 1; /* a new mutex is free */
    return q;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(
    const UBaseType_t uxMaxCount, const UBaseType_t uxInitialCount, StaticQueue_t* pxStaticQueue) {
    configASSERT(uxMaxCount != 0);
    configASSERT(uxInitialCount <= uxMaxCount);
    QueueHandle_t q =
        xQueueGenericCreateStatic(uxMaxCount, 0, nullptr, pxStaticQueue, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    q->count = uxInitialCount;
    return q;
}

void vQueueDelete(QueueHandle_t xQueue) {
    Queue_t* q = checked(xQueue);
    taskENTER_CRITICAL();
    /* Deleting an object somebody waits on would leave that task on a dead list. */
    configASSERT(rtos::list_empty(q->waiting_to_send) && rtos::list_empty(q->waiting_to_receive));
    q->magic = 0;
    taskEXIT_CRITICAL();
}

BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
    Queue_t* q = checked(xQueue);
    taskENTER_CRITICAL();
    q->count = 0;
    q->read_index = 0;
    bool yield = false;
    if(xNewQueue == pdFALSE) {
        yield = rtos::wake_first(q->waiting_to_send);
    } else {
        rtos::list_init(q->waiting_to_send);
        rtos::list_init(q->waiting_to_receive);
    }
    rtos::yield_if(yield);
    taskEXIT_CRITICAL();
    return pdPASS;
}

/* ---- sending ---- */

BaseType_t xQueueGenericSend(
    QueueHandle_t xQueue, const void* const pvItemToQueue, TickType_t xTicksToWait, const BaseType_t xCopyPosition) {
    Queue_t* q = checked(xQueue);
    configASSERT(!(pvItemToQueue == nullptr && q->item_size != 0));
    configASSERT(!(xCopyPosition == queueOVERWRITE && q->length != 1));
    configASSERT(!(xTicksToWait != 0 && rtos::in_interrupt()));
    configASSERT(!(xTicksToWait != 0 && xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED));
    TimeOut_t timeout;
    bool waited = false;
    for(;;) {
        taskENTER_CRITICAL();
        if(is_mutex(q) && q->mutex_holder != pxCurrentTCB) {
            /* Only the holder may give a mutex back (also refuses a free one). */
            taskEXIT_CRITICAL();
            return pdFAIL;
        }
        if(can_send(q, xCopyPosition)) {
            bool yield = copy_in(q, pvItemToQueue, xCopyPosition);
            yield |= rtos::wake_first(q->waiting_to_receive);
            rtos::yield_if(yield);
            taskEXIT_CRITICAL();
            return pdPASS;
        }
        bool timed_out;
        if(xTicksToWait == 0) {
            timed_out = true;
        } else if(!waited) {
            vTaskInternalSetTimeOutState(&timeout);
            waited = true;
            timed_out = false;
        } else {
            timed_out = xTaskCheckForTimeOut(&timeout, &xTicksToWait) != pdFALSE;
        }
        if(timed_out) {
            taskEXIT_CRITICAL();
            return errQUEUE_FULL;
        }
        rtos::block_current(&q->waiting_to_send, xTicksToWait);
        taskEXIT_CRITICAL();
    }
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* const pvItemToQueue,
    BaseType_t* const pxHigherPriorityTaskWoken, const BaseType_t xCopyPosition) {
    Queue_t* q = checked(xQueue);
    configASSERT(!(pvItemToQueue == nullptr && q->item_size != 0));
    configASSERT(!(xCopyPosition == queueOVERWRITE && q->length != 1));
    /* Mutexes belong to tasks; an interrupt cannot hold or give one. */
    configASSERT(!is_mutex(q));
    BaseType_t result = errQUEUE_FULL;
    bool woken = false;
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    if(can_send(q, xCopyPosition)) {
        (void)copy_in(q, pvItemToQueue, xCopyPosition);
        woken = rtos::wake_first(q->waiting_to_receive);
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    if(woken && pxHigherPriorityTaskWoken != nullptr) {
        *pxHigherPriorityTaskWoken = pdTRUE;
    }
    return result;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* const pxHigherPriorityTaskWoken) {
    Queue_t* q = checked(xQueue);
    configASSERT(q->item_size == 0);
    return xQueueGenericSendFromISR(xQueue, nullptr, pxHigherPriorityTaskWoken, queueSEND_TO_BACK);
}

/* ---- receiving ---- */

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait) {
    Queue_t* q = checked(xQueue);
    configASSERT(q->item_size != 0);
    return receive(q, pvBuffer, xTicksToWait, true);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* const pvBuffer, TickType_t xTicksToWait) {
    Queue_t* q = checked(xQueue);
    configASSERT(q->item_size != 0);
    return receive(q, pvBuffer, xTicksToWait, false);
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
    Queue_t* q = checked(xQueue);
    configASSERT(q->item_size == 0);
    return receive(q, nullptr, xTicksToWait, true);
}

BaseType_t xQueueReceiveFromISR(
    QueueHandle_t xQueue, void* const pvBuffer, BaseType_t* const pxHigherPriorityTaskWoken) {
    Queue_t* q = checked(xQueue);
    configASSERT(!(pvBuffer == nullptr && q->item_size != 0));
    configASSERT(!is_mutex(q));
    BaseType_t result = pdFAIL;
    bool woken = false;
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    if(q->count > 0) {
        copy_out(q, pvBuffer, true);
        woken = rtos::wake_first(q->waiting_to_send);
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    if(woken && pxHigherPriorityTaskWoken != nullptr) {
        *pxHigherPriorityTaskWoken = pdTRUE;
    }
    return result;
}

BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* const pvBuffer) {
    Queue_t* q = checked(xQueue);
    configASSERT(pvBuffer != nullptr && q->item_size != 0);
    BaseType_t result = pdFAIL;
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    if(q->count > 0) {
        copy_out(q, pvBuffer, false);
        result = pdPASS;
    }
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return result;
}

/* ---- state ---- */

UBaseType_t uxQueueMessagesWaiting(const QueueHandle_t xQueue) {
    Queue_t* q = checked(xQueue);
    taskENTER_CRITICAL();
    UBaseType_t count = q->count;
    taskEXIT_CRITICAL();
    return count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(const QueueHandle_t xQueue) {
    return checked(xQueue)->count;
}

UBaseType_t uxQueueSpacesAvailable(const QueueHandle_t xQueue) {
    Queue_t* q = checked(xQueue);
    taskENTER_CRITICAL();
    UBaseType_t space = q->length - q->count;
    taskEXIT_CRITICAL();
    return space;
}

BaseType_t xQueueIsQueueEmptyFromISR(const QueueHandle_t xQueue) {
    return checked(xQueue)->count == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xQueueIsQueueFullFromISR(const QueueHandle_t xQueue) {
    Queue_t* q = checked(xQueue);
    return q->count == q->length ? pdTRUE : pdFALSE;
}

UBaseType_t uxQueueGetQueueLength(QueueHandle_t xQueue) {
    return checked(xQueue)->length;
}

UBaseType_t uxQueueGetQueueItemSize(QueueHandle_t xQueue) {
    return checked(xQueue)->item_size;
}

uint8_t ucQueueGetQueueType(QueueHandle_t xQueue) {
    return checked(xQueue)->type;
}

/* ---- mutexes ---- */

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
    Queue_t* q = checked(xMutex);
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    /* Held by the caller (main counts as a caller before the scheduler starts). */
    taskENTER_CRITICAL();
    const bool held_by_caller = q->count == 0 && q->mutex_holder == pxCurrentTCB;
    if(held_by_caller) {
        q->recursion++;
    }
    taskEXIT_CRITICAL();
    if(held_by_caller) {
        return pdPASS;
    }
    BaseType_t result = receive(q, nullptr, xTicksToWait, true);
    if(result == pdPASS) {
        q->recursion = 1;
    }
    return result;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
    Queue_t* q = checked(xMutex);
    configASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if(q->count != 0 || q->mutex_holder != pxCurrentTCB) {
        return pdFAIL;
    }
    configASSERT(q->recursion > 0);
    q->recursion--;
    if(q->recursion == 0) {
        return xQueueGenericSend(q, nullptr, 0, queueSEND_TO_BACK);
    }
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
    Queue_t* q = checked(xSemaphore);
    taskENTER_CRITICAL();
    TaskHandle_t holder = is_mutex(q) ? q->mutex_holder : nullptr;
    taskEXIT_CRITICAL();
    return holder;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) {
    Queue_t* q = checked(xSemaphore);
    return is_mutex(q) ? q->mutex_holder : nullptr;
}
