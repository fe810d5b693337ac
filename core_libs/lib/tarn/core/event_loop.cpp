#include <tarn/core/event_loop.h>

#include <FreeRTOS.h>
#include <task.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <tarn/core/kernel.h>
#include <tarn/core/kernel_i.h>
#include <tarn/core/log.h>
#include <tarn/core/event_loop_i.h>

#define TAG "TarnEventLoop"

namespace {

// Interrupt handlers read links and append to the waiting list, so every
// change of either happens with interrupts masked.
class CriticalSection {
public:
    CriticalSection() : info_(__tarn_critical_enter()) {}
    ~CriticalSection() { __tarn_critical_exit(info_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    __TarnCriticalInfo info_;
};

TarnEventLoopItem* item_alloc(TarnEventLoop* owner, const TarnEventLoopContract* contract, TarnEventLoopObject* object,
    TarnEventLoopEvent event) {
    TarnEventLoopItem* item = new TarnEventLoopItem{};
    item->owner = owner;
    item->contract = contract;
    item->object = object;
    item->event = event;
    return item;
}

void item_set_callback(TarnEventLoopItem* item, TarnEventLoopEventCallback callback, void* callback_context) {
    tarn_check(item->callback == nullptr);
    item->callback = callback;
    item->callback_context = callback_context;
}

void item_free(TarnEventLoopItem* item) {
    tarn_check(!TarnEventLoopWaitingList::is_linked(item));
    delete item;
}

// The item is being dispatched: the dispatcher frees it once the callback returns.
void item_free_later(TarnEventLoopItem* item) {
    tarn_check(!TarnEventLoopWaitingList::is_linked(item));
    item->owner = nullptr;
}

// Queues the item for dispatch (at most once) and wakes its loop.
void item_notify(TarnEventLoopItem* item) {
    tarn_assert(item);
    TarnEventLoop* owner;
    {
        CriticalSection critical;
        owner = item->owner;
        tarn_assert(owner);
        if(!TarnEventLoopWaitingList::is_linked(item)) {
            owner->waiting_list.push_back(item);
        }
    }
    tarn_event_loop_notify(owner, TarnEventLoopFlagEvent);
}

TarnEventLoopItem** link_slot(TarnEventLoopLink* link, TarnEventLoopEvent event) {
    switch(event & TarnEventLoopEventMask) {
    case TarnEventLoopEventIn:
        return &link->item_in;
    case TarnEventLoopEventOut:
        return &link->item_out;
    default:
        tarn_crash("Fatal Error");
    }
}

bool item_level(const TarnEventLoopItem* item) {
    return item->contract->get_level(
        item->object, static_cast<TarnEventLoopEvent>(item->event & TarnEventLoopEventMask));
}

TarnEventLoopItem* get_waiting_item(TarnEventLoop* instance) {
    CriticalSection critical;
    return instance->waiting_list.pop_front();
}

TarnEventLoopProcessStatus process_event(TarnEventLoop* instance, TarnEventLoopItem* item) {
    const bool edge = item->event & TarnEventLoopEventFlagEdge;
    // A level subscription whose level dropped before its turn has nothing to
    // report. It stays subscribed (also with the Once flag) until a real call.
    if(!edge && !item_level(item)) {
        return TarnEventLoopProcessStatusComplete;
    }

    TarnEventLoopProcessStatus status = TarnEventLoopProcessStatusComplete;
    instance->current_item = item;
    if(item->event & TarnEventLoopEventFlagOnce) {
        // The item is current, so it only becomes free-later and stays valid.
        tarn_event_loop_unsubscribe(instance, item->object);
    }
    item->callback(item->object, item->callback_context);
    // The callback may have unsubscribed and even freed the object: only ask
    // for its level while the subscription still stands.
    if(!edge && item->owner && item_level(item)) {
        status = TarnEventLoopProcessStatusIncomplete;
    }
    instance->current_item = nullptr;

    if(item->owner == nullptr) {
        status = TarnEventLoopProcessStatusFreeLater;
    }
    return status;
}

// One item per turn, so that timers, the tick and other objects get their
// share while an object stays ready.
void process_waiting_list(TarnEventLoop* instance) {
    TarnEventLoopItem* item = get_waiting_item(instance);
    if(!item) return;

    switch(process_event(instance, item)) {
    case TarnEventLoopProcessStatusComplete:
        break;
    case TarnEventLoopProcessStatusIncomplete:
        item_notify(item);
        break;
    case TarnEventLoopProcessStatusFreeLater:
        item_free(item);
        break;
    default:
        tarn_crash("Fatal Error");
    }

    bool more;
    {
        CriticalSection critical;
        more = !instance->waiting_list.empty();
    }
    if(more) {
        tarn_event_loop_notify(instance, TarnEventLoopFlagEvent);
    }
}

void process_pending_callbacks(TarnEventLoop* instance) {
    while(!instance->pending_queue.empty()) {
        // Copy before the call: the callback may queue more entries.
        const TarnEventLoopPendingQueueItem entry = instance->pending_queue.front();
        entry.callback(entry.context);
        instance->pending_queue.pop_front();
    }
}

void process_custom_events(TarnEventLoop* instance) {
    if(instance->custom.callback == nullptr) return;
    uint32_t events;
    {
        CriticalSection critical;
        events = instance->custom.events;
        instance->custom.events = 0;
    }
    // A flag may arrive after an earlier turn already took the bits.
    if(events) {
        instance->custom.callback(events, instance->custom.context);
    }
}

// Restores the wake-up bits for work that is already queued, so that a loop
// that is run again after a stop does not sleep on it.
void sync_flags(TarnEventLoop* instance) {
    uint32_t flags = 0;
    {
        CriticalSection critical;
        if(!instance->waiting_list.empty()) flags |= TarnEventLoopFlagEvent;
        if(instance->custom.events && instance->custom.callback) flags |= TarnEventLoopFlagCustom;
    }
    if(!instance->timer_queue.empty()) flags |= TarnEventLoopFlagTimer;
    if(!instance->pending_queue.empty()) flags |= TarnEventLoopFlagPending;
    if(flags) {
        tarn_event_loop_notify(instance, flags);
    }
}

uint32_t get_wait_time(const TarnEventLoop* instance) {
    const uint32_t timer_wait = tarn_event_loop_get_timer_wait_time(instance);
    const uint32_t tick_wait = tarn_event_loop_get_tick_wait_time(instance);
    return timer_wait < tick_wait ? timer_wait : tick_wait;
}

void restore_signal_callback() {
    TarnThread* thread = tarn_thread_get_current();
    if(thread && tarn_thread_get_signal_callback(thread) == tarn_event_loop_signal_callback) {
        tarn_thread_set_signal_callback(thread, nullptr, nullptr);
    }
}

} // namespace

void tarn_event_loop_check_owner(const TarnEventLoop* instance) {
    tarn_check(instance);
    tarn_check(instance->thread_id == tarn_thread_get_current_id());
}

void tarn_event_loop_notify(TarnEventLoop* instance, uint32_t flag) {
    TaskHandle_t task = static_cast<TaskHandle_t>(instance->thread_id);
    if(tarn_kernel_is_irq()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(task, TarnEventLoopNotificationIndex, flag, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(task, TarnEventLoopNotificationIndex, flag, eSetBits);
    }
}

TarnEventLoop* tarn_event_loop_alloc(void) {
    TarnEventLoop* instance = new TarnEventLoop{};
    instance->thread_id = tarn_thread_get_current_id();
    tarn_check(instance->thread_id);
    instance->state = TarnEventLoopStateStopped;
    // Bits left by an earlier loop of this thread must not wake this one.
    ulTaskNotifyValueClearIndexed(nullptr, TarnEventLoopNotificationIndex, 0xFFFFFFFF);
    xTaskNotifyStateClearIndexed(nullptr, TarnEventLoopNotificationIndex);
    return instance;
}

void tarn_event_loop_free(TarnEventLoop* instance) {
    tarn_event_loop_check_owner(instance);
    tarn_check(instance->state == TarnEventLoopStateStopped);

    tarn_event_loop_process_timer_queue(instance);
    tarn_check(instance->timer_list.empty());
    // Objects would keep pointing at the items of a freed loop.
    tarn_check(instance->tree.empty());
    {
        CriticalSection critical;
        tarn_check(instance->waiting_list.empty());
    }

    uint32_t flags = 0;
    if(xTaskNotifyWaitIndexed(TarnEventLoopNotificationIndex, 0, 0xFFFFFFFF, &flags, 0) == pdTRUE && flags) {
        TARN_LOG_D(TAG, "Some events were not processed: 0x%lx", (unsigned long)flags);
    }
    delete instance;
}

void tarn_event_loop_run(TarnEventLoop* instance) {
    tarn_event_loop_check_owner(instance);
    tarn_check(instance->state == TarnEventLoopStateStopped);

    TarnThread* thread = tarn_thread_get_current();
    if(thread && tarn_thread_get_signal_callback(thread) == nullptr) {
        tarn_thread_set_signal_callback(thread, tarn_event_loop_signal_callback, instance);
    }

    tarn_event_loop_init_tick(instance);
    instance->state = TarnEventLoopStateRunning;
    sync_flags(instance);

    while(true) {
        const uint32_t timeout = get_wait_time(instance);
        uint32_t flags = 0;
        if(xTaskNotifyWaitIndexed(TarnEventLoopNotificationIndex, 0, TarnEventLoopFlagAll, &flags, timeout) == pdTRUE) {
            if(flags & TarnEventLoopFlagStop) {
                instance->state = TarnEventLoopStateStopped;
                restore_signal_callback();
                return;
            }
            if(flags & TarnEventLoopFlagEvent) {
                process_waiting_list(instance);
            }
            if(flags & TarnEventLoopFlagTimer) {
                tarn_event_loop_process_timer_queue(instance);
            }
            if(flags & TarnEventLoopFlagPending) {
                process_pending_callbacks(instance);
            }
            if(flags & TarnEventLoopFlagCustom) {
                process_custom_events(instance);
            }
        }
        if(!tarn_event_loop_process_expired_timers(instance)) {
            tarn_event_loop_process_tick(instance);
        }
    }
}

void tarn_event_loop_stop(TarnEventLoop* instance) {
    tarn_check(instance);
    tarn_event_loop_notify(instance, TarnEventLoopFlagStop);
}

void tarn_event_loop_object_subscribe(TarnEventLoop* instance, TarnEventLoopObject* object,
    const TarnEventLoopContract* contract, TarnEventLoopEvent event, TarnEventLoopEventCallback callback,
    void* context) {
    tarn_event_loop_check_owner(instance);
    tarn_check(object);
    tarn_assert(contract);
    tarn_check(callback);

    // The map is the owner's alone; only the link and the waiting list are
    // shared with interrupt handlers. Allocating before the critical section
    // keeps heap work out of it.
    tarn_check(instance->tree.find(object) == instance->tree.end());
    TarnEventLoopItem* item = item_alloc(instance, contract, object, event);
    item_set_callback(item, callback, context);
    instance->tree.emplace(object, item);

    CriticalSection critical;
    TarnEventLoopItem** slot = link_slot(contract->get_link(object), event);
    tarn_check(*slot == nullptr);
    *slot = item;
    // Data that is already there must not wait for the next change.
    if(!(event & TarnEventLoopEventFlagEdge) && item_level(item)) {
        item_notify(item);
    }
}

void tarn_event_loop_subscribe_message_queue(TarnEventLoop* instance, TarnMessageQueue* message_queue,
    TarnEventLoopEvent event, TarnEventLoopEventCallback callback, void* context) {
    tarn_event_loop_object_subscribe(
        instance, message_queue, &tarn_message_queue_event_loop_contract, event, callback, context);
}

void tarn_event_loop_subscribe_semaphore(TarnEventLoop* instance, TarnSemaphore* semaphore, TarnEventLoopEvent event,
    TarnEventLoopEventCallback callback, void* context) {
    tarn_event_loop_object_subscribe(
        instance, semaphore, &tarn_semaphore_event_loop_contract, event, callback, context);
}

void tarn_event_loop_subscribe_stream_buffer(TarnEventLoop* instance, TarnStreamBuffer* stream_buffer,
    TarnEventLoopEvent event, TarnEventLoopEventCallback callback, void* context) {
    tarn_event_loop_object_subscribe(
        instance, stream_buffer, &tarn_stream_buffer_event_loop_contract, event, callback, context);
}

void tarn_event_loop_unsubscribe(TarnEventLoop* instance, TarnEventLoopObject* object) {
    tarn_event_loop_check_owner(instance);

    auto found = instance->tree.find(object);
    tarn_check(found != instance->tree.end());
    TarnEventLoopItem* item = found->second;
    tarn_check(item);
    tarn_check(item->owner == instance);

    bool free_now;
    {
        CriticalSection critical;
        TarnEventLoopItem** slot = link_slot(item->contract->get_link(object), item->event);
        tarn_check(*slot == item);
        *slot = nullptr;
        if(TarnEventLoopWaitingList::is_linked(item)) {
            instance->waiting_list.remove(item);
        }
        free_now = item != instance->current_item;
        if(!free_now) {
            item_free_later(item);
        }
    }
    instance->tree.erase(found);
    if(free_now) {
        item_free(item);
    }
}

void tarn_event_loop_set_custom_event_callback(
    TarnEventLoop* instance, TarnEventLoopCustomCallback callback, void* context) {
    tarn_event_loop_check_owner(instance);
    tarn_check(callback);
    bool accumulated;
    {
        CriticalSection critical;
        instance->custom.callback = callback;
        instance->custom.context = context;
        accumulated = instance->custom.events != 0;
    }
    if(accumulated) {
        tarn_event_loop_notify(instance, TarnEventLoopFlagCustom);
    }
}

void tarn_event_loop_set_custom_event(TarnEventLoop* instance, uint32_t events) {
    tarn_check(instance);
    {
        CriticalSection critical;
        instance->custom.events |= events;
    }
    tarn_event_loop_notify(instance, TarnEventLoopFlagCustom);
}

void tarn_event_loop_pend_callback(TarnEventLoop* instance, TarnEventLoopPendingCallback callback, void* context) {
    tarn_event_loop_check_owner(instance);
    tarn_check(callback);
    instance->pending_queue.push_back({callback, context});
    tarn_event_loop_notify(instance, TarnEventLoopFlagPending);
}

void tarn_event_loop_link_notify(TarnEventLoopLink* link, TarnEventLoopEvent event) {
    tarn_assert(link);
    CriticalSection critical;
    TarnEventLoopItem* item = *link_slot(link, event);
    if(item) {
        item_notify(item);
    }
}

bool tarn_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    tarn_assert(context);
    if(signal == TarnSignalExit) {
        tarn_event_loop_stop(static_cast<TarnEventLoop*>(context));
        return true;
    }
    return false;
}
