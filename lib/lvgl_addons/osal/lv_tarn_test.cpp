// The graphics library's OS layer on the core runtime: threads at the mapped priorities, plain
// mutexes, and the one-waiter synchronisation that keeps a signal sent before the wait.
#include "lv_tarn.h"

#include <FreeRTOS.h>
#include <gtest/gtest.h>
#include <lvgl.h>
#include <tarn/tarn.h>
#include <tarn_test.h>
#include <task.h>

#include <vector>

namespace {

struct Signaller {
    lv_thread_sync_t* sync;
    uint32_t delay_ms;
};

void signal_later(void* context) {
    Signaller* s = static_cast<Signaller*>(context);
    tarn_delay_ms(s->delay_ms);
    lv_thread_sync_signal(s->sync);
}

TEST(LvTarnSync, SignalsBeforeTheWaitAreKeptAsOne) {
    std::vector<uint32_t> waited;
    std::vector<int> results;
    auto result = corvid::testing::run([&] {
        static lv_thread_sync_t sync;
        lv_thread_sync_init(&sync);
        // Two signals while nobody waits leave one pending signal.
        lv_thread_sync_signal(&sync);
        lv_thread_sync_signal(&sync);
        uint32_t start = tarn_get_tick();
        const lv_result_t first = lv_thread_sync_wait(&sync);
        const uint32_t first_wait = tarn_get_tick() - start;
        // The second wait blocks until the next signal, 50 ms later from another thread.
        static Signaller signaller{&sync, 50};
        static lv_thread_t thread;
        lv_thread_init(&thread, "signaller", LV_THREAD_PRIO_MID, signal_later, 1024, &signaller);
        start = tarn_get_tick();
        const lv_result_t second = lv_thread_sync_wait(&sync);
        const uint32_t second_wait = tarn_get_tick() - start;
        const bool idle = sync.sync_thread == nullptr && !sync.sync_pending;
        sim::HostAllocScope host;
        waited = {first_wait, second_wait};
        results = {first, second, idle ? 1 : 0, lv_thread_sync_delete(&sync)};
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(waited.size(), 2u);
    EXPECT_EQ(waited[0], 0u);
    // The signaller's delay is at least 50 whole milliseconds.
    EXPECT_GE(waited[1], 50u);
    EXPECT_LE(waited[1], 52u);
    EXPECT_EQ(results, (std::vector<int>{LV_RESULT_OK, LV_RESULT_OK, 1, LV_RESULT_OK}));
}

void note_priority(void* context) {
    *static_cast<UBaseType_t*>(context) = uxTaskPriorityGet(nullptr);
}

TEST(LvTarnThread, LibraryPrioritiesMapToCorePriorities) {
    std::vector<UBaseType_t> priorities(5);
    auto result = corvid::testing::run([&] {
        static lv_thread_t threads[5];
        static UBaseType_t seen[5];
        for(int prio = LV_THREAD_PRIO_LOWEST; prio <= LV_THREAD_PRIO_HIGHEST; prio++) {
            lv_thread_init(
                &threads[prio], "lvthread", static_cast<lv_thread_prio_t>(prio), note_priority, 1024, &seen[prio]);
        }
        tarn_delay_ms(10);
        sim::HostAllocScope host;
        priorities.assign(seen, seen + 5);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(priorities, (std::vector<UBaseType_t>{14, 15, 16, 17, 18}));
}

TEST(LvTarnMutex, LocksAndReportsAReleaseByAStranger) {
    std::vector<int> results;
    auto result = corvid::testing::run([&] {
        static lv_mutex_t mutex;
        lv_mutex_init(&mutex);
        const lv_result_t lock = lv_mutex_lock(&mutex);
        const lv_result_t unlock = lv_mutex_unlock(&mutex);
        // Not held: the core mutex refuses the release.
        const lv_result_t stray = lv_mutex_unlock(&mutex);
        sim::HostAllocScope host;
        results = {lock, unlock, stray};
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(results, (std::vector<int>{LV_RESULT_OK, LV_RESULT_OK, LV_RESULT_INVALID}));
}

TEST(LvTarnMisuse, StopsTheSystem) {
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    const Case cases[] = {
        {"delete a thread",
            [] {
                static lv_thread_t thread;
                lv_thread_delete(&thread);
            },
            "TarnOsal: Cannot delete threads"},
        {"null thread", [] { lv_thread_delete(nullptr); }, "tarn_assert failed"},
        {"null sync", [] { lv_thread_sync_signal(nullptr); }, "tarn_assert failed"},
        {"null mutex", [] { lv_mutex_lock(nullptr); }, "tarn_assert failed"},
        {"null callback",
            [] {
                static lv_thread_t thread;
                lv_thread_init(&thread, "x", LV_THREAD_PRIO_MID, nullptr, 1024, nullptr);
            },
            "tarn_assert failed"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = corvid::testing::run(c.body);
        ASSERT_TRUE(result.crash.has_value()) << result.console;
        EXPECT_EQ(result.crash->message, c.message);
    }
}

} // namespace
