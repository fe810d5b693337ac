/*
 * Runs per-loop timers by deferring every change. The API functions store a request on the timer,
 * put the timer at the back of the loop's timer_queue and signal the loop with the timer flag.
 * process_timer_queue applies the requests in queue order, takes active timers out of timer_list
 * and reinserts started ones by remaining time, and deletes freed ones. process_expired_timers
 * fires at most the front timer per call and reports whether it did.
 */
#include <tarn/core/event_loop_timer.h>

#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn/core/event_loop_i.h>

namespace {

// Differences are taken modulo 2^32, so a wrapping tick count is harmless.
uint32_t remaining_time(const TarnEventLoopTimer* timer, uint32_t now) {
    // Example: start 4294967290 and now 6 give elapsed 12.
    const uint32_t elapsed = now - timer->start_time;
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

void check_timer_owner(const TarnEventLoopTimer* timer) {
    tarn_check(timer);
    tarn_event_loop_check_owner(timer->owner);
}

void enqueue_request(TarnEventLoopTimer* timer, TarnEventLoopTimerRequest request) {
    check_timer_owner(timer);
    TarnEventLoop* owner = timer->owner;
    // A timer that is already queued is taken out first, so it sits in the queue once and only its
    // latest request is applied, from the back of the queue.
    if(timer->request != TarnEventLoopTimerRequestNone) {
        // Nothing may follow a free: the memory goes when it is applied.
        tarn_check(timer->request != TarnEventLoopTimerRequestFree);
        owner->timer_queue.remove(timer);
    }
    timer->request = request;
    owner->timer_queue.push_back(timer);
    tarn_event_loop_notify(owner, TarnEventLoopFlagTimer);
}

// Keeps `timer_list` ordered by remaining time; equal times keep start order.
void schedule_timer(TarnEventLoop* instance, TarnEventLoopTimer* timer, uint32_t now) {
    const uint32_t remaining = remaining_time(timer, now);
    // The scan runs from the back and stops at the first timer that is not later than this one, so
    // the new timer goes after any with equal remaining time. Two 5-tick timers therefore fire in
    // start order.
    TarnEventLoopTimer* position = instance->timer_list.back();
    while(position && remaining_time(position, now) > remaining) {
        position = instance->timer_list.prev(position);
    }
    instance->timer_list.insert_after(position, timer);
}

} // namespace

TarnEventLoopTimer* tarn_event_loop_timer_alloc(
    TarnEventLoop* instance, TarnEventLoopTimerCallback callback, TarnEventLoopTimerType type, void* context) {
    tarn_event_loop_check_owner(instance);
    tarn_check(callback);
    tarn_check(type <= TarnEventLoopTimerTypePeriodic);

    TarnEventLoopTimer* timer = new TarnEventLoopTimer{};
    timer->owner = instance;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == TarnEventLoopTimerTypePeriodic;
    return timer;
}

void tarn_event_loop_timer_free(TarnEventLoopTimer* timer) {
    enqueue_request(timer, TarnEventLoopTimerRequestFree);
}

void tarn_event_loop_timer_start(TarnEventLoopTimer* timer, uint32_t interval) {
    check_timer_owner(timer);
    tarn_check(timer->request != TarnEventLoopTimerRequestFree);
    // Kept apart from interval so that the applied interval, which get_interval reports, changes
    // only when the loop applies the start.
    timer->next_interval = interval;
    enqueue_request(timer, TarnEventLoopTimerRequestStart);
}

void tarn_event_loop_timer_restart(TarnEventLoopTimer* timer) {
    check_timer_owner(timer);
    tarn_check(timer->request != TarnEventLoopTimerRequestFree);
    // Copies the applied interval, not the next_interval of a start that is still queued.
    timer->next_interval = timer->interval;
    enqueue_request(timer, TarnEventLoopTimerRequestStart);
}

void tarn_event_loop_timer_stop(TarnEventLoopTimer* timer) {
    enqueue_request(timer, TarnEventLoopTimerRequestStop);
}

uint32_t tarn_event_loop_timer_get_remaining_time(const TarnEventLoopTimer* timer) {
    check_timer_owner(timer);
    return remaining_time(timer, tarn_get_tick());
}

uint32_t tarn_event_loop_timer_get_interval(const TarnEventLoopTimer* timer) {
    check_timer_owner(timer);
    return timer->interval;
}

bool tarn_event_loop_timer_is_running(const TarnEventLoopTimer* timer) {
    check_timer_owner(timer);
    return timer->active;
}

uint32_t tarn_event_loop_get_timer_wait_time(const TarnEventLoop* instance) {
    const TarnEventLoopTimer* head = const_cast<TarnEventLoop*>(instance)->timer_list.front();
    // The list is sorted, so the front is the soonest; with no timers the loop may wait forever.
    return head ? remaining_time(head, tarn_get_tick()) : (uint32_t)TarnWaitForever;
}

void tarn_event_loop_process_timer_queue(TarnEventLoop* instance) {
    while(TarnEventLoopTimer* timer = instance->timer_queue.pop_front()) {
        // Only active timers are in timer_list. Unlinking first lets a start reinsert the timer at
        // its new place and keeps stopped or freed timers out of the list.
        if(timer->active) {
            instance->timer_list.remove(timer);
        }
        switch(timer->request) {
        case TarnEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            // The period counts from when the loop applies the request, not from when it was made.
            timer->start_time = tarn_get_tick();
            timer->request = TarnEventLoopTimerRequestNone;
            schedule_timer(instance, timer, timer->start_time);
            break;
        case TarnEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = TarnEventLoopTimerRequestNone;
            break;
        case TarnEventLoopTimerRequestFree:
            delete timer;
            break;
        default:
            tarn_crash("Fatal Error");
        }
    }
}

bool tarn_event_loop_process_expired_timers(TarnEventLoop* instance) {
    TarnEventLoopTimer* timer = instance->timer_list.front();
    const uint32_t now = tarn_get_tick();
    // The list is sorted, so if the front has not expired, none has. A front with a pending free
    // is not fired.
    if(!timer || now - timer->start_time < timer->interval || timer->request == TarnEventLoopTimerRequestFree) {
        return false;
    }

    instance->timer_list.remove(timer);
    if(timer->periodic) {
        // Skip the periods that were missed instead of replaying them.
        if(timer->interval) {
            // Example: interval 100, start 0 and now 350 give 3 whole periods, so start becomes
            // 300 and the next expiry is 400.
            timer->start_time += ((now - timer->start_time) / timer->interval) * timer->interval;
        } else {
            // An interval of 0 cannot be divided by, so the next period counts from now.
            timer->start_time = now;
        }
        // Rescheduling happens before the callback, so a restart, stop or free that the callback
        // queues is applied later on top of this state.
        schedule_timer(instance, timer, now);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}
