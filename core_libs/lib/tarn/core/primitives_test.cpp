// Kernel glue and the synchronisation objects, from threads and from simulated
// interrupts, on a booted simulated system.
#include <tarn/tarn.h>

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr unsigned kInterrupt = sim::kFirstDeviceException + 63; // USART3

/** Run `handler` once as a device interrupt, now, and return when it has run. */
void in_interrupt(std::function<void()> handler) {
    {
        sim::HostAllocScope host;
        sim::irq_set_handler(kInterrupt, std::move(handler));
        sim::irq_set_priority(kInterrupt, 10);
        sim::irq_enable(kInterrupt);
    }
    sim::irq_set_pending(kInterrupt);
    // Delivered at the next scheduling point, at the latest when this thread blocks.
    tarn_delay_tick(1);
}

/** Raise the interrupt `delay_ms` from now without waiting. */
void interrupt_later(uint32_t delay_ms, std::function<void()> handler) {
    sim::HostAllocScope host;
    sim::irq_set_handler(kInterrupt, std::move(handler));
    sim::irq_set_priority(kInterrupt, 10);
    sim::irq_enable(kInterrupt);
    sim::schedule_in(delay_ms * sim::kNsPerMs, [] { sim::irq_set_pending(kInterrupt); });
}

/** A helper thread running `body` at the given priority. */
TarnThread* spawn(
    const char* name, std::function<void()>* body, TarnThreadPriority priority = TarnThreadPriorityNormal) {
    TarnThread* thread = tarn_thread_alloc_ex(
        name, 2048,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        body);
    tarn_thread_set_priority(thread, priority);
    tarn_thread_start(thread);
    return thread;
}

void finish(TarnThread* thread) {
    tarn_thread_join(thread);
    tarn_thread_free(thread);
}

void expect_check_failure(const std::function<void()>& body, const char* what) {
    auto result = corvid::testing::run(body);
    EXPECT_FALSE(result.finished) << what;
    ASSERT_TRUE(result.crash.has_value()) << what;
    EXPECT_EQ(result.crash->message, "tarn_check failed") << what;
}

/* ---------- kernel glue ---------- */

TEST(Kernel, DelaysInTicks) {
    uint32_t one_ms = 0;
    uint32_t ten_ms = 0;
    uint32_t zero_ms = 0;
    bool other_ran_during_yield = false;
    auto result = corvid::testing::run([&] {
        uint32_t start = tarn_get_tick();
        tarn_delay_ms(1);
        one_ms = tarn_get_tick() - start;
        start = tarn_get_tick();
        tarn_delay_ms(10);
        ten_ms = tarn_get_tick() - start;

        bool flag = false;
        std::function<void()> other = [&flag] { flag = true; };
        TarnThread* thread = spawn("Other", &other);
        start = tarn_get_tick();
        tarn_delay_ms(0); // a yield: the equal-priority thread gets its turn
        other_ran_during_yield = flag;
        zero_ms = tarn_get_tick() - start;
        finish(thread);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(one_ms, 2U); // one extra tick so the delay never ends early
    EXPECT_EQ(ten_ms, 11U);
    EXPECT_EQ(zero_ms, 0U);
    EXPECT_TRUE(other_ran_during_yield);
    EXPECT_EQ(tarn_ms_to_ticks(1234), 1234U);
}

TEST(Kernel, DelaysSpinWhenMaskedOrBeforeTheScheduler) {
    uint64_t before_scheduler_ns = 0;
    uint64_t masked_ns = 0;
    bool masked_counts = false;
    bool before_counts = true;
    auto early = corvid::testing::run_as_main([&] {
        before_counts = tarn_kernel_is_irq_or_masked();
        uint64_t start = sim::now_ns();
        tarn_delay_ms(3);
        before_scheduler_ns = sim::now_ns() - start;
    });
    ASSERT_TRUE(early.finished);
    auto result = corvid::testing::run([&] {
        TARN_CRITICAL_ENTER();
        masked_counts = tarn_kernel_is_irq_or_masked();
        uint64_t start = sim::now_ns();
        tarn_delay_ms(2);
        masked_ns = sim::now_ns() - start;
        TARN_CRITICAL_EXIT();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(before_counts); // masked interrupts before the scheduler do not count
    EXPECT_GE(before_scheduler_ns, 3 * sim::kNsPerMs);
    EXPECT_TRUE(masked_counts);
    EXPECT_GE(masked_ns, 2 * sim::kNsPerMs);
}

TEST(Kernel, InterruptContextIsRecognised) {
    bool in_thread = true;
    bool in_isr = false;
    uint32_t isr_tick = 0;
    auto result = corvid::testing::run([&] {
        in_thread = tarn_kernel_is_irq_or_masked();
        tarn_delay_tick(7);
        in_interrupt([&] {
            in_isr = tarn_kernel_is_irq_or_masked();
            isr_tick = tarn_get_tick();
            // Critical sections nest from interrupts too.
            TARN_CRITICAL_ENTER();
            TARN_CRITICAL_EXIT();
        });
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(in_thread);
    EXPECT_TRUE(in_isr);
    EXPECT_EQ(isr_tick, 7U);
}

TEST(Kernel, DelayTickMisuse) {
    expect_check_failure(
        [] {
            TARN_CRITICAL_ENTER();
            tarn_delay_tick(1);
            TARN_CRITICAL_EXIT();
        },
        "delay while masked");
}

/* ---------- mutex ---------- */

TEST(Mutex, OwnershipTimeoutsAndRecursion) {
    TarnStatus from_isr = TarnStatusOk;
    TarnStatus foreign_release = TarnStatusOk;
    TarnStatus busy_now = TarnStatusOk;
    TarnStatus busy_later = TarnStatusOk;
    uint32_t waited = 0;
    bool owner_is_holder = false;
    bool recursive_ok = false;
    bool owner_cleared = false;
    auto result = corvid::testing::run([&] {
        TarnMutex* mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
        TarnThreadId self = tarn_thread_get_current_id();
        tarn_mutex_acquire(mutex, TarnWaitForever);
        owner_is_holder = tarn_mutex_get_owner(mutex) == self;
        in_interrupt([&] { from_isr = tarn_mutex_acquire(mutex, 0); });

        std::function<void()> other = [&] {
            foreign_release = tarn_mutex_release(mutex);
            busy_now = tarn_mutex_acquire(mutex, 0);
            uint32_t start = tarn_get_tick();
            busy_later = tarn_mutex_acquire(mutex, 5);
            waited = tarn_get_tick() - start;
        };
        finish(spawn("Other", &other, TarnThreadPriorityHigh));
        tarn_mutex_release(mutex);
        owner_cleared = tarn_mutex_get_owner(mutex) == nullptr;
        tarn_mutex_free(mutex);

        TarnMutex* recursive = tarn_mutex_alloc(TarnMutexTypeRecursive);
        recursive_ok = tarn_mutex_acquire(recursive, 0) == TarnStatusOk &&
                       tarn_mutex_acquire(recursive, 0) == TarnStatusOk &&
                       tarn_mutex_release(recursive) == TarnStatusOk && tarn_mutex_release(recursive) == TarnStatusOk &&
                       tarn_mutex_release(recursive) == TarnStatusErrorResource;
        tarn_mutex_free(recursive);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(owner_is_holder);
    EXPECT_EQ(from_isr, TarnStatusErrorISR);
    EXPECT_EQ(foreign_release, TarnStatusErrorResource);
    EXPECT_EQ(busy_now, TarnStatusErrorResource);
    EXPECT_EQ(busy_later, TarnStatusErrorTimeout);
    EXPECT_EQ(waited, 5U);
    EXPECT_TRUE(owner_cleared);
    EXPECT_TRUE(recursive_ok);
}

/* ---------- semaphore ---------- */

TEST(Semaphore, CountsAndSpace) {
    uint32_t figures[4] = {};
    TarnStatus over_release = TarnStatusOk;
    auto result = corvid::testing::run([&] {
        TarnSemaphore* empty = tarn_semaphore_alloc(1, 0);
        TarnSemaphore* full = tarn_semaphore_alloc(1, 1);
        figures[0] = tarn_semaphore_get_count(empty);
        figures[1] = tarn_semaphore_get_space(empty);
        figures[2] = tarn_semaphore_get_count(full);
        figures[3] = tarn_semaphore_get_space(full);
        over_release = tarn_semaphore_release(full);
        tarn_semaphore_free(empty);
        tarn_semaphore_free(full);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(figures[0], 0U);
    EXPECT_EQ(figures[1], 1U);
    EXPECT_EQ(figures[2], 1U);
    EXPECT_EQ(figures[3], 0U);
    EXPECT_EQ(over_release, TarnStatusErrorResource);
}

TEST(Semaphore, FromInterrupts) {
    TarnStatus with_timeout = TarnStatusOk;
    TarnStatus empty_take = TarnStatusOk;
    uint32_t isr_space = 0;
    TarnStatus waited = TarnStatusError;
    uint32_t woke_at = 0;
    auto result = corvid::testing::run([&] {
        TarnSemaphore* semaphore = tarn_semaphore_alloc(3, 0);
        in_interrupt([&] {
            with_timeout = tarn_semaphore_acquire(semaphore, 5);
            empty_take = tarn_semaphore_acquire(semaphore, 0);
            isr_space = tarn_semaphore_get_space(semaphore);
        });
        uint32_t start = tarn_get_tick();
        interrupt_later(4, [semaphore] { tarn_semaphore_release(semaphore); });
        waited = tarn_semaphore_acquire(semaphore, 100);
        woke_at = tarn_get_tick() - start;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(with_timeout, TarnStatusErrorParameter);
    EXPECT_EQ(empty_take, TarnStatusErrorResource);
    EXPECT_EQ(isr_space, 3U);
    EXPECT_EQ(waited, TarnStatusOk);
    EXPECT_EQ(woke_at, 4U);
}

TEST(Semaphore, BadCountsAreFatal) {
    expect_check_failure([] { tarn_semaphore_alloc(2, 3); }, "initial above maximum");
    expect_check_failure([] { tarn_semaphore_alloc(0, 0); }, "maximum of zero");
}

/* ---------- message queue ---------- */

TEST(MessageQueue, ThreadAndInterruptRules) {
    TarnStatus isr_with_timeout = TarnStatusOk;
    uint32_t count_after_refusal = 99;
    TarnStatus isr_put = TarnStatusError;
    TarnStatus isr_full = TarnStatusOk;
    TarnStatus null_message = TarnStatusOk;
    TarnStatus empty_now = TarnStatusOk;
    TarnStatus empty_later = TarnStatusOk;
    uint32_t waited = 0;
    uint32_t received[3] = {};
    uint32_t capacity = 0;
    auto result = corvid::testing::run([&] {
        TarnMessageQueue* queue = tarn_message_queue_alloc(2, sizeof(uint32_t));
        capacity = tarn_message_queue_get_capacity(queue);
        uint32_t value = 11;
        in_interrupt([&] {
            isr_with_timeout = tarn_message_queue_put(queue, &value, 5);
            count_after_refusal = tarn_message_queue_get_count(queue);
            isr_put = tarn_message_queue_put(queue, &value, 0);
            uint32_t second = 22;
            tarn_message_queue_put(queue, &second, 0);
            isr_full = tarn_message_queue_put(queue, &second, 0);
        });
        null_message = tarn_message_queue_put(queue, nullptr, 0);
        tarn_message_queue_get(queue, &received[0], 0);
        tarn_message_queue_get(queue, &received[1], 0);
        empty_now = tarn_message_queue_get(queue, &received[2], 0);
        uint32_t start = tarn_get_tick();
        empty_later = tarn_message_queue_get(queue, &received[2], 5);
        waited = tarn_get_tick() - start;
        tarn_message_queue_free(queue);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(capacity, 2U);
    EXPECT_EQ(isr_with_timeout, TarnStatusErrorParameter);
    EXPECT_EQ(count_after_refusal, 0U);
    EXPECT_EQ(isr_put, TarnStatusOk);
    EXPECT_EQ(isr_full, TarnStatusErrorResource);
    EXPECT_EQ(null_message, TarnStatusErrorParameter);
    EXPECT_EQ(received[0], 11U);
    EXPECT_EQ(received[1], 22U);
    EXPECT_EQ(empty_now, TarnStatusErrorResource);
    EXPECT_EQ(empty_later, TarnStatusErrorTimeout);
    EXPECT_EQ(waited, 5U);
}

TEST(MessageQueue, InterruptTakesMessages) {
    TarnStatus isr_get = TarnStatusError;
    TarnStatus isr_get_empty = TarnStatusOk;
    TarnStatus isr_get_timeout = TarnStatusOk;
    uint32_t value = 0;
    auto result = corvid::testing::run([&] {
        TarnMessageQueue* queue = tarn_message_queue_alloc(4, sizeof(uint32_t));
        uint32_t sent = 77;
        tarn_message_queue_put(queue, &sent, 0);
        in_interrupt([&] {
            isr_get_timeout = tarn_message_queue_get(queue, &value, 1);
            isr_get = tarn_message_queue_get(queue, &value, 0);
            isr_get_empty = tarn_message_queue_get(queue, &value, 0);
        });
        tarn_message_queue_free(queue);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(isr_get_timeout, TarnStatusErrorParameter);
    EXPECT_EQ(isr_get, TarnStatusOk);
    EXPECT_EQ(value, 77U);
    EXPECT_EQ(isr_get_empty, TarnStatusErrorResource);
}

TEST(MessageQueue, BlockedWriterWakesWhenRoomAppears) {
    std::vector<uint32_t> order;
    TarnStatus late_put = TarnStatusError;
    auto result = corvid::testing::run([&] {
        TarnMessageQueue* queue = tarn_message_queue_alloc(1, sizeof(uint32_t));
        uint32_t first = 1;
        tarn_message_queue_put(queue, &first, 0);
        std::function<void()> writer = [&] {
            uint32_t second = 2;
            late_put = tarn_message_queue_put(queue, &second, TarnWaitForever);
        };
        TarnThread* thread = spawn("Writer", &writer, TarnThreadPriorityHigh);
        uint32_t got[2] = {};
        tarn_message_queue_get(queue, &got[0], TarnWaitForever);
        tarn_message_queue_get(queue, &got[1], TarnWaitForever);
        finish(thread);
        sim::HostAllocScope host;
        order = {got[0], got[1]};
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(late_put, TarnStatusOk);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2}));
}

/* ---------- stream buffer ---------- */

struct StreamProbe {
    TarnStreamBuffer* stream;
    TarnEventLoop* loop;
    std::vector<size_t> available_at_notification;
};

TEST(StreamBuffer, InNotifiesOnlyAtTheTriggerLevel) {
    std::vector<size_t> seen;
    size_t received = 0;
    auto result = corvid::testing::run([&] {
        StreamProbe probe{};
        probe.stream = tarn_stream_buffer_alloc(16, 4);
        probe.loop = tarn_event_loop_alloc();
        // Edge-triggered: one call per notification, so the calls count the notifications.
        tarn_event_loop_subscribe_stream_buffer(
            probe.loop, probe.stream, (TarnEventLoopEvent)(TarnEventLoopEventIn | TarnEventLoopEventFlagEdge),
            [](TarnEventLoopObject*, void* context) {
                StreamProbe* p = static_cast<StreamProbe*>(context);
                size_t available = tarn_stream_buffer_bytes_available(p->stream);
                sim::HostAllocScope host;
                p->available_at_notification.push_back(available);
            },
            &probe);
        std::function<void()> sender = [&probe] {
            const uint8_t bytes[3] = {1, 2, 3};
            tarn_delay_tick(1);
            tarn_stream_buffer_send(probe.stream, bytes, 2, 0); // 2 bytes: below the trigger
            tarn_delay_tick(1);
            tarn_stream_buffer_send(probe.stream, bytes, 2, 0); // 4: the trigger level
            tarn_delay_tick(1);
            tarn_stream_buffer_send(probe.stream, bytes, 1, 0); // 5: still at or above
            tarn_delay_tick(1);
            tarn_event_loop_stop(probe.loop);
        };
        TarnThread* thread = spawn("Sender", &sender);
        tarn_event_loop_run(probe.loop);
        finish(thread);
        uint8_t sink[16];
        received = tarn_stream_buffer_receive(probe.stream, sink, sizeof(sink), 0);
        tarn_event_loop_unsubscribe(probe.loop, probe.stream);
        tarn_event_loop_free(probe.loop);
        tarn_stream_buffer_free(probe.stream);
        sim::HostAllocScope host;
        seen = probe.available_at_notification;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(seen, (std::vector<size_t>{4, 5}));
    EXPECT_EQ(received, 5U);
}

TEST(StreamBuffer, InterruptSendWakesTheReader) {
    size_t got = 0;
    uint32_t waited = 0;
    char text[8] = {};
    auto result = corvid::testing::run([&] {
        TarnStreamBuffer* stream = tarn_stream_buffer_alloc(8, 1);
        interrupt_later(6, [stream] { tarn_stream_buffer_send(stream, "abc", 3, 1000); });
        uint32_t start = tarn_get_tick();
        got = tarn_stream_buffer_receive(stream, text, sizeof(text) - 1, 100);
        waited = tarn_get_tick() - start;
        tarn_stream_buffer_free(stream);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(got, 3U);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(waited, 6U);
}

/* ---------- event flag ---------- */

TEST(EventFlag, SetClearWait) {
    uint32_t set_result = 0;
    uint32_t clear_result = 0;
    uint32_t any = 0;
    uint32_t all_missing = 0;
    uint32_t kept = 0;
    uint32_t after_wait = 0;
    uint32_t timeout_error = 0;
    auto result = corvid::testing::run([&] {
        TarnEventFlag* flag = tarn_event_flag_alloc();
        set_result = tarn_event_flag_set(flag, 0xFFFFFF);
        clear_result = tarn_event_flag_clear(flag, 0xFFFFF0);
        any = tarn_event_flag_wait(flag, 0x3, TarnFlagWaitAny | TarnFlagNoClear, 0);
        all_missing = tarn_event_flag_wait(flag, 0x30, TarnFlagWaitAll, 0);
        kept = tarn_event_flag_wait(flag, 0x1, TarnFlagWaitAny, 0);
        after_wait = tarn_event_flag_get(flag);
        timeout_error = tarn_event_flag_wait(flag, 0x100, TarnFlagWaitAny, 3);
        tarn_event_flag_free(flag);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(set_result, 0xFFFFFFU);
    EXPECT_EQ(clear_result, 0xFFFFFFU); // the bits before clearing
    EXPECT_EQ(any, 0xFU);
    EXPECT_EQ(all_missing, (uint32_t)TarnFlagErrorResource);
    EXPECT_EQ(kept, 0xFU);
    EXPECT_EQ(after_wait, 0xEU); // bit 0 cleared by the wait
    EXPECT_EQ(timeout_error, (uint32_t)TarnFlagErrorTimeout);
}

TEST(EventFlag, SetFromAnInterruptIsDeferredToTheTimerTask) {
    uint32_t isr_result = 0;
    uint32_t waited_bits = 0;
    auto result = corvid::testing::run([&] {
        TarnEventFlag* flag = tarn_event_flag_alloc();
        interrupt_later(2, [&isr_result, flag] { isr_result = tarn_event_flag_set(flag, 0x5); });
        waited_bits = tarn_event_flag_wait(flag, 0x4, TarnFlagWaitAny, 100);
        tarn_event_flag_free(flag);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(isr_result, 0x5U);
    EXPECT_EQ(waited_bits, 0x5U);
}

TEST(EventFlag, ClearFromAnInterruptReturnsThePreviousBits) {
    uint32_t isr_result = 0;
    uint32_t after = 0;
    auto result = corvid::testing::run([&] {
        TarnEventFlag* flag = tarn_event_flag_alloc();
        tarn_event_flag_set(flag, 0x7);
        in_interrupt([&isr_result, flag] { isr_result = tarn_event_flag_clear(flag, 0x2); });
        tarn_delay_tick(1); // the deferred clear runs in the timer task
        after = tarn_event_flag_get(flag);
        tarn_event_flag_free(flag);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(isr_result, 0x7U);
    EXPECT_EQ(after, 0x5U);
}

TEST(EventFlag, MaskAboveBit23IsFatal) {
    expect_check_failure([] { tarn_event_flag_set(tarn_event_flag_alloc(), 0x1000000); }, "set");
    expect_check_failure([] { tarn_event_flag_clear(tarn_event_flag_alloc(), 0x1000000); }, "clear");
}

/* ---------- kernel timer ---------- */

struct TimerProbe {
    std::vector<uint32_t> ticks;
    std::string task;
};

void timer_probe(void* context) {
    TimerProbe* probe = static_cast<TimerProbe*>(context);
    sim::HostAllocScope host;
    probe->ticks.push_back(tarn_get_tick());
    probe->task = pcTaskGetName(nullptr);
}

TEST(Timer, OnceAndPeriodicInTheTimerTask) {
    TimerProbe once;
    TimerProbe periodic;
    TarnStatus zero_period = TarnStatusOk;
    bool running_after_stop = true;
    auto result = corvid::testing::run([&] {
        uint32_t start = tarn_get_tick();
        TarnTimer* one = tarn_timer_alloc(timer_probe, TarnTimerTypeOnce, &once);
        TarnTimer* many = tarn_timer_alloc(timer_probe, TarnTimerTypePeriodic, &periodic);
        tarn_timer_start(one, 5);
        tarn_timer_start(many, 10);
        tarn_delay_tick(35);
        tarn_timer_stop(many);
        tarn_delay_tick(1); // the stop is a command to the (lower-priority) timer task
        running_after_stop = tarn_timer_is_running(many);
        zero_period = tarn_timer_start(one, 0);
        tarn_delay_tick(20);
        tarn_timer_free(one);
        tarn_timer_free(many);
        sim::HostAllocScope host;
        for(auto& tick : once.ticks) tick -= start;
        for(auto& tick : periodic.ticks) tick -= start;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(once.ticks, (std::vector<uint32_t>{5}));
    EXPECT_EQ(periodic.ticks, (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(once.task, "TimersSrv");
    EXPECT_FALSE(running_after_stop);
    EXPECT_EQ(zero_period, TarnStatusErrorResource);
}

TEST(Timer, PeriodOfWaitForeverIsFatal) {
    expect_check_failure(
        [] {
            TarnTimer* timer = tarn_timer_alloc([](void*) {}, TarnTimerTypeOnce, nullptr);
            tarn_timer_start(timer, TarnWaitForever);
        },
        "forever");
}

} // namespace
