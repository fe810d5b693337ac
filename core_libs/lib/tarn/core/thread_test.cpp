// Threads on a booted simulated system: life cycle through the reaper, state
// callbacks, application ids, thread flags with time-outs and from interrupts.
#include <tarn/tarn.h>

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned kTestInterrupt = sim::kFirstDeviceException + 61; // USART1

void expect_crash(const corvid::testing::Result& result, const char* message) {
    ASSERT_TRUE(result.crash.has_value()) << result.console;
    EXPECT_EQ(result.crash->message, message);
}

int32_t return_seven(void*) {
    return 7;
}

struct StateLog {
    std::vector<TarnThreadState> states;
};

void record_state(TarnThread*, TarnThreadState state, void* context) {
    static_cast<StateLog*>(context)->states.push_back(state);
}

TEST(Thread, StoppedOnlyAfterTheReaperAndRestartable) {
    std::vector<TarnThreadState> states;
    int32_t codes[2] = {};
    TarnThreadState right_after_start[2] = {};
    auto result = corvid::testing::run([&] {
        StateLog* log = new StateLog();
        TarnThread* thread = tarn_thread_alloc_ex("Seven", 1024, return_seven, nullptr);
        tarn_thread_set_state_callback(thread, record_state);
        tarn_thread_set_state_context(thread, log);
        for(int run = 0; run < 2; run++) {
            tarn_thread_start(thread);
            right_after_start[run] = tarn_thread_get_state(thread);
            tarn_thread_join(thread);
            codes[run] = tarn_thread_get_return_code(thread);
        }
        tarn_thread_free(thread);
        {
            sim::HostAllocScope host;
            states = log->states;
        }
        delete log;
    });
    ASSERT_TRUE(result.finished) << result.console;
    using S = std::vector<TarnThreadState>;
    const S once = {TarnThreadStateStarting, TarnThreadStateRunning, TarnThreadStateStopping, TarnThreadStateStopped};
    S twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(states, twice);
    EXPECT_EQ(codes[0], 7);
    EXPECT_EQ(codes[1], 7);
    // The thread was created by a higher-priority thread and has not run yet when
    // start returns; whatever it does, only the reaper reports it stopped.
    EXPECT_EQ(right_after_start[0], TarnThreadStateStarting);
    EXPECT_EQ(right_after_start[1], TarnThreadStateStarting);
}

// The Stopped callback runs in the reaper, after the state already reads
// Stopped; an owner that joins and frees must not pull the thread from under it.
struct SlowStoppedCallback {
    volatile bool finished = false;
};

void slow_stopped_callback(TarnThread* thread, TarnThreadState state, void* context) {
    if(state != TarnThreadStateStopped) return;
    tarn_delay_ms(10);
    static_cast<SlowStoppedCallback*>(context)->finished = tarn_thread_get_return_code(thread) == 7;
}

TEST(Thread, JoinWaitsForTheStoppedCallback) {
    bool finished_at_join = false;
    auto result = corvid::testing::run([&] {
        SlowStoppedCallback* observed = new SlowStoppedCallback();
        TarnThread* thread = tarn_thread_alloc_ex("Seven", 1024, return_seven, nullptr);
        tarn_thread_set_state_callback(thread, slow_stopped_callback);
        tarn_thread_set_state_context(thread, observed);
        tarn_thread_start(thread);
        tarn_thread_join(thread);
        finished_at_join = observed->finished;
        tarn_thread_free(thread);
        delete observed;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(finished_at_join);
}

TEST(Thread, ApplicationIds) {
    std::string own;
    std::string idle;
    std::string timer;
    std::string null_id;
    auto result = corvid::testing::run([&] {
        sim::HostAllocScope host;
        own = tarn_thread_get_appid(tarn_thread_get_current_id());
        idle = tarn_thread_get_appid((TarnThreadId)xTaskGetIdleTaskHandle());
        timer = tarn_thread_get_appid((TarnThreadId)xTimerGetTimerDaemonTaskHandle());
        null_id = tarn_thread_get_appid(nullptr);
    });
    ASSERT_TRUE(result.finished) << result.console;
    // Init was created before the scheduler ("driver"); the test thread inherits it.
    EXPECT_EQ(own, "driver");
    EXPECT_EQ(idle, "system");
    EXPECT_EQ(timer, "system");
    EXPECT_EQ(null_id, "system");
}

std::string grandchild_appid;

int32_t record_own_appid(void*) {
    sim::HostAllocScope host;
    grandchild_appid = tarn_thread_get_appid(tarn_thread_get_current_id());
    return 0;
}

TEST(Thread, AppidInheritsFromTheCreator) {
    TarnThread* grandchild = nullptr;
    auto result = corvid::testing::run([&] {
        TarnThread* child = tarn_thread_alloc_ex(
            "Child", 2048,
            [](void* context) -> int32_t {
                // Allocated here, started later by someone else: the appid is the creator's.
                *static_cast<TarnThread**>(context) =
                    tarn_thread_alloc_ex("Grandchild", 1024, record_own_appid, nullptr);
                return 0;
            },
            &grandchild);
        tarn_thread_set_appid(child, "storage");
        tarn_thread_start(child);
        tarn_thread_join(child);
        tarn_thread_free(child);
        tarn_thread_start(grandchild);
        tarn_thread_join(grandchild);
        tarn_thread_free(grandchild);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(grandchild_appid, "storage");
}

TEST(Thread, FlagsWaitTimeoutsAndErrors) {
    uint32_t set_with_bit31 = 0;
    uint32_t no_wait = 0;
    uint32_t timed_out = 0;
    uint32_t waited_ticks = 0;
    uint32_t bit31_wait = 0;
    auto result = corvid::testing::run([&] {
        set_with_bit31 = tarn_thread_flags_set(tarn_thread_get_current_id(), 0x80000001U);
        no_wait = tarn_thread_flags_wait(0x1, TarnFlagWaitAny, 0);
        uint32_t start = tarn_get_tick();
        timed_out = tarn_thread_flags_wait(0x1, TarnFlagWaitAny, 5);
        waited_ticks = tarn_get_tick() - start;
        bit31_wait = tarn_thread_flags_wait(0x80000000U, TarnFlagWaitAny, 0);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(set_with_bit31, (uint32_t)TarnFlagErrorParameter);
    EXPECT_EQ(no_wait, (uint32_t)TarnFlagErrorResource); // the refused set left nothing behind
    EXPECT_EQ(timed_out, (uint32_t)TarnFlagErrorTimeout);
    EXPECT_EQ(waited_ticks, 5U);
    EXPECT_EQ(bit31_wait, (uint32_t)TarnFlagErrorParameter);
}

struct FlagsCase {
    const char* name;
    uint32_t wait_flags;
    uint32_t options;
    std::vector<uint32_t> sets; // one set per tick from a helper thread
    uint32_t expected;
    uint32_t left_over; // notification bits still set afterwards
};

TEST(Thread, FlagsWaitAnyAllAndNoClear) {
    const FlagsCase cases[] = {
        {"any", 0x6, TarnFlagWaitAny, {0x4}, 0x4, 0x0},
        {"all collects partial wake-ups", 0x6, TarnFlagWaitAll, {0x2, 0x8, 0x4}, 0xE, 0x8},
        {"no clear keeps the bits", 0x3, TarnFlagWaitAny | TarnFlagNoClear, {0x1}, 0x1, 0x1},
    };
    for(const FlagsCase& c : cases) {
        uint32_t got = 0;
        uint32_t left = 0;
        auto result = corvid::testing::run([&] {
            struct Setter {
                TarnThreadId target;
                const std::vector<uint32_t>* sets;
            } setter{tarn_thread_get_current_id(), &c.sets};
            TarnThread* helper = tarn_thread_alloc_ex(
                "Setter", 1024,
                [](void* context) -> int32_t {
                    Setter* s = static_cast<Setter*>(context);
                    for(uint32_t flags : *s->sets) {
                        tarn_delay_tick(1);
                        tarn_thread_flags_set(s->target, flags);
                    }
                    return 0;
                },
                &setter);
            tarn_thread_start(helper);
            got = tarn_thread_flags_wait(c.wait_flags, c.options, 100);
            tarn_thread_join(helper);
            tarn_thread_free(helper);
            left = tarn_thread_flags_set(tarn_thread_get_current_id(), 0);
        });
        ASSERT_TRUE(result.finished) << c.name << result.console;
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(left, c.left_over) << c.name;
    }
}

TEST(Thread, FlagsSetFromAnInterruptWakeTheWaiter) {
    uint32_t got = 0;
    uint32_t woke_at = 0;
    auto result = corvid::testing::run([&] {
        TarnThreadId self = tarn_thread_get_current_id();
        {
            sim::HostAllocScope host;
            sim::irq_set_handler(kTestInterrupt, [self] { tarn_thread_flags_set(self, 0x10); });
            sim::irq_set_priority(kTestInterrupt, 10);
            sim::irq_enable(kTestInterrupt);
            sim::schedule_in(3 * sim::kNsPerMs, [] { sim::irq_set_pending(kTestInterrupt); });
        }
        got = tarn_thread_flags_wait(0x10, TarnFlagWaitAny, TarnWaitForever);
        woke_at = tarn_get_tick();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(got, 0x10U);
    EXPECT_EQ(woke_at, 3U);
}

TEST(Thread, StackSizeLimits) {
    auto ok = corvid::testing::run([] {
        TarnThread* thread = tarn_thread_alloc();
        tarn_thread_set_stack_size(thread, TARN_THREAD_STACK_SIZE_MAX);
        tarn_thread_free(thread);
    });
    EXPECT_TRUE(ok.finished) << ok.console;
    EXPECT_FALSE(ok.crash.has_value());

    for(size_t bad : {size_t{0}, size_t{262144}, size_t{1022}}) {
        auto result = corvid::testing::run([bad] {
            TarnThread* thread = tarn_thread_alloc();
            tarn_thread_set_stack_size(thread, bad);
        });
        EXPECT_FALSE(result.finished);
        expect_crash(result, "tarn_check failed");
    }
}

TEST(Thread, MisuseIsFatal) {
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"start without callback",
            [] {
                TarnThread* thread = tarn_thread_alloc();
                tarn_thread_set_stack_size(thread, 1024);
                tarn_thread_start(thread);
            }},
        {"priority above 31", [] { tarn_thread_set_priority(tarn_thread_alloc(), (TarnThreadPriority)32); }},
        {"join oneself", [] { tarn_thread_join(tarn_thread_get_current()); }},
        {"setter while running", [] { tarn_thread_set_name(tarn_thread_get_current(), "renamed"); }},
        {"free a service", [] { tarn_thread_free(tarn_thread_alloc_service("Svc", 1024, return_seven, nullptr)); }},
        {"yield from an interrupt",
            [] {
                {
                    sim::HostAllocScope host;
                    sim::irq_set_handler(kTestInterrupt, [] { tarn_thread_yield(); });
                    sim::irq_set_priority(kTestInterrupt, 10);
                    sim::irq_enable(kTestInterrupt);
                }
                sim::irq_set_pending(kTestInterrupt);
                tarn_delay_tick(1);
            }},
    };
    for(const auto& [name, body] : cases) {
        auto result = corvid::testing::run(body);
        EXPECT_FALSE(result.finished) << name;
        ASSERT_TRUE(result.crash.has_value()) << name << result.console;
        EXPECT_EQ(result.crash->message, "tarn_check failed") << name;
    }
}

TEST(Thread, ReturningServiceHaltsTheSystem) {
    auto result = corvid::testing::run([] {
        TarnThread* service = tarn_thread_alloc_service("QuitterSrv", 1024, return_seven, nullptr);
        tarn_thread_start(service);
        tarn_delay_tick(10);
    });
    expect_crash(result, "Service threads MUST NOT return");
    EXPECT_EQ(result.crash->origin, "QuitterSrv");
}

void* leaked_block = nullptr;

TEST(Thread, HeapTracingReportsTheBalance) {
    size_t leaked_balance = 0;
    size_t tidy_balance = 0;
    corvid::testing::Options options;
    options.heap_track_mode = TarnHalHeapTrackModeAll;
    auto result = corvid::testing::run(
        [&] {
            TarnThread* leaky = tarn_thread_alloc_ex(
                "Leaky", 1024,
                [](void*) -> int32_t {
                    leaked_block = malloc(100);
                    return 0;
                },
                nullptr);
            TarnThread* tidy = tarn_thread_alloc_ex(
                "Tidy", 1024,
                [](void*) -> int32_t {
                    free(malloc(100));
                    return 0;
                },
                nullptr);
            tarn_thread_start(leaky);
            tarn_thread_join(leaky);
            tarn_thread_start(tidy);
            tarn_thread_join(tidy);
            leaked_balance = tarn_thread_get_heap_size(leaky);
            tidy_balance = tarn_thread_get_heap_size(tidy);
            free(leaked_block);
        },
        options);
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(leaked_balance, 112U); // 100 bytes and the header, rounded up to 8
    EXPECT_EQ(tidy_balance, 0U);
    EXPECT_NE(result.console.find("[E][TarnThread] \x1b[0mLeaky allocation balance: 112\r\n"), std::string::npos)
        << result.console;
    EXPECT_NE(result.console.find("[I][TarnThread] \x1b[0mTidy allocation balance: 0\r\n"), std::string::npos)
        << result.console;
}

} // namespace
