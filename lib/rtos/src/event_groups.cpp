/*
 * Event groups. Setting bits walks every waiting task (in the order they
 * started waiting), wakes those whose condition now holds, hands each the
 * bits as they stood, and then clears the bits that woken tasks asked to
 * clear. Interrupt handlers must not walk an unbounded list, so their set and
 * clear are queued to the timer task and run there in order.
 */
#include <string.h>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <timers.h>

#include "kernel_private.h"

using rtos::List;

struct EventGroupDef_t {
    EventBits_t bits;
    List waiting;
    uint8_t magic;
    uint8_t reserved[3];
};
typedef EventGroupDef_t EventGroup_t;

namespace {

constexpr uint8_t kEventGroupMagic = 0xe9;
constexpr uint32_t kUsableBits = ~eventEVENT_BITS_CONTROL_BYTES;
/* A waiter's request in its TCB: the bits in the low 24, options above. */
constexpr uint32_t kClearOnExit = 0x01000000U;
constexpr uint32_t kWaitForAll = 0x04000000U;

EventGroup_t* checked(EventGroupHandle_t handle) {
    configASSERT(handle != nullptr);
    configASSERT(handle->magic == kEventGroupMagic);
    return handle;
}

bool satisfied(EventBits_t current, EventBits_t wanted, bool all) {
    return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

/* Sets bits and wakes the waiters they satisfy; returns whether one outranks the caller. */
bool set_bits_locked(EventGroup_t* group, EventBits_t bits) {
    group->bits |= bits;
    EventBits_t to_clear = 0;
    bool yield = false;
    rtos::ListItem* item = group->waiting.head;
    while(item != nullptr) {
        rtos::ListItem* next = item->next;
        TCB_t* task = static_cast<TCB_t*>(item->owner);
        const uint32_t request = task->ulEventBits;
        const EventBits_t wanted = request & kUsableBits;
        if(satisfied(group->bits, wanted, (request & kWaitForAll) != 0)) {
            if((request & kClearOnExit) != 0) {
                to_clear |= wanted;
            }
            task->ulEventBits = group->bits;
            task->ucFlags |= rtos::kFlagWokenByEvent;
            yield |= rtos::wake_task(task);
        }
        item = next;
    }
    group->bits &= ~to_clear;
    return yield;
}

/* Blocks the caller on the group; returns the bits that woke it, or the
 * bits at the time-out (cleared as requested if they happen to satisfy it). */
EventBits_t wait_locked_then_finish(EventGroup_t* group, EventBits_t wanted, bool clear, bool all, TickType_t ticks) {
    TCB_t* me = pxCurrentTCB;
    me->ulEventBits = wanted | (clear ? kClearOnExit : 0) | (all ? kWaitForAll : 0);
    me->ucFlags &= ~rtos::kFlagWokenByEvent;
    rtos::block_current(&group->waiting, ticks, true);
    taskEXIT_CRITICAL();

    taskENTER_CRITICAL();
    EventBits_t result;
    if((me->ucFlags & rtos::kFlagWokenByEvent) != 0) {
        result = me->ulEventBits;
        me->ucFlags &= ~rtos::kFlagWokenByEvent;
    } else {
        result = group->bits;
        if(satisfied(result, wanted, all) && clear) {
            group->bits &= ~wanted;
        }
    }
    taskEXIT_CRITICAL();
    return result & kUsableBits;
}

} // namespace

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    static_assert(sizeof(EventGroup_t) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t must hold a group");
    static_assert(alignof(EventGroup_t) <= alignof(StaticEventGroup_t), "StaticEventGroup_t alignment");
    configASSERT(pxEventGroupBuffer != nullptr);
    EventGroup_t* group = reinterpret_cast<EventGroup_t*>(pxEventGroupBuffer);
    memset(group, 0, sizeof(*group));
    rtos::list_init(group->waiting);
    group->magic = kEventGroupMagic;
    return group;
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    EventGroup_t* group = checked(xEventGroup);
    taskENTER_CRITICAL();
    /* As the stock kernel does, waiters are released with whatever bits are set. */
    while(!rtos::list_empty(group->waiting)) {
        TCB_t* task = static_cast<TCB_t*>(group->waiting.head->owner);
        task->ulEventBits = group->bits;
        task->ucFlags |= rtos::kFlagWokenByEvent;
        (void)rtos::wake_task(task);
    }
    group->magic = 0;
    portYIELD_WITHIN_API();
    taskEXIT_CRITICAL();
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
    const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits, TickType_t xTicksToWait) {
    EventGroup_t* group = checked(xEventGroup);
    configASSERT((uxBitsToWaitFor & eventEVENT_BITS_CONTROL_BYTES) == 0);
    configASSERT(uxBitsToWaitFor != 0);
    configASSERT(!(xTicksToWait != 0 && rtos::in_interrupt()));
    configASSERT(!(xTicksToWait != 0 && xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED));
    const bool clear = xClearOnExit != pdFALSE;
    const bool all = xWaitForAllBits != pdFALSE;

    taskENTER_CRITICAL();
    const EventBits_t current = group->bits;
    if(satisfied(current, uxBitsToWaitFor, all) || xTicksToWait == 0) {
        if(satisfied(current, uxBitsToWaitFor, all) && clear) {
            group->bits &= ~uxBitsToWaitFor;
        }
        taskEXIT_CRITICAL();
        return current;
    }
    return wait_locked_then_finish(group, uxBitsToWaitFor, clear, all, xTicksToWait);
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    EventGroup_t* group = checked(xEventGroup);
    configASSERT((uxBitsToClear & eventEVENT_BITS_CONTROL_BYTES) == 0);
    taskENTER_CRITICAL();
    const EventBits_t before = group->bits;
    group->bits &= ~uxBitsToClear;
    taskEXIT_CRITICAL();
    return before;
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    EventGroup_t* group = checked(xEventGroup);
    configASSERT((uxBitsToSet & eventEVENT_BITS_CONTROL_BYTES) == 0);
    taskENTER_CRITICAL();
    bool yield = set_bits_locked(group, uxBitsToSet);
    const EventBits_t result = group->bits;
    rtos::yield_if(yield);
    taskEXIT_CRITICAL();
    return result;
}

EventBits_t xEventGroupSync(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
    const EventBits_t uxBitsToWaitFor, TickType_t xTicksToWait) {
    EventGroup_t* group = checked(xEventGroup);
    configASSERT((uxBitsToWaitFor & eventEVENT_BITS_CONTROL_BYTES) == 0);
    configASSERT((uxBitsToSet & eventEVENT_BITS_CONTROL_BYTES) == 0);
    configASSERT(uxBitsToWaitFor != 0);
    configASSERT(!(xTicksToWait != 0 && rtos::in_interrupt()));
    taskENTER_CRITICAL();
    const EventBits_t original = group->bits;
    bool yield = set_bits_locked(group, uxBitsToSet);
    if(((original | uxBitsToSet) & uxBitsToWaitFor) == uxBitsToWaitFor) {
        /* Every party has arrived: this task completes the rendezvous. */
        const EventBits_t result = original | uxBitsToSet;
        group->bits &= ~uxBitsToWaitFor;
        rtos::yield_if(yield);
        taskEXIT_CRITICAL();
        return result;
    }
    if(xTicksToWait == 0) {
        const EventBits_t result = group->bits;
        rtos::yield_if(yield);
        taskEXIT_CRITICAL();
        return result;
    }
    return wait_locked_then_finish(group, uxBitsToWaitFor, true, true, xTicksToWait);
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    EventGroup_t* group = checked(xEventGroup);
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    const EventBits_t bits = group->bits;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return bits;
}

void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet) {
    (void)xEventGroupSetBits(static_cast<EventGroupHandle_t>(pvEventGroup), (EventBits_t)ulBitsToSet);
}

void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear) {
    (void)xEventGroupClearBits(static_cast<EventGroupHandle_t>(pvEventGroup), (EventBits_t)ulBitsToClear);
}

BaseType_t xEventGroupSetBitsFromISR(
    EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet, BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT((uxBitsToSet & eventEVENT_BITS_CONTROL_BYTES) == 0);
    return xTimerPendFunctionCallFromISR(
        vEventGroupSetBitsCallback, checked(xEventGroup), (uint32_t)uxBitsToSet, pxHigherPriorityTaskWoken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    configASSERT((uxBitsToClear & eventEVENT_BITS_CONTROL_BYTES) == 0);
    return xTimerPendFunctionCallFromISR(
        vEventGroupClearBitsCallback, checked(xEventGroup), (uint32_t)uxBitsToClear, nullptr);
}
