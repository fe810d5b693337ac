/*
 * The kernel and the core runtime, the same bodies on the simulator and on the
 * chip: preemption, the 1 ms tick, time-outs, objects given from a device
 * interrupt (dispatched through the interrupt table), priority inheritance, event
 * flags, kernel timers, thread life cycle and the event loop with its timers.
 */
#include "core_cases.h"

#include <FreeRTOS.h>
#include <task.h>

#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_interrupt.h>

namespace {

/* The device interrupt the cases raise: USART1's, dispatched by the table. */
constexpr TarnHalInterruptId kTestInterrupt = TarnHalInterruptIdUsart1;

volatile uint32_t order[8];
volatile uint32_t order_count;

void note(uint32_t what) {
    order[order_count] = what;
    order_count = order_count + 1;
}

void reset_order() {
    order_count = 0;
}

/* The tick count just after a tick: the measured span starts at a tick boundary. */
uint32_t tick_boundary() {
    tarn_delay_tick(1);
    return tarn_get_tick();
}

void raise_interrupt(TarnHalInterruptISR isr, void* context) {
    core_case_raise_interrupt(kTestInterrupt, isr, context);
}

} // namespace

static void HigherPriorityPreemptsAtOnceLowerWaitsForBlock() {
    reset_order();
    TarnThread* high = core_case_start_thread(
        "High", TarnThreadPriorityHigh,
        [](void*) -> int32_t {
            note(1);
            return 0;
        },
        nullptr);
    note(2);
    TarnThread* low = core_case_start_thread(
        "Low", TarnThreadPriorityLow,
        [](void*) -> int32_t {
            note(3);
            return 0;
        },
        nullptr);
    note(4);
    tarn_delay_ms(1);
    note(5);
    core_case_finish(high);
    core_case_finish(low);
    CORE_CHECK_EQ(order_count, 5);
    CORE_CHECK_EQ(order[0], 1);
    CORE_CHECK_EQ(order[1], 2);
    CORE_CHECK_EQ(order[2], 4);
    CORE_CHECK_EQ(order[3], 3);
    CORE_CHECK_EQ(order[4], 5);
}

static void DelaysCountWholeTicksOfOneMillisecond() {
    uint32_t start = tick_boundary();
    tarn_delay_ms(10);
    CORE_CHECK_EQ(tarn_get_tick() - start, 11); // at least 10 whole milliseconds
    start = tick_boundary();
    tarn_delay_tick(3);
    CORE_CHECK_EQ(tarn_get_tick() - start, 3);
    // A busy wait on the tick counter sees the same clock as the tick.
    start = tick_boundary();
    tarn_delay_us(5000);
    uint32_t elapsed = tarn_get_tick() - start;
    CORE_CHECK(elapsed >= 4 && elapsed <= 6);
}

static void TimeoutsEndAfterTheirTicks() {
    TarnMessageQueue* queue = tarn_message_queue_alloc(2, sizeof(uint32_t));
    uint32_t message = 0;
    uint32_t start = tick_boundary();
    CORE_CHECK_EQ(tarn_message_queue_get(queue, &message, 5), TarnStatusErrorTimeout);
    CORE_CHECK_EQ(tarn_get_tick() - start, 5);
    CORE_CHECK_EQ(tarn_message_queue_get(queue, &message, 0), TarnStatusErrorResource);
    TarnSemaphore* semaphore = tarn_semaphore_alloc(1, 0);
    start = tick_boundary();
    CORE_CHECK_EQ(tarn_semaphore_acquire(semaphore, 7), TarnStatusErrorTimeout);
    CORE_CHECK_EQ(tarn_get_tick() - start, 7);
    tarn_semaphore_free(semaphore);
    tarn_message_queue_free(queue);
}

namespace {

struct InterruptPut {
    TarnMessageQueue* queue;
    TarnStatus with_timeout;
    TarnStatus without_timeout;
};

struct Raiser {
    TarnHalInterruptISR isr;
    void* context;
};

int32_t raise_later(void* context) {
    Raiser* raiser = static_cast<Raiser*>(context);
    note(1);
    raise_interrupt(raiser->isr, raiser->context);
    note(3); // after the woken runner has run
    return 0;
}

} // namespace

static void QueueFilledFromAnInterruptWakesTheWaiter() {
    static InterruptPut put;
    put.queue = tarn_message_queue_alloc(1, sizeof(uint32_t));
    put.with_timeout = TarnStatusOk;
    put.without_timeout = TarnStatusOk;
    Raiser raiser = {[](void* context) {
                         InterruptPut* p = static_cast<InterruptPut*>(context);
                         uint32_t value = 0xC0FFEE;
                         p->with_timeout = tarn_message_queue_put(p->queue, &value, 5);
                         p->without_timeout = tarn_message_queue_put(p->queue, &value, 0);
                     },
        &put};
    reset_order();
    // The raiser runs below this thread: only while it waits in the queue.
    TarnThread* thread = core_case_start_thread("Raiser", TarnThreadPriorityLow, raise_later, &raiser);
    uint32_t message = 0;
    CORE_CHECK_EQ(tarn_message_queue_get(put.queue, &message, 100), TarnStatusOk);
    note(2);
    core_case_finish(thread);
    CORE_CHECK_EQ(message, 0xC0FFEE);
    CORE_CHECK_EQ(put.with_timeout, TarnStatusErrorParameter);
    CORE_CHECK_EQ(put.without_timeout, TarnStatusOk);
    // Woken from the interrupt, this thread ran before the raiser went on.
    CORE_CHECK_EQ(order_count, 3);
    CORE_CHECK_EQ(order[1], 2);
    CORE_CHECK_EQ(order[2], 3);
    tarn_message_queue_free(put.queue);
}

static void SemaphoreReleasedFromAnInterruptWakesTheWaiter() {
    static TarnSemaphore* semaphore;
    static TarnStatus acquire_in_interrupt;
    semaphore = tarn_semaphore_alloc(1, 0);
    Raiser raiser = {[](void*) {
                         acquire_in_interrupt = tarn_semaphore_acquire(semaphore, 1);
                         tarn_semaphore_release(semaphore);
                     },
        nullptr};
    reset_order();
    TarnThread* thread = core_case_start_thread("Raiser", TarnThreadPriorityLow, raise_later, &raiser);
    CORE_CHECK_EQ(tarn_semaphore_acquire(semaphore, 100), TarnStatusOk);
    note(2);
    core_case_finish(thread);
    CORE_CHECK_EQ(acquire_in_interrupt, TarnStatusErrorParameter);
    CORE_CHECK_EQ(order_count, 3);
    CORE_CHECK_EQ(order[1], 2);
    tarn_semaphore_free(semaphore);
}

static void MutexHolderInheritsTheWaitersPriority() {
    static TarnMutex* mutex;
    static TarnSemaphore* go;
    mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
    go = tarn_semaphore_alloc(1, 0);
    reset_order();
    TarnThread* low = core_case_start_thread(
        "Holder", TarnThreadPriorityLowest,
        [](void*) -> int32_t {
            tarn_mutex_acquire(mutex, TarnWaitForever);
            tarn_semaphore_acquire(go, TarnWaitForever);
            note(1);
            tarn_mutex_release(mutex);
            note(3);
            return 0;
        },
        nullptr);
    tarn_delay_ms(1); // the holder takes the mutex and waits for the go
    TarnThread* high = core_case_start_thread(
        "Waiter", TarnThreadPriorityHighest,
        [](void*) -> int32_t {
            tarn_mutex_acquire(mutex, TarnWaitForever);
            note(2);
            tarn_mutex_release(mutex);
            return 0;
        },
        nullptr);
    // The waiter blocked at once; the holder now runs at its priority.
    CORE_CHECK_EQ(uxTaskPriorityGet((TaskHandle_t)low), TarnThreadPriorityHighest);
    CORE_CHECK(tarn_mutex_get_owner(mutex) == (TarnThreadId)low);
    tarn_semaphore_release(go); // the raised holder preempts this thread
    // The release handed the mutex over at once, the holder fell back below this
    // thread, the waiter ran to its end.
    CORE_CHECK_EQ(order_count, 2);
    CORE_CHECK_EQ(order[0], 1);
    CORE_CHECK_EQ(order[1], 2);
    CORE_CHECK_EQ(uxTaskPriorityGet((TaskHandle_t)low), TarnThreadPriorityLowest);
    core_case_finish(high);
    core_case_finish(low);
    CORE_CHECK_EQ(order_count, 3);
    tarn_semaphore_free(go);
    tarn_mutex_free(mutex);
}

static void EventFlagsSetFromAnInterruptReachTheWaiter() {
    static TarnEventFlag* flag;
    flag = tarn_event_flag_alloc();
    Raiser raiser = {[](void*) { tarn_event_flag_set(flag, 0x5); }, nullptr};
    reset_order();
    TarnThread* thread = core_case_start_thread("Raiser", TarnThreadPriorityLow, raise_later, &raiser);
    // All of 0x5: deferred through the timer task, then the waiter wakes.
    CORE_CHECK_EQ(tarn_event_flag_wait(flag, 0x5, TarnFlagWaitAll, 100), 0x5);
    core_case_finish(thread);
    CORE_CHECK_EQ(tarn_event_flag_get(flag), 0);
    tarn_event_flag_set(flag, 0x2);
    CORE_CHECK_EQ(tarn_event_flag_wait(flag, 0x3, TarnFlagWaitAny | TarnFlagNoClear, 0), 0x2);
    CORE_CHECK_EQ(tarn_event_flag_wait(flag, 0x3, TarnFlagWaitAll, 3), TarnFlagErrorTimeout);
    tarn_event_flag_clear(flag, 0x2);
    tarn_event_flag_free(flag);
}

static void KernelTimersCallBackOnTheirPeriod() {
    static volatile uint32_t periodic_calls;
    static volatile uint32_t once_calls;
    periodic_calls = 0;
    once_calls = 0;
    TarnTimer* periodic =
        tarn_timer_alloc([](void*) { periodic_calls = periodic_calls + 1; }, TarnTimerTypePeriodic, nullptr);
    TarnTimer* once = tarn_timer_alloc([](void*) { once_calls = once_calls + 1; }, TarnTimerTypeOnce, nullptr);
    tick_boundary();
    CORE_CHECK_EQ(tarn_timer_start(periodic, 10), TarnStatusOk);
    CORE_CHECK_EQ(tarn_timer_start(once, 25), TarnStatusOk);
    tarn_delay_tick(55);
    CORE_CHECK_EQ(tarn_timer_stop(periodic), TarnStatusOk);
    CORE_CHECK_EQ(periodic_calls, 5);
    CORE_CHECK_EQ(once_calls, 1);
    tarn_timer_free(periodic);
    tarn_timer_free(once);
}

static void ThreadsStartExitAreReapedAndRestart() {
    static volatile uint32_t runs;
    runs = 0;
    TarnThread* thread = tarn_thread_alloc_ex(
        "Worker", 1024,
        [](void*) -> int32_t {
            runs = runs + 1;
            return 40 + (int32_t)runs;
        },
        nullptr);
    for(uint32_t run = 1; run <= 2; run++) {
        tarn_thread_start(thread);
        CORE_CHECK(tarn_thread_join(thread));
        CORE_CHECK_EQ(tarn_thread_get_state(thread), TarnThreadStateStopped);
        CORE_CHECK_EQ(tarn_thread_get_return_code(thread), 40 + run);
    }
    CORE_CHECK_EQ(runs, 2);
    tarn_thread_free(thread);
}

namespace {

struct LoopRun {
    TarnEventLoop* loop;
    TarnMessageQueue* queue;
    uint32_t ticks_seen;
    uint32_t messages;
    uint32_t stopped_at;
};

void on_message(TarnEventLoopObject* object, void* context) {
    (void)object;
    LoopRun* run = static_cast<LoopRun*>(context);
    uint32_t value = 0;
    while(tarn_message_queue_get(run->queue, &value, 0) == TarnStatusOk) run->messages += value;
}

int32_t loop_thread(void* context) {
    LoopRun* run = static_cast<LoopRun*>(context);
    run->loop = tarn_event_loop_alloc();
    tarn_event_loop_subscribe_message_queue(run->loop, run->queue, TarnEventLoopEventIn, on_message, run);
    TarnEventLoopTimer* periodic = tarn_event_loop_timer_alloc(
        run->loop, [](void* c) { static_cast<LoopRun*>(c)->ticks_seen++; }, TarnEventLoopTimerTypePeriodic, run);
    TarnEventLoopTimer* end = tarn_event_loop_timer_alloc(
        run->loop,
        [](void* c) {
            LoopRun* r = static_cast<LoopRun*>(c);
            r->stopped_at = tarn_get_tick();
            tarn_event_loop_stop(r->loop);
        },
        TarnEventLoopTimerTypeOnce, run);
    tarn_event_loop_timer_start(periodic, 10);
    tarn_event_loop_timer_start(end, 35);
    tarn_event_loop_run(run->loop);
    tarn_event_loop_timer_free(end);
    tarn_event_loop_timer_free(periodic);
    tarn_event_loop_unsubscribe(run->loop, run->queue);
    tarn_event_loop_free(run->loop);
    return 0;
}

} // namespace

static void EventLoopRunsItsTimersAndSubscriptions() {
    static LoopRun run;
    run = LoopRun{};
    run.queue = tarn_message_queue_alloc(4, sizeof(uint32_t));
    uint32_t start = tick_boundary();
    TarnThread* thread = core_case_start_thread("Loop", TarnThreadPriorityHigh, loop_thread, &run);
    for(uint32_t value = 1; value <= 3; value++) {
        tarn_delay_ms(2);
        CORE_CHECK_EQ(tarn_message_queue_put(run.queue, &value, 0), TarnStatusOk);
    }
    core_case_finish(thread);
    CORE_CHECK_EQ(run.messages, 6);
    CORE_CHECK_EQ(run.ticks_seen, 3);
    CORE_CHECK(run.stopped_at - start >= 35 && run.stopped_at - start <= 36);
    tarn_message_queue_free(run.queue);
}

const CoreCase core_cases[] = {
    {"HigherPriorityPreemptsAtOnceLowerWaitsForBlock", HigherPriorityPreemptsAtOnceLowerWaitsForBlock},
    {"DelaysCountWholeTicksOfOneMillisecond", DelaysCountWholeTicksOfOneMillisecond},
    {"TimeoutsEndAfterTheirTicks", TimeoutsEndAfterTheirTicks},
    {"QueueFilledFromAnInterruptWakesTheWaiter", QueueFilledFromAnInterruptWakesTheWaiter},
    {"SemaphoreReleasedFromAnInterruptWakesTheWaiter", SemaphoreReleasedFromAnInterruptWakesTheWaiter},
    {"MutexHolderInheritsTheWaitersPriority", MutexHolderInheritsTheWaitersPriority},
    {"EventFlagsSetFromAnInterruptReachTheWaiter", EventFlagsSetFromAnInterruptReachTheWaiter},
    {"KernelTimersCallBackOnTheirPeriod", KernelTimersCallBackOnTheirPeriod},
    {"ThreadsStartExitAreReapedAndRestart", ThreadsStartExitAreReapedAndRestart},
    {"EventLoopRunsItsTimersAndSubscriptions", EventLoopRunsItsTimersAndSubscriptions},
};
const size_t core_cases_count = sizeof(core_cases) / sizeof(core_cases[0]);

TarnThread* core_case_start_thread(
    const char* name, TarnThreadPriority priority, TarnThreadCallback body, void* context) {
    TarnThread* thread = tarn_thread_alloc_ex(name, 2048, body, context);
    tarn_thread_set_priority(thread, priority);
    tarn_thread_start(thread);
    return thread;
}

void core_case_finish(TarnThread* thread) {
    tarn_thread_join(thread);
    tarn_thread_free(thread);
}

uint32_t core_case_device_interrupt(TarnHalInterruptId id) {
    switch(id) {
    case TarnHalInterruptIdUsart1:
        return 61;
    case TarnHalInterruptIdUsart2:
        return 62;
    default:
        return 0xFFFFFFFFU;
    }
}
