// The event loop on a booted simulated system: level, edge and one-shot
// subscriptions, fairness between ready objects, custom events, pending
// callbacks, stop requests and signals from other threads and interrupts.
#include <tarn/tarn.h>

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <string>
#include <vector>

namespace {

// Device exception number that the interrupt test installs its handler on, enables, and sets
// pending from scheduled simulator events.
constexpr unsigned kTestInterrupt = sim::kFirstDeviceException + 62; // USART2

typedef std::vector<std::string> Strings;

// What the callbacks saw, with the tick (relative to the trace's creation)
// where it matters. Callbacks run as system code, so the host vector is only
// touched under a host-allocation scope.
struct Trace {
    // Each callback appends one string, so a test compares the whole call sequence at once against
    // the expected order.
    Strings entries;
    // Baseline for add_at. It stays zero until begin is called, so add_at without begin records
    // the absolute tick.
    uint32_t start_tick = 0;

    void begin() { start_tick = tarn_get_tick(); }
    void add(const char* what) {
        sim::HostAllocScope host;
        entries.emplace_back(what);
    }
    void add(const char* what, uint32_t value) {
        sim::HostAllocScope host;
        entries.push_back(std::string(what) + std::to_string(value));
    }
    void add_at(const char* what) {
        sim::HostAllocScope host;
        // Records ticks since begin. For example, a call at tick 1003 after begin at tick 1000 is
        // stored as "call@3"; unsigned subtraction keeps the difference right across a tick wrap.
        entries.push_back(std::string(what) + "@" + std::to_string(tarn_get_tick() - start_tick));
    }
};

// Context for read_one: the prefix recorded next to each value, so name "a" and value 2 give "a2".
struct Reader {
    Trace* trace;
    const char* name;
};

// Level callback that takes one message per call and records it.
void read_one(TarnEventLoopObject* object, void* context) {
    Reader* reader = static_cast<Reader*>(context);
    uint32_t value = 0;
    tarn_check(tarn_message_queue_get(static_cast<TarnMessageQueue*>(object), &value, 0) == TarnStatusOk);
    reader->trace->add(reader->name, value);
}

// Records the call and leaves the object as it is.
void note_call(TarnEventLoopObject*, void* context) {
    // Nothing is consumed, so the level stays up after the call. Edge and one-shot tests use this
    // to show the loop calls no more often than the flag allows.
    static_cast<Trace*>(context)->add_at("call");
}

// Timer callback for run_loop_for. The stop takes effect at run's next wake-up.
void stop_loop(void* context) {
    tarn_event_loop_stop(static_cast<TarnEventLoop*>(context));
}

// Runs the loop until `ticks` have passed, with a one-shot timer of its own.
void run_loop_for(TarnEventLoop* loop, uint32_t ticks) {
    // The timer belongs to the loop and fires once after `ticks` to stop it. Freeing it after run
    // returns leaves the loop with no timer of this helper's. Consecutive calls advance time:
    // three run_loop_for(loop, 3) calls end at ticks 3, 6 and 9.
    TarnEventLoopTimer* timer = tarn_event_loop_timer_alloc(loop, stop_loop, TarnEventLoopTimerTypeOnce, loop);
    tarn_event_loop_timer_start(timer, ticks);
    tarn_event_loop_run(loop);
    tarn_event_loop_timer_free(timer);
}

void put(TarnMessageQueue* queue, uint32_t value) {
    // Zero timeout: a full queue fails the check instead of blocking the caller.
    tarn_check(tarn_message_queue_put(queue, &value, 0) == TarnStatusOk);
}

TarnThread* start_helper(const char* name, TarnThreadCallback callback, void* context) {
    // Stack of 2048 and high priority, so the helper runs as soon as it is ready and outranks the
    // test's own thread.
    TarnThread* thread = tarn_thread_alloc_ex(name, 2048, callback, context);
    tarn_thread_set_priority(thread, TarnThreadPriorityHigh);
    tarn_thread_start(thread);
    return thread;
}

// Waits for the helper to end before freeing it, so stack objects passed as its context stay valid
// for its whole life.
void join_helper(TarnThread* thread) {
    tarn_thread_join(thread);
    tarn_thread_free(thread);
}

TEST(EventLoop, LevelSubscriptionsDrainExistingDataFairly) {
    Trace trace;
    // The body runs on the simulated system. `result` reports whether it finished and what the
    // console printed.
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        TarnMessageQueue* a = tarn_message_queue_alloc(4, sizeof(uint32_t));
        TarnMessageQueue* b = tarn_message_queue_alloc(4, sizeof(uint32_t));
        // Queue a holds 1, 2, 3 and b holds 1, 2, all within the capacity of 4, so no put fails.
        for(uint32_t i = 1; i <= 3; i++) put(a, i);
        for(uint32_t i = 1; i <= 2; i++) put(b, i);
        Reader reader_a{&trace, "a"};
        Reader reader_b{&trace, "b"};
        // Both queues hold data before the subscription: nothing new is put.
        tarn_event_loop_subscribe_message_queue(loop, a, TarnEventLoopEventIn, read_one, &reader_a);
        tarn_event_loop_subscribe_message_queue(loop, b, TarnEventLoopEventIn, read_one, &reader_b);
        // Ten ticks are more than five callbacks need. After "a3" both queues are empty, and any
        // further call would fail the check in read_one.
        run_loop_for(loop, 10);
        // Both subscriptions are ended here because the loop must be freed without subscriptions.
        tarn_event_loop_unsubscribe(loop, a);
        tarn_event_loop_unsubscribe(loop, b);
        tarn_event_loop_free(loop);
        tarn_message_queue_free(a);
        tarn_message_queue_free(b);
    });
    // If the body did not finish, the assert stops the test before the trace is compared and shows
    // the console.
    ASSERT_TRUE(result.finished) << result.console;
    // One callback per turn, a still-ready object goes behind the other one,
    // and an empty queue gets no more calls.
    EXPECT_EQ(trace.entries, (Strings{"a1", "b1", "a2", "b2", "a3"}));
}

TEST(EventLoop, OutDirectionAndStreamBuffers) {
    Trace trace;
    // Starts at 99 so that the expected 0 proves the value was written inside the body.
    size_t left_in_stream = 99;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        // A queue with room is writable at once; the callback fills it.
        TarnMessageQueue* queue = tarn_message_queue_alloc(2, sizeof(uint32_t));
        // With capacity 2 and one put per call, the queue is full after the second call. Its Out
        // level then drops, so the trace holds exactly two "out" entries.
        tarn_event_loop_subscribe_message_queue(
            loop, queue, TarnEventLoopEventOut,
            [](TarnEventLoopObject* object, void* context) {
                put(static_cast<TarnMessageQueue*>(object), 0);
                static_cast<Trace*>(context)->add("out");
            },
            &trace);
        // The first two-byte send stays below the trigger level, so the first run reads no byte.
        // The second send brings the stream to four bytes, and the callback then reads one byte
        // per call.
        TarnStreamBuffer* stream = tarn_stream_buffer_alloc(16, 4);
        tarn_event_loop_subscribe_stream_buffer(
            loop, stream, TarnEventLoopEventIn,
            [](TarnEventLoopObject* object, void* context) {
                char byte;
                // Zero timeout and one byte per call, so four calls drain the four bytes.
                tarn_stream_buffer_receive(static_cast<TarnStreamBuffer*>(object), &byte, 1, 0);
                // The byte is recorded as a number, so byte value 3 is stored as "byte3".
                static_cast<Trace*>(context)->add("byte", (uint32_t)byte);
            },
            &trace);
        // Below the trigger level the stream does not notify; reaching it does.
        tarn_stream_buffer_send(stream, "\x01\x02", 2, 0);
        run_loop_for(loop, 5);
        tarn_stream_buffer_send(stream, "\x03\x04", 2, 0);
        run_loop_for(loop, 5);
        // Read after the second run. A value of 0 shows the callback took every byte.
        left_in_stream = tarn_stream_buffer_bytes_available(stream);
        // Both subscriptions end before the loop is freed, as free requires.
        tarn_event_loop_unsubscribe(loop, queue);
        tarn_event_loop_unsubscribe(loop, stream);
        tarn_event_loop_free(loop);
        tarn_stream_buffer_free(stream);
        tarn_message_queue_free(queue);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(trace.entries, (Strings{"out", "out", "byte1", "byte2", "byte3", "byte4"}));
    EXPECT_EQ(left_in_stream, 0U);
}

TEST(EventLoop, EdgeSubscriptionCallsOncePerNotification) {
    Trace trace;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        // Capacity 8 holds all four values this test puts without reading any, so no put fails.
        TarnMessageQueue* queue = tarn_message_queue_alloc(8, sizeof(uint32_t));
        put(queue, 1);
        tarn_event_loop_subscribe_message_queue(
            loop, queue, (TarnEventLoopEvent)(TarnEventLoopEventIn | TarnEventLoopEventFlagEdge), note_call, &trace);
        // Ticks count from here. The runs span 0 to 3, 3 to 6 and 6 to 9, and each call lands at
        // the start of the run that follows its put.
        trace.begin();
        // Data that was there before the subscription does not call an edge subscriber.
        run_loop_for(loop, 3);
        // "-" marks the end of a run, so the entries between markers belong to one run.
        trace.add("-");
        put(queue, 2);
        run_loop_for(loop, 3);
        trace.add("-");
        // Notifications that arrive before the loop's turn make one call; the
        // callback reads nothing and is not called again while the level holds.
        put(queue, 3);
        put(queue, 4);
        run_loop_for(loop, 3);
        tarn_event_loop_unsubscribe(loop, queue);
        tarn_event_loop_free(loop);
        tarn_message_queue_free(queue);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(trace.entries, (Strings{"-", "call@3", "-", "call@6"}));
}

TEST(EventLoop, OnceSubscriptionEndsWithItsFirstCall) {
    Trace trace;
    uint32_t left = 0;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        // Maximum count 4 and initial count 0, so the In level is down until the first release.
        TarnSemaphore* semaphore = tarn_semaphore_alloc(4, 0);
        const TarnEventLoopEvent once = (TarnEventLoopEvent)(TarnEventLoopEventIn | TarnEventLoopEventFlagOnce);
        trace.begin();

        tarn_event_loop_subscribe_semaphore(loop, semaphore, once, note_call, &trace);
        // Two releases raise the count to 2, yet the one-shot subscription gives only the single
        // "call@0".
        tarn_semaphore_release(semaphore);
        tarn_semaphore_release(semaphore);
        run_loop_for(loop, 3);
        trace.add("-");

        // The link is free again. A level that dropped before the loop's turn
        // is no call, so the one-shot subscription waits for the next release.
        tarn_event_loop_subscribe_semaphore(loop, semaphore, once, note_call, &trace);
        // Both acquires bring the count back to 0 before the loop runs, so the second
        // subscription's first run reports nothing.
        tarn_semaphore_acquire(semaphore, 0);
        tarn_semaphore_acquire(semaphore, 0);
        run_loop_for(loop, 3);
        trace.add("-");
        // This release at tick 6 is what the waiting one-shot subscription answers with "call@6".
        tarn_semaphore_release(semaphore);
        run_loop_for(loop, 3);
        // note_call takes nothing, so the count read here is the 1 left by the last release.
        left = tarn_semaphore_get_count(semaphore);

        // No unsubscribe is needed: the second one-shot subscription ended with its call, so the
        // loop has no subscriptions left.
        tarn_event_loop_free(loop);
        tarn_semaphore_free(semaphore);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(trace.entries, (Strings{"call@0", "-", "-", "call@6"}));
    EXPECT_EQ(left, 1U);
}

// Context for the self-removing callback: the loop to unsubscribe from and the trace to record in.
struct SelfRemoval {
    TarnEventLoop* loop;
    Trace* trace;
};

TEST(EventLoop, UnsubscribeAndFreeFromOwnCallback) {
    Trace trace;
    size_t heap_before = 0;
    size_t heap_after = 0;
    auto result = corvid::testing::run([&] {
        // Free heap is sampled before anything is allocated and after everything is freed. Equal
        // values mean every heap allocation made in between was returned.
        heap_before = xPortGetFreeHeapSize();
        TarnEventLoop* loop = tarn_event_loop_alloc();
        SelfRemoval removal{loop, &trace};
        // Maximum 1 and initial 1, so the In level holds from the start and the callback is due in
        // the first turn.
        TarnSemaphore* semaphore = tarn_semaphore_alloc(1, 1);
        // The callback ends its own subscription and frees the object while
        // the level still holds: the loop must neither look at the object
        // again nor call it a second time.
        tarn_event_loop_subscribe_semaphore(
            loop, semaphore, TarnEventLoopEventIn,
            [](TarnEventLoopObject* object, void* context) {
                SelfRemoval* removal = static_cast<SelfRemoval*>(context);
                // Unsubscribing inside the object's own callback is allowed by the loop.
                tarn_event_loop_unsubscribe(removal->loop, object);
                // From here on the semaphore's memory is released, so the loop must not read its
                // level again.
                tarn_semaphore_free(static_cast<TarnSemaphore*>(object));
                removal->trace->add("removed");
            },
            &removal);
        TarnMessageQueue* queue = tarn_message_queue_alloc(2, sizeof(uint32_t));
        put(queue, 1);
        Reader reader{&trace, "q"};
        // Subscribed after the semaphore, so "removed" comes before "q1" in the expected trace.
        tarn_event_loop_subscribe_message_queue(loop, queue, TarnEventLoopEventIn, read_one, &reader);
        run_loop_for(loop, 5);
        tarn_event_loop_unsubscribe(loop, queue);
        tarn_event_loop_free(loop);
        tarn_message_queue_free(queue);
        heap_after = xPortGetFreeHeapSize();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(trace.entries, (Strings{"removed", "q1"}));
    // Every item (the one freed after its callback included) went back to the heap.
    EXPECT_EQ(heap_after, heap_before);
}

struct StopRequest {
    TarnEventLoop* loop;
    TarnMessageQueue* queue;
};

TEST(EventLoop, StopFromAnotherThreadKeepsWaitingItems) {
    Trace trace;
    uint32_t stopped_at = 0;
    uint32_t queued_at_stop = 0;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        TarnMessageQueue* queue = tarn_message_queue_alloc(2, sizeof(uint32_t));
        Reader reader{&trace, "q"};
        tarn_event_loop_subscribe_message_queue(loop, queue, TarnEventLoopEventIn, read_one, &reader);
        StopRequest request{loop, queue};
        // Baseline for stopped_at. The helper's delay of 5 ticks is what the expected 5 measures.
        const uint32_t start = tarn_get_tick();
        // The helper outranks the loop's thread: its put and its stop both
        // arrive before the loop wakes up.
        TarnThread* helper = start_helper(
            "Stopper",
            [](void* context) -> int32_t {
                StopRequest* request = static_cast<StopRequest*>(context);
                tarn_delay_tick(5);
                // The put makes the queue's In level hold, yet the expectations show run returning
                // with the message still queued and no callback made.
                put(request->queue, 7);
                tarn_event_loop_stop(request->loop);
                return 0;
            },
            &request);
        tarn_event_loop_run(loop);
        stopped_at = tarn_get_tick() - start;
        queued_at_stop = tarn_message_queue_get_count(queue);
        trace.add("stopped");
        // The helper's context lives on this stack, so the helper is joined before the body moves
        // on.
        join_helper(helper);
        // Run again: the item that was waiting at the stop is served.
        run_loop_for(loop, 2);
        tarn_event_loop_unsubscribe(loop, queue);
        tarn_event_loop_free(loop);
        tarn_message_queue_free(queue);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(stopped_at, 5U);
    EXPECT_EQ(queued_at_stop, 1U);
    EXPECT_EQ(trace.entries, (Strings{"stopped", "q7"}));
}

struct Producer {
    TarnEventLoop* loop;
    TarnMessageQueue* queue;
    Trace* trace;
};

TEST(EventLoop, LoopPreemptsALowerPriorityProducer) {
    Trace trace;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        TarnMessageQueue* queue = tarn_message_queue_alloc(2, sizeof(uint32_t));
        Reader reader{&trace, "q"};
        tarn_event_loop_subscribe_message_queue(loop, queue, TarnEventLoopEventIn, read_one, &reader);
        // The producer records its own puts in the same trace, so the interleaving of reads and
        // puts shows which thread ran first.
        Producer producer{loop, queue, &trace};
        TarnThread* helper = tarn_thread_alloc_ex(
            "Producer", 2048,
            [](void* context) -> int32_t {
                Producer* producer = static_cast<Producer*>(context);
                for(uint32_t i = 1; i <= 2; i++) {
                    put(producer->queue, i);
                    producer->trace->add("put", i);
                }
                // The stop follows the second put and its read. No timer is used, so only this
                // stop ends run.
                tarn_event_loop_stop(producer->loop);
                return 0;
            },
            &producer);
        // Low priority means the loop's thread outranks the producer. Each put therefore wakes the
        // loop before the producer records it.
        tarn_thread_set_priority(helper, TarnThreadPriorityLow);
        tarn_thread_start(helper);
        tarn_event_loop_run(loop);
        join_helper(helper);
        tarn_event_loop_unsubscribe(loop, queue);
        tarn_event_loop_free(loop);
        tarn_message_queue_free(queue);
    });
    ASSERT_TRUE(result.finished) << result.console;
    // Each put wakes the higher-priority loop at once, before the producer goes on.
    EXPECT_EQ(trace.entries, (Strings{"q1", "put1", "q2", "put2"}));
}

struct InterruptSource {
    TarnEventLoop* loop;
    TarnMessageQueue* queue;
    // Counts handler entries, so the first interrupt feeds the loop and the second stops it.
    int calls;
};

TEST(EventLoop, InterruptsWakeTheLoop) {
    Trace trace;
    uint32_t stopped_at = 0;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        TarnMessageQueue* queue = tarn_message_queue_alloc(2, sizeof(uint32_t));
        Reader reader{&trace, "q"};
        tarn_event_loop_subscribe_message_queue(loop, queue, TarnEventLoopEventIn, read_one, &reader);
        tarn_event_loop_set_custom_event_callback(
            loop, [](uint32_t events, void* context) { static_cast<Trace*>(context)->add("custom", events); }, &trace);
        InterruptSource source{loop, queue, 0};
        {
            // The handler and the scheduled events are set up under a host-allocation scope, as
            // the Trace methods do for host memory.
            sim::HostAllocScope host;
            // First interrupt: a message and a custom event; second: a stop.
            sim::irq_set_handler(kTestInterrupt, [&source] {
                if(source.calls++ == 0) {
                    put(source.queue, 9);
                    // The custom callback receives 0x20 as "custom32".
                    tarn_event_loop_set_custom_event(source.loop, 0x20);
                } else {
                    tarn_event_loop_stop(source.loop);
                }
            });
            sim::irq_set_priority(kTestInterrupt, 10);
            sim::irq_enable(kTestInterrupt);
            // Interrupts become pending at 3 ms and 7 ms of simulated time. The expected
            // stopped_at of 7 ties the second one to tick 7.
            sim::schedule_in(3 * sim::kNsPerMs, [] { sim::irq_set_pending(kTestInterrupt); });
            sim::schedule_in(7 * sim::kNsPerMs, [] { sim::irq_set_pending(kTestInterrupt); });
        }
        const uint32_t start = tarn_get_tick();
        // No timer is used here, so only the second interrupt's stop ends this run.
        tarn_event_loop_run(loop);
        stopped_at = tarn_get_tick() - start;
        tarn_event_loop_unsubscribe(loop, queue);
        tarn_event_loop_free(loop);
        tarn_message_queue_free(queue);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(trace.entries, (Strings{"q9", "custom32"}));
    EXPECT_EQ(stopped_at, 7U);
}

TEST(EventLoop, CustomEventsAccumulateUntilDelivered) {
    Trace trace;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        // Without a callback the bits wait; setting one delivers them.
        tarn_event_loop_set_custom_event(loop, 0x1);
        run_loop_for(loop, 2);
        trace.add("-");
        tarn_event_loop_set_custom_event(loop, 0x4);
        // The callback is set after 0x4 was posted. The next run delivers 0x1 | 0x4 as one call,
        // "custom5".
        tarn_event_loop_set_custom_event_callback(
            loop, [](uint32_t events, void* context) { static_cast<Trace*>(context)->add("custom", events); }, &trace);
        run_loop_for(loop, 2);
        trace.add("-");
        // Two posts before the loop wakes: one call with both bits.
        tarn_event_loop_set_custom_event(loop, 0x10);
        tarn_event_loop_set_custom_event(loop, 0x2);
        // The two posts arrive as 0x10 | 0x2, recorded as "custom18".
        run_loop_for(loop, 2);
        tarn_event_loop_free(loop);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(trace.entries, (Strings{"-", "custom5", "-", "custom18"}));
}

struct Pending {
    TarnEventLoop* loop;
    Trace* trace;
};

TEST(EventLoop, PendingCallbacksRunInOrder) {
    Trace trace;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        Pending pending{loop, &trace};
        // The first callback queues the third while it runs, so the third lands behind the already
        // queued second.
        tarn_event_loop_pend_callback(
            loop,
            [](void* context) {
                Pending* pending = static_cast<Pending*>(context);
                pending->trace->add("first");
                tarn_event_loop_pend_callback(
                    pending->loop,
                    [](void* context) {
                        Pending* pending = static_cast<Pending*>(context);
                        pending->trace->add("third");
                        // No timer is used, so only this stop ends run.
                        tarn_event_loop_stop(pending->loop);
                    },
                    pending);
            },
            &pending);
        tarn_event_loop_pend_callback(
            loop, [](void* context) { static_cast<Pending*>(context)->trace->add("second"); }, &pending);
        // Run returns after "third". The loop has no subscriptions or timers, so it can be freed
        // at once.
        tarn_event_loop_run(loop);
        tarn_event_loop_free(loop);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(trace.entries, (Strings{"first", "second", "third"}));
}

TEST(EventLoop, ExitSignalStopsTheLoop) {
    bool installed_while_running = false;
    bool removed_after = false;
    uint32_t stopped_at = 0;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        TarnThread* self = tarn_thread_get_current();
        // Lives on this thread's stack; the join below keeps it valid while the helper reads it.
        struct Context {
            TarnThread* target;
            bool* installed;
        } context{self, &installed_while_running};
        TarnThread* helper = start_helper(
            "Signaller",
            [](void* raw) -> int32_t {
                Context* context = static_cast<Context*>(raw);
                // After this delay the loop has run for 4 ticks, which is the expected stopped_at.
                tarn_delay_tick(4);
                *context->installed =
                    tarn_thread_get_signal_callback(context->target) == tarn_event_loop_signal_callback;
                tarn_thread_signal(context->target, TarnSignalExit, nullptr);
                return 0;
            },
            &context);
        const uint32_t start = tarn_get_tick();
        tarn_event_loop_run(loop);
        stopped_at = tarn_get_tick() - start;
        // After run returns, the thread's signal callback must be null again.
        removed_after = tarn_thread_get_signal_callback(self) == nullptr;
        join_helper(helper);
        tarn_event_loop_free(loop);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(installed_while_running);
    EXPECT_TRUE(removed_after);
    EXPECT_EQ(stopped_at, 4U);
}

TEST(EventLoop, SignalCallbackHandlesOnlyExit) {
    // Starts true so that the expected false shows the call's result was stored.
    bool custom_handled = true;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        // Called directly with the loop as context. TarnSignalCustom is not handled, so the
        // expected result is false.
        custom_handled = tarn_event_loop_signal_callback(TarnSignalCustom, nullptr, loop);
        tarn_event_loop_free(loop);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(custom_handled);
}

TEST(EventLoop, FreeReportsUnprocessedEvents) {
    corvid::testing::Options options;
    // Debug logging is on so that the free's report of leftover events reaches the console.
    options.debug_log = true;
    auto result = corvid::testing::run(
        [] {
            TarnEventLoop* loop = tarn_event_loop_alloc();
            // The expected report names 0x10, which is TarnEventLoopFlagCustom. It can only come
            // from this free, because the second loop does not see bits set before it existed.
            tarn_event_loop_set_custom_event(loop, 0x1);
            tarn_event_loop_free(loop);
            // Bits that were set before a loop existed do not reach it.
            xTaskNotifyIndexed(xTaskGetCurrentTaskHandle(), 2, 0x10, eSetBits);
            loop = tarn_event_loop_alloc();
            tarn_event_loop_free(loop);
        },
        options);
    ASSERT_TRUE(result.finished) << result.console;
    const std::string line = "[TarnEventLoop] \033[0mSome events were not processed: 0x10\r\n";
    const size_t first = result.console.find(line);
    EXPECT_NE(first, std::string::npos) << result.console;
    // A second occurrence would mean the raw bits reached the second loop.
    EXPECT_EQ(result.console.find(line, first + 1), std::string::npos) << result.console;
}

// Callback for the misuse cases; each of them fails before the loop could call it.
void nothing(TarnEventLoopObject*, void*) {}

TEST(EventLoop, MisuseIsFatal) {
    struct Case {
        const char* name;
        const char* message;
        std::function<void()> body;
    };
    // Each case must end in a crash with the given message. None frees what it allocates, as the
    // crash ends that run first.
    const std::vector<Case> cases = {
        {"object subscribed twice", "tarn_check failed",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                TarnSemaphore* semaphore = tarn_semaphore_alloc(1, 0);
                tarn_event_loop_subscribe_semaphore(loop, semaphore, TarnEventLoopEventIn, nothing, nullptr);
                // A second subscription for the same object fails even for the other direction,
                // since each object allows one subscription.
                tarn_event_loop_subscribe_semaphore(loop, semaphore, TarnEventLoopEventOut, nothing, nullptr);
            }},
        {"direction taken by another loop", "tarn_check failed",
            [] {
                TarnEventLoop* first = tarn_event_loop_alloc();
                TarnEventLoop* second = tarn_event_loop_alloc();
                TarnSemaphore* semaphore = tarn_semaphore_alloc(1, 0);
                tarn_event_loop_subscribe_semaphore(first, semaphore, TarnEventLoopEventIn, nothing, nullptr);
                // The second loop fails because the semaphore's In direction is already held by
                // the first loop.
                tarn_event_loop_subscribe_semaphore(second, semaphore, TarnEventLoopEventIn, nothing, nullptr);
            }},
        {"event without a direction", "Fatal Error",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                TarnSemaphore* semaphore = tarn_semaphore_alloc(1, 0);
                // An event with a flag but no In or Out bit ends in "Fatal Error" rather than a
                // failed check.
                tarn_event_loop_subscribe_semaphore(loop, semaphore, TarnEventLoopEventFlagEdge, nothing, nullptr);
            }},
        {"null callback", "tarn_check failed",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                TarnSemaphore* semaphore = tarn_semaphore_alloc(1, 0);
                tarn_event_loop_subscribe_semaphore(loop, semaphore, TarnEventLoopEventIn, nullptr, nullptr);
            }},
        {"unsubscribe an object that is not subscribed", "tarn_check failed",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                TarnSemaphore* semaphore = tarn_semaphore_alloc(1, 0);
                // Fails because the object has no subscription on this loop.
                tarn_event_loop_unsubscribe(loop, semaphore);
            }},
        {"free a loop with a subscription", "tarn_check failed",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                TarnSemaphore* semaphore = tarn_semaphore_alloc(1, 0);
                tarn_event_loop_subscribe_semaphore(loop, semaphore, TarnEventLoopEventIn, nothing, nullptr);
                tarn_event_loop_free(loop);
            }},
        {"subscribe from a foreign thread", "tarn_check failed",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                TarnThread* helper = start_helper(
                    "Intruder",
                    [](void* context) -> int32_t {
                        TarnSemaphore* semaphore = tarn_semaphore_alloc(1, 0);
                        // Runs on the helper thread, not the loop's owner, so the owner check
                        // fails inside the helper.
                        tarn_event_loop_subscribe_semaphore(
                            static_cast<TarnEventLoop*>(context), semaphore, TarnEventLoopEventIn, nothing, nullptr);
                        return 0;
                    },
                    loop);
                join_helper(helper);
            }},
        {"run a running loop", "tarn_check failed",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                tarn_event_loop_pend_callback(
                    loop, [](void* context) { tarn_event_loop_run(static_cast<TarnEventLoop*>(context)); }, loop);
                tarn_event_loop_run(loop);
            }},
    };
    for(const Case& c : cases) {
        // Each case gets its own run. The expectations require it to stop unfinished with a crash
        // record.
        auto result = corvid::testing::run(c.body);
        EXPECT_FALSE(result.finished) << c.name;
        ASSERT_TRUE(result.crash.has_value()) << c.name << result.console;
        // The message must match exactly: "tarn_check failed" for failed checks and "Fatal Error"
        // for the missing direction.
        EXPECT_EQ(result.crash->message, c.message) << c.name;
    }
}

} // namespace
