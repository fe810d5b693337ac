/*
 * Holds one loop's periodic tick. The setter stores the callback, the interval and a base time.
 * The loop asks how long it may sleep before the next call. Each processing pass makes at most one
 * call and moves the base forward by exactly one interval.
 */
#include <tarn/core/event_loop_tick.h>

#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn/core/event_loop_i.h>

void tarn_event_loop_tick_set(
    TarnEventLoop* instance, uint32_t interval, TarnEventLoopTickCallback callback, void* context) {
    tarn_event_loop_check_owner(instance);
    tarn_check(callback == nullptr || interval != 0);
    instance->tick.interval = interval;
    instance->tick.callback = callback;
    instance->tick.callback_context = context;
    instance->tick.prev_time = tarn_get_tick();
}

void tarn_event_loop_init_tick(TarnEventLoop* instance) {
    if(instance->tick.callback) {
        instance->tick.prev_time = tarn_get_tick();
    }
}

uint32_t tarn_event_loop_get_tick_wait_time(const TarnEventLoop* instance) {
    if(!instance->tick.callback) return TarnWaitForever;
    const uint32_t elapsed = tarn_get_tick() - instance->tick.prev_time;
    // Unsigned subtraction stays correct when the tick count wraps. With interval 8 and 3 ticks
    // elapsed this returns 5; once 8 or more have passed it returns 0.
    return elapsed < instance->tick.interval ? instance->tick.interval - elapsed : 0;
}

void tarn_event_loop_process_tick(TarnEventLoop* instance) {
    if(!instance->tick.callback) return;
    if(tarn_get_tick() - instance->tick.prev_time >= instance->tick.interval) {
        // One interval per turn: a loop that fell behind catches up turn by turn.
        instance->tick.prev_time += instance->tick.interval;
        instance->tick.callback(instance->tick.callback_context);
    }
}
