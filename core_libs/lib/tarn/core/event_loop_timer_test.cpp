// Event-loop timers and the tick on a booted simulated system: expiry order,
// skipped periods, requests from a timer's own callback, the tick's catch-up.
#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Strings;

// Names and ticks (relative to `start_tick`) of the callbacks, recorded
// under a host-allocation scope because callbacks run as system code.
struct Trace {
    Strings entries;
    uint32_t start_tick = 0;

    // Called just before tarn_event_loop_run, so recorded ticks count from the moment the loop
    // starts.
    void begin() { start_tick = tarn_get_tick(); }
    void add_at(const std::string& what) {
        sim::HostAllocScope host;
        // Each entry reads name@ticks; for example "b@5" is a call 5 ticks after begin.
        entries.push_back(what + "@" + std::to_string(tarn_get_tick() - start_tick));
    }
};

// One timer of a test: its callback records its name and may act on the timer.
struct Timer {
    const char* name;
    Trace* trace;
    TarnEventLoopTimer* timer;
    // Optional hook that runs after the trace entry is added. It receives this Timer and may use
    // action_context.
    void (*action)(Timer* self);
    void* action_context;
    // Number of calls so far. It is counted before action runs, so an action sees 1 on the first
    // call.
    int fired;
};

void on_timer(void* context) {
    Timer* self = static_cast<Timer*>(context);
    self->fired++;
    self->trace->add_at(self->name);
    if(self->action) self->action(self);
}

Timer* add_timer(TarnEventLoop* loop, Trace* trace, const char* name, TarnEventLoopTimerType type) {
    // The Timer itself is the callback context, so it must stay allocated until its tarn timer is
    // freed.
    Timer* timer = new Timer{name, trace, nullptr, nullptr, nullptr, 0};
    timer->timer = tarn_event_loop_timer_alloc(loop, on_timer, type, timer);
    return timer;
}

void stop_loop(void* context) {
    tarn_event_loop_stop(static_cast<TarnEventLoop*>(context));
}

// Stops the loop at `ticks` with a timer of its own; returns it for freeing.
TarnEventLoopTimer* stop_after(TarnEventLoop* loop, uint32_t ticks) {
    // A one-shot timer. Its start is queued after the test's other starts, so it is applied last
    // among them.
    TarnEventLoopTimer* timer = tarn_event_loop_timer_alloc(loop, stop_loop, TarnEventLoopTimerTypeOnce, loop);
    tarn_event_loop_timer_start(timer, ticks);
    return timer;
}

// Blocks the loop's thread for `ticks` from a pending callback on the first turn.
void block_loop_first(TarnEventLoop* loop, uint32_t* ticks) {
    // The delay runs inside a callback on the loop's thread, so nothing else on that loop runs
    // meanwhile. The ticks value must outlive that first turn.
    tarn_event_loop_pend_callback(
        loop, [](void* context) { tarn_delay_tick(*static_cast<uint32_t*>(context)); }, ticks);
}

TEST(EventLoopTimer, ExpiryOrderAndRemainingTime) {
    Trace trace;
    uint32_t a_remaining = 0;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        Timer* a = add_timer(loop, &trace, "a", TarnEventLoopTimerTypeOnce);
        Timer* b = add_timer(loop, &trace, "b", TarnEventLoopTimerTypeOnce);
        Timer* c = add_timer(loop, &trace, "c", TarnEventLoopTimerTypeOnce);
        Timer* d = add_timer(loop, &trace, "d", TarnEventLoopTimerTypeOnce);
        Timer* e = add_timer(loop, &trace, "e", TarnEventLoopTimerTypeOnce);
        // All five starts are queued and then applied together on the loop's first turn, so they
        // share one start time and ties keep this order.
        tarn_event_loop_timer_start(a->timer, 10);
        tarn_event_loop_timer_start(b->timer, 5);
        tarn_event_loop_timer_start(c->timer, 10);
        tarn_event_loop_timer_start(d->timer, 5);
        tarn_event_loop_timer_start(e->timer, 3);
        struct Peek {
            Timer* a;
            uint32_t* remaining;
        } peek{a, &a_remaining};
        e->action_context = &peek;
        // e fires at 3 and reads a's remaining time: 10 - 3 = 7.
        e->action = [](Timer* self) {
            Peek* peek = static_cast<Peek*>(self->action_context);
            *peek->remaining = tarn_event_loop_timer_get_remaining_time(peek->a->timer);
        };
        // Stops the loop at 20, after the last expiry at 10.
        TarnEventLoopTimer* stop = stop_after(loop, 20);
        trace.begin();
        tarn_event_loop_run(loop);
        // The timers are freed by request after the loop has returned. The Timer wrappers can go
        // at once because the stopped loop runs no more callbacks.
        for(Timer* timer : {a, b, c, d, e}) {
            tarn_event_loop_timer_free(timer->timer);
            delete timer;
        }
        tarn_event_loop_timer_free(stop);
        tarn_event_loop_free(loop);
    });
    ASSERT_TRUE(result.finished) << result.console;
    // Soonest first; equal expiries in the order they were started.
    EXPECT_EQ(trace.entries, (Strings{"e@3", "b@5", "d@5", "a@10", "c@10"}));
    EXPECT_EQ(a_remaining, 7U);
}

TEST(EventLoopTimer, PeriodicTimerSkipsMissedPeriods) {
    Trace trace;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        Timer* timer = add_timer(loop, &trace, "p", TarnEventLoopTimerTypePeriodic);
        // Started at tick 0 with period 100, so its grid is 100, 200, 300 and so on.
        tarn_event_loop_timer_start(timer->timer, 100);
        uint32_t blocked = 350;
        // The first turn's pending callback blocks the loop until 350, so the expiries at 100, 200
        // and 300 pass unseen.
        block_loop_first(loop, &blocked);
        // Stops at 550, after the expiry at 500.
        TarnEventLoopTimer* stop = stop_after(loop, 550);
        trace.begin();
        tarn_event_loop_run(loop);
        tarn_event_loop_timer_free(timer->timer);
        tarn_event_loop_timer_free(stop);
        tarn_event_loop_free(loop);
        delete timer;
    });
    ASSERT_TRUE(result.finished) << result.console;
    // One late call for the three missed periods, then back on the grid of the first start.
    EXPECT_EQ(trace.entries, (Strings{"p@350", "p@400", "p@500"}));
}

TEST(EventLoopTimer, LastStartBeforeTheLoopAppliesItWins) {
    Trace trace;
    uint32_t interval = 0;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        Timer* timer = add_timer(loop, &trace, "t", TarnEventLoopTimerTypeOnce);
        tarn_event_loop_timer_start(timer->timer, 50);
        // This start replaces the queued one for 50, so only 20 is ever applied and no 50-tick
        // expiry happens.
        tarn_event_loop_timer_start(timer->timer, 20);
        TarnEventLoopTimer* stop = stop_after(loop, 80);
        trace.begin();
        tarn_event_loop_run(loop);
        // Read after the run; the applied interval is the winning 20.
        interval = tarn_event_loop_timer_get_interval(timer->timer);
        tarn_event_loop_timer_free(timer->timer);
        tarn_event_loop_timer_free(stop);
        tarn_event_loop_free(loop);
        delete timer;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(trace.entries, (Strings{"t@20"}));
    EXPECT_EQ(interval, 20U);
}

TEST(EventLoopTimer, RequestsFromTheTimersOwnCallback) {
    Trace trace;
    int freed_fired = 0;
    size_t heap_before = 0;
    size_t heap_after = 0;
    auto result = corvid::testing::run([&] {
        // Free heap is sampled before anything is allocated. The final check then shows that the
        // loop and every timer were released, including the one freed from its own callback.
        heap_before = xPortGetFreeHeapSize();
        TarnEventLoop* loop = tarn_event_loop_alloc();
        // Restarted late in its first call: the next period counts from the
        // moment the loop applies the request (13), not from the expiry (10).
        Timer* restarted = add_timer(loop, &trace, "r", TarnEventLoopTimerTypePeriodic);
        restarted->action = [](Timer* self) {
            // Only on the first call. The 3-tick delay means the restart is applied at 13, so the
            // later calls come at 23 and 33.
            if(self->fired == 1) {
                tarn_delay_tick(3);
                tarn_event_loop_timer_restart(self->timer);
            }
        };
        tarn_event_loop_timer_start(restarted->timer, 10);
        // Freed in its first call: it never fires again.
        Timer* freed = add_timer(loop, &trace, "f", TarnEventLoopTimerTypePeriodic);
        // The timer is freed at 4, right after it was rescheduled. The queued free takes it out of
        // the list before its next expiry at 8.
        freed->action = [](Timer* self) { tarn_event_loop_timer_free(self->timer); };
        tarn_event_loop_timer_start(freed->timer, 4);
        // A one-shot timer started again from its own callback fires again.
        Timer* again = add_timer(loop, &trace, "o", TarnEventLoopTimerTypeOnce);
        again->action = [](Timer* self) {
            // Started again at 6 for 15 ticks, which gives the second call at 21. On that call
            // fired is 2, so the timer stays stopped.
            if(self->fired == 1) tarn_event_loop_timer_start(self->timer, 15);
        };
        tarn_event_loop_timer_start(again->timer, 6);
        TarnEventLoopTimer* stop = stop_after(loop, 40);
        trace.begin();
        tarn_event_loop_run(loop);
        // Copied before the wrapper is deleted.
        freed_fired = freed->fired;
        tarn_event_loop_timer_free(restarted->timer);
        tarn_event_loop_timer_free(again->timer);
        tarn_event_loop_timer_free(stop);
        tarn_event_loop_free(loop);
        delete restarted;
        delete freed;
        delete again;
        heap_after = xPortGetFreeHeapSize();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(trace.entries, (Strings{"f@4", "o@6", "r@10", "o@21", "r@23", "r@33"}));
    EXPECT_EQ(freed_fired, 1);
    EXPECT_EQ(heap_after, heap_before);
}

TEST(EventLoopTimer, StopRequest) {
    Trace trace;
    bool running_after = true;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        Timer* stopped = add_timer(loop, &trace, "s", TarnEventLoopTimerTypePeriodic);
        // Periodic every 10 ticks; without the stop it would fire at 10, 20 and 30.
        tarn_event_loop_timer_start(stopped->timer, 10);
        Timer* stopper = add_timer(loop, &trace, "x", TarnEventLoopTimerTypeOnce);
        stopper->action_context = stopped;
        // Fires at 15 and queues a stop for s, which is applied before s's next expiry at 20.
        stopper->action = [](Timer* self) {
            tarn_event_loop_timer_stop(static_cast<Timer*>(self->action_context)->timer);
        };
        tarn_event_loop_timer_start(stopper->timer, 15);
        TarnEventLoopTimer* stop = stop_after(loop, 40);
        trace.begin();
        tarn_event_loop_run(loop);
        // The stop applied during the run leaves the timer reported as not running.
        running_after = tarn_event_loop_timer_is_running(stopped->timer);
        tarn_event_loop_timer_free(stopped->timer);
        tarn_event_loop_timer_free(stopper->timer);
        tarn_event_loop_timer_free(stop);
        tarn_event_loop_free(loop);
        delete stopped;
        delete stopper;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(trace.entries, (Strings{"s@10", "x@15"}));
    EXPECT_FALSE(running_after);
}

TEST(EventLoopTimer, TickCatchesUpOnePerTurnAndYieldsToTimers) {
    Trace trace;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        // The tick's base is at tick 0, so its calls are due at 8, 16, 24, 32 and 40.
        tarn_event_loop_tick_set(
            loop, 8, [](void* context) { static_cast<Trace*>(context)->add_at("tick"); }, &trace);
        Timer* timer = add_timer(loop, &trace, "t", TarnEventLoopTimerTypeOnce);
        tarn_event_loop_timer_start(timer->timer, 32);
        uint32_t blocked = 30;
        // Blocking until 30 leaves the calls due at 8, 16 and 24 outstanding. The loop makes them
        // one per turn, and the next call falls due at 32.
        block_loop_first(loop, &blocked);
        // Stopping at 41 ends the run before the call due at 48.
        TarnEventLoopTimer* stop = stop_after(loop, 41);
        trace.begin();
        tarn_event_loop_run(loop);
        tarn_event_loop_timer_free(timer->timer);
        tarn_event_loop_timer_free(stop);
        tarn_event_loop_free(loop);
        delete timer;
    });
    ASSERT_TRUE(result.finished) << result.console;
    // 30 blocked ticks owe three calls, made on the next three turns; at 32 the
    // timer's turn comes first and the tick follows on the next turn.
    EXPECT_EQ(trace.entries, (Strings{"tick@30", "tick@30", "tick@30", "t@32", "tick@32", "tick@40"}));
}

TEST(EventLoopTimer, TickOff) {
    int ticks = 0;
    auto result = corvid::testing::run([&] {
        TarnEventLoop* loop = tarn_event_loop_alloc();
        tarn_event_loop_tick_set(
            loop, 2, [](void* context) { (*static_cast<int*>(context))++; }, &ticks);
        // A null callback with interval 0 passes the check, because 0 is refused only together
        // with a callback. It switches the tick off.
        tarn_event_loop_tick_set(loop, 0, nullptr, nullptr);
        TarnEventLoopTimer* stop = stop_after(loop, 10);
        tarn_event_loop_run(loop);
        tarn_event_loop_timer_free(stop);
        tarn_event_loop_free(loop);
    });
    ASSERT_TRUE(result.finished) << result.console;
    // With interval 2, the first callback would have run about five times in 10 ticks; it ran
    // none.
    EXPECT_EQ(ticks, 0);
}

void nothing(void*) {}

TEST(EventLoopTimer, MisuseIsFatal) {
    // Each case runs in its own simulated system and must end in a failed tarn_check instead of
    // finishing.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"request after free",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                TarnEventLoopTimer* timer =
                    tarn_event_loop_timer_alloc(loop, nothing, TarnEventLoopTimerTypeOnce, nullptr);
                tarn_event_loop_timer_free(timer);
                // Fails the check that no request may follow a queued free.
                tarn_event_loop_timer_start(timer, 5);
            }},
        {"timer type above periodic",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                // 2 is above TarnEventLoopTimerTypePeriodic, the largest type that alloc accepts.
                tarn_event_loop_timer_alloc(loop, nothing, (TarnEventLoopTimerType)2, nullptr);
            }},
        {"tick of 0 with a callback",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                // A callback needs a nonzero interval.
                tarn_event_loop_tick_set(loop, 0, nothing, nullptr);
            }},
        {"free a loop with an active timer",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                TarnEventLoopTimer* timer =
                    tarn_event_loop_timer_alloc(loop, nothing, TarnEventLoopTimerTypeOnce, nullptr);
                tarn_event_loop_timer_start(timer, 5);
                // The test expects freeing the loop while this timer is started to fail a
                // tarn_check.
                tarn_event_loop_free(loop);
            }},
        {"start from a foreign thread",
            [] {
                TarnEventLoop* loop = tarn_event_loop_alloc();
                TarnEventLoopTimer* timer =
                    tarn_event_loop_timer_alloc(loop, nothing, TarnEventLoopTimerTypeOnce, nullptr);
                // The helper thread does not own the loop, so check_timer_owner inside the start
                // fails there.
                TarnThread* helper = tarn_thread_alloc_ex(
                    "Intruder", 2048,
                    [](void* context) -> int32_t {
                        tarn_event_loop_timer_start(static_cast<TarnEventLoopTimer*>(context), 5);
                        return 0;
                    },
                    timer);
                tarn_thread_start(helper);
                // Joining waits for the helper, whose failed check ends the run.
                tarn_thread_join(helper);
            }},
    };
    for(const auto& [name, body] : cases) {
        auto result = corvid::testing::run(body);
        // A fatal check stops the run, so it must not report finished.
        EXPECT_FALSE(result.finished) << name;
        ASSERT_TRUE(result.crash.has_value()) << name << result.console;
        // The crash must come from tarn_check and not from some other fault.
        EXPECT_EQ(result.crash->message, "tarn_check failed") << name;
    }
}

} // namespace
