/*
 * Checks task notifications on the simulated kernel. Each test boots with tasks spawned through
 * the Kernel fixture, advances simulated time with sim::run_for, and compares the trace of note
 * calls. As the expected strings show, each trace entry starts with the tick at which it was
 * written. interrupt_at injects interrupt code at a simulated nanosecond time.
 */
#include <FreeRTOS.h>
#include <task.h>

#include "rtos_test_support.h"

using rtos_test::Kernel;
using testing::ElementsAre;

namespace {

// Converts milliseconds to simulator nanoseconds; with the 1 ms tick, ms(25) is the moment tick 25
// begins.
constexpr uint64_t ms(uint64_t n) {
    return n * sim::kNsPerMs;
}

class Notifications : public Kernel {};

TEST_F(Notifications, IndicesAreIndependentAndMasksApply) {
    boot([this] {
        // At priority 5 the waiter runs before the notifier (3) and blocks on index 1. The
        // notifier's write to index 2 leaves it blocked, and its write of 0xfe to index 1 wakes
        // and preempts it, all within tick 0.
        TaskHandle_t waiter = spawn("waiter", 5, [this] {
            uint32_t value = 0;
            // Entry mask clears bit 0 of value 1 before waiting; exit mask clears 0xf0.
            EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0x1, 0xf0, &value, portMAX_DELAY), pdTRUE);
            note("index 1: " + std::to_string(value));
            EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 1, 0), 0x0eu);
            // Index 2 was notified meanwhile and keeps its own value.
            EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0xffffffff, &value, 0), pdTRUE);
            note("index 2: " + std::to_string(value));
            // Index 2's exit mask cleared every bit and nothing is pending, so this zero-wait call
            // fails and stores the current value, 0, over the earlier 7.
            EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0, &value, 0), pdFALSE);
            EXPECT_EQ(value, 0u);
        });
        spawn("notifier", 3, [waiter] {
            uint32_t previous = 99;
            EXPECT_EQ(xTaskNotifyAndQueryIndexed(waiter, 2, 7, eSetValueWithOverwrite, &previous), pdPASS);
            EXPECT_EQ(previous, 0u);
            EXPECT_EQ(xTaskNotifyIndexed(waiter, 1, 0xfe, eSetBits), pdPASS);
        });
    });
    sim::run_for(ms(1));
    EXPECT_THAT(trace, ElementsAre("0 index 1: 254", "0 index 2: 7"));
}

TEST_F(Notifications, ActionsFollowTheStockKernel) {
    boot([this] {
        TaskHandle_t self = spawn("self", 5, [this] {
            TaskHandle_t me = xTaskGetCurrentTaskHandle();
            uint32_t value = 0;
            // Walks one slot: set 5, refuse 6 while 5 is unread, increment to 6, then read it back
            // unchanged with eNoAction.
            EXPECT_EQ(xTaskNotifyIndexed(me, 1, 5, eSetValueWithoutOverwrite), pdPASS);
            EXPECT_EQ(xTaskNotifyIndexed(me, 1, 6, eSetValueWithoutOverwrite), pdFAIL); // unread value stays
            EXPECT_EQ(xTaskNotifyIndexed(me, 1, 0, eIncrement), pdPASS);
            EXPECT_EQ(xTaskNotifyAndQueryIndexed(me, 1, 0, eNoAction, &value), pdPASS);
            EXPECT_EQ(value, 6u);
            EXPECT_EQ(xTaskNotifyStateClearIndexed(me, 1), pdPASS);
            EXPECT_EQ(xTaskNotifyStateClearIndexed(me, 1), pdFAIL);
            // Counting semantics of take/give.
            xTaskNotifyGiveIndexed(me, 0);
            xTaskNotifyGiveIndexed(me, 0);
            xTaskNotifyGiveIndexed(me, 0);
            EXPECT_EQ(ulTaskNotifyTakeIndexed(0, pdFALSE, 0), 3u);
            EXPECT_EQ(ulTaskNotifyTakeIndexed(0, pdTRUE, 0), 2u);
            EXPECT_EQ(ulTaskNotifyTakeIndexed(0, pdTRUE, 0), 0u);
            note("done");
        });
        (void)self;
    });
    sim::run_for(ms(1));
    EXPECT_THAT(trace, ElementsAre("0 done"));
}

TEST_F(Notifications, WaitTimesOutInTicks) {
    boot([this] {
        spawn("waiter", 5, [this] {
            uint32_t value = 1;
            // The first wait times out at tick 25 and the take then waits 10 ticks more, so the
            // notes land at 25 and 35.
            EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &value, 25), pdFALSE);
            note("timed out with " + std::to_string(value));
            EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdTRUE, 10), 0u);
            note("take timed out");
        });
    });
    sim::run_for(ms(100));
    EXPECT_THAT(trace, ElementsAre("25 timed out with 0", "35 take timed out"));
}

TEST_F(Notifications, FromAnInterruptPreemptsTheInterruptedTask) {
    TaskHandle_t high = nullptr;
    boot([&] {
        high = spawn("high", 9, [this] {
            uint32_t value = 0;
            while(xTaskNotifyWaitIndexed(1, 0, 0xffffffff, &value, portMAX_DELAY) == pdTRUE) {
                note("high got " + std::to_string(value));
            }
        });
        // Spins at priority 2 until tick 8 without blocking, so only the interrupt can get the
        // high task running sooner.
        spawn("busy", 2, [this] {
            while(xTaskGetTickCount() < 8) {
                (void)sim_cycle_counter_read();
            }
            note("busy done");
        });
    });
    // At 3.5 ms the first call sets 0x10 and readies high. The second ORs in 0x01, so high wakes
    // in tick 3 with 0x11 (17) and clears every bit on exit before waiting again.
    interrupt_at(ms(3) + 500'000, [&] {
        BaseType_t woken = pdFALSE;
        EXPECT_EQ(xTaskNotifyIndexedFromISR(high, 1, 0x10, eSetBits, &woken), pdPASS);
        EXPECT_EQ(woken, pdTRUE);
        uint32_t previous = 0;
        BaseType_t woken_again = pdFALSE;
        xTaskNotifyAndQueryIndexedFromISR(high, 1, 0x01, eSetBits, &previous, &woken_again);
        EXPECT_EQ(previous, 0x10u);
        EXPECT_EQ(woken_again, pdFALSE); // already woken
        portYIELD_FROM_ISR(woken);
    });
    sim::run_for(ms(20));
    EXPECT_THAT(trace, ElementsAre("3 high got 17", "8 busy done"));
}

} // namespace
