/*
 * Runs event-group scenarios on the simulator. Tasks spawned at boot wait on, set, clear and
 * synchronise on bits while sim::run_for advances simulated time, and each test compares the notes
 * they leave with an expected trace. The interrupt tests show that FromISR set and clear calls
 * only queue work for the timer task at priority 2, so their effect waits until that task runs.
 */
#include <FreeRTOS.h>
#include <event_groups.h>
#include <task.h>

#include "rtos_test_support.h"

using rtos_test::Kernel;
using testing::ElementsAre;

namespace {

// Converts milliseconds to simulator nanoseconds; with the 1 ms tick, ms(10) spans ten ticks.
constexpr uint64_t ms(uint64_t n) {
    return n * sim::kNsPerMs;
}

// Lowercase hex with no prefix, so 0x14 appears in the trace as "14".
std::string hex(uint32_t v) {
    char text[16];
    snprintf(text, sizeof(text), "%x", v);
    return text;
}

class EventGroups : public Kernel {
protected:
    // Memory for the single group each test creates; the returned handle points into it, so it
    // must outlive the tasks that use the group.
    StaticEventGroup_t buffer{};
};

TEST_F(EventGroups, WaitAnyAllAndClearOnExit) {
    EventGroupHandle_t group = nullptr;
    boot([&] {
        group = xEventGroupCreateStatic(&buffer);
        spawn("any", 6, [&] {
            // At priority 6 this task outranks the setter, so it notes "any 6" (the bits before
            // its clear) before xEventGroupSetBits returns 0x4.
            EventBits_t bits = xEventGroupWaitBits(group, 0x3, pdTRUE, pdFALSE, portMAX_DELAY);
            note("any " + hex(bits));
        });
        spawn("all", 5, [&] {
            EventBits_t bits = xEventGroupWaitBits(group, 0x14, pdFALSE, pdTRUE, portMAX_DELAY);
            note("all " + hex(bits));
        });
        spawn("setter", 3, [&] {
            vTaskDelay(1);
            note("set -> " + hex(xEventGroupSetBits(group, 0x6))); // wakes "any", which clears 0x3
            vTaskDelay(1);
            note("set -> " + hex(xEventGroupSetBits(group, 0x10))); // 0x14 complete
            // Returns the bits before clearing, 0x14.
            note("clear <- " + hex(xEventGroupClearBits(group, 0xff)));
            EXPECT_EQ(xEventGroupGetBits(group), 0u);
        });
    });
    sim::run_for(ms(10));
    EXPECT_THAT(trace, ElementsAre("1 any 6", "1 set -> 4", "2 all 14", "2 set -> 14", "2 clear <- 14"));
}

TEST_F(EventGroups, TimeOutReturnsTheCurrentBits) {
    EventGroupHandle_t group = nullptr;
    boot([&] {
        group = xEventGroupCreateStatic(&buffer);
        spawn("waiter", 6, [&] {
            xEventGroupSetBits(group, 0x100);
            EXPECT_EQ(xEventGroupWaitBits(group, 0x1, pdTRUE, pdFALSE, 0), 0x100u);
            // Neither 0x1 nor 0x2 is ever set, so this times out at tick 7; an unmet wait does not
            // clear, so it returns 0x100.
            EventBits_t bits = xEventGroupWaitBits(group, 0x3, pdTRUE, pdTRUE, 7);
            note("timed out " + hex(bits));
        });
    });
    sim::run_for(ms(10));
    EXPECT_THAT(trace, ElementsAre("7 timed out 100"));
}

TEST_F(EventGroups, InterruptSetAndClearTakeEffectInTheTimerTask) {
    EventGroupHandle_t group = nullptr;
    boot([&] {
        group = xEventGroupCreateStatic(&buffer);
        spawn("waiter", 6, [&] {
            EventBits_t bits = xEventGroupWaitBits(group, 0x8, pdFALSE, pdFALSE, portMAX_DELAY);
            note("woken " + hex(bits));
        });
        spawn("busy", 4, [&] {
            // Outranks the timer task: the deferred set waits until it blocks.
            while(xTaskGetTickCount() < 4) {
                (void)sim_cycle_counter_read();
            }
            note("busy sees " + hex(xEventGroupGetBits(group)));
            vTaskDelay(2);
            note("busy sees " + hex(xEventGroupGetBits(group)));
        });
    });
    // Both requests sit in the timer queue until busy blocks at tick 4; the set then wakes the
    // waiter with 0x9, and the clear leaves 0x8.
    interrupt_at(ms(2), [&] {
        BaseType_t woken = pdFALSE;
        EXPECT_EQ(xEventGroupSetBitsFromISR(group, 0x9, &woken), pdPASS);
        EXPECT_EQ(xEventGroupGetBitsFromISR(group), 0u); // not yet
        EXPECT_EQ(xEventGroupClearBitsFromISR(group, 0x1), pdPASS);
        portYIELD_FROM_ISR(woken);
    });
    sim::run_for(ms(10));
    EXPECT_THAT(trace, ElementsAre("4 busy sees 0", "4 woken 9", "6 busy sees 8"));
}

TEST_F(EventGroups, DeferralFailsWhenTheTimerQueueIsFull) {
    EventGroupHandle_t group = nullptr;
    int accepted = 0;
    boot([&] {
        group = xEventGroupCreateStatic(&buffer);
        spawn("busy", 4, [&] {
            while(xTaskGetTickCount() < 3) {
                (void)sim_cycle_counter_read();
            }
        });
    });
    interrupt_at(ms(1), [&] {
        // Busy keeps the timer task from draining the queue, so of 35 requests the 32-entry queue
        // takes 32 and refuses 3.
        for(int i = 0; i < configTIMER_QUEUE_LENGTH + 3; ++i) {
            accepted += xEventGroupSetBitsFromISR(group, 1u << (i % 24), nullptr) == pdPASS;
        }
    });
    sim::run_for(ms(10));
    EXPECT_EQ(accepted, configTIMER_QUEUE_LENGTH);
    // The first 24 accepted requests already cover bits 0..23, so all 24 user bits end up set.
    EXPECT_EQ(xEventGroupGetBitsFromISR(group), 0xffffffu);
}

TEST_F(EventGroups, SyncIsARendezvous) {
    EventGroupHandle_t group = nullptr;
    boot([&] {
        group = xEventGroupCreateStatic(&buffer);
        for(uint32_t i = 0; i < 3; ++i) {
            // i is captured by value because each task runs after the loop has moved on.
            spawn("party", 5, [&, i] {
                vTaskDelay(i * 2);
                EventBits_t bits = xEventGroupSync(group, 1u << i, 0x7, portMAX_DELAY);
                note("through " + hex(bits));
            });
        }
    });
    sim::run_for(ms(10));
    // The third party delays 4 ticks, so all three pass together at tick 4; sync clears the
    // awaited bits on exit, leaving 0.
    EXPECT_THAT(trace, ElementsAre("4 through 7", "4 through 7", "4 through 7"));
    EXPECT_EQ(xEventGroupGetBitsFromISR(group), 0u);
}

} // namespace
