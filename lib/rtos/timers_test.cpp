#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

#include "rtos_test_support.h"

using rtos_test::Kernel;
using testing::ElementsAre;

namespace {

constexpr uint64_t ms(uint64_t n) {
    return n * sim::kNsPerMs;
}

class Timers : public Kernel {
protected:
    static Timers* self;
    StaticTimer_t buffers[4]{};
    TimerHandle_t timers[4]{};

    void SetUp() override { self = this; }
    static void callback(TimerHandle_t timer) {
        self->note(std::string(pcTimerGetName(timer)) + " in " + pcTaskGetName(nullptr));
    }
    TimerHandle_t make(int index, const char* name, TickType_t period, bool periodic) {
        timers[index] =
            xTimerCreateStatic(name, period, periodic ? pdTRUE : pdFALSE, nullptr, callback, &buffers[index]);
        return timers[index];
    }
};
Timers* Timers::self = nullptr;

TEST_F(Timers, OneShotsFireInExpiryOrderInTheTimerTask) {
    boot([this] {
        spawn("starter", 5, [this] {
            xTimerStart(make(0, "late", 30, false), portMAX_DELAY);
            xTimerStart(make(1, "early", 10, false), portMAX_DELAY);
            xTimerStart(make(2, "tie-a", 20, false), portMAX_DELAY);
            xTimerStart(make(3, "tie-b", 20, false), portMAX_DELAY);
            EXPECT_EQ(xTimerIsTimerActive(timers[1]), pdFALSE); // commands wait for the timer task
            vTaskDelay(1);
            EXPECT_EQ(xTimerIsTimerActive(timers[1]), pdTRUE);
        });
    });
    sim::run_for(ms(100));
    EXPECT_THAT(trace,
        ElementsAre("10 early in TimersSrv", "20 tie-a in TimersSrv", "20 tie-b in TimersSrv", "30 late in TimersSrv"));
    EXPECT_EQ(xTimerIsTimerActive(timers[0]), pdFALSE);
}

TEST_F(Timers, PeriodicStopResetAndChangePeriod) {
    boot([this] {
        spawn("driver", 5, [this] {
            xTimerStart(make(0, "tick", 10, true), portMAX_DELAY);
            vTaskDelay(35);
            xTimerChangePeriod(timers[0], 4, portMAX_DELAY); // from now: 39, 43
            vTaskDelay(9);
            xTimerStop(timers[0], portMAX_DELAY);
            vTaskDelay(10);
            xTimerReset(timers[0], portMAX_DELAY); // restarts with period 4: 58
            vTaskDelay(5);
            xTimerDelete(timers[0], portMAX_DELAY);
        });
    });
    sim::run_for(ms(100));
    EXPECT_THAT(trace, ElementsAre("10 tick in TimersSrv", "20 tick in TimersSrv", "30 tick in TimersSrv",
                           "39 tick in TimersSrv", "43 tick in TimersSrv", "58 tick in TimersSrv"));
}

TEST_F(Timers, PeriodCountsFromTheCommandNotFromItsProcessing) {
    boot([this] {
        spawn("busy", 5, [this] {
            xTimerStart(make(0, "t", 3, false), portMAX_DELAY);
            // Keep the timer task from running for 5 ms: the timer is overdue when it starts.
            while(xTaskGetTickCount() < 5) {
                (void)sim_cycle_counter_read();
            }
            note("busy done");
        });
    });
    sim::run_for(ms(20));
    EXPECT_THAT(trace, ElementsAre("5 busy done", "5 t in TimersSrv"));
}

TEST_F(Timers, PendedCallsRunInTheTimerTask) {
    static Timers* fixture;
    fixture = this;
    boot([this] {
        spawn("caller", 5, [this] {
            auto pended = [](void* text, uint32_t value) {
                fixture->note(std::string(static_cast<const char*>(text)) + std::to_string(value) + " in " +
                              pcTaskGetName(nullptr));
            };
            xTimerPendFunctionCall(pended, (void*)"call ", 42, portMAX_DELAY);
            note("queued");
        });
    });
    sim::run_for(ms(5));
    EXPECT_THAT(trace, ElementsAre("0 queued", "0 call 42 in TimersSrv"));
}

TEST_F(Timers, TheTickCountWrapsWithoutLosingWakeUpsOrTimers) {
    // Fifty days of idle time: delays and a periodic timer across the 32-bit wrap.
    int fired = 0;
    static int* counter;
    counter = &fired;
    TickType_t woke = 0;
    boot([&] {
        spawn("sleeper", 5, [&] {
            xTimerStart(xTimerCreateStatic(
                            "hourly", 3600000, pdTRUE, nullptr, [](TimerHandle_t) { ++*counter; }, &buffers[0]),
                portMAX_DELAY);
            vTaskDelay(0xfffffff0u);
            vTaskDelay(0x20);
            woke = xTaskGetTickCount();
        });
    });
    sim::run_for(ms(50ull * 24 * 3600 * 1000));
    EXPECT_EQ(woke, 0x10u);
    EXPECT_EQ(fired, 1200); // 50 days of hours
}

} // namespace
