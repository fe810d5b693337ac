/*
 * Tests task scheduling on the simulated kernel: tasks spawned in boot wait for the scheduler,
 * which starts once sim::run_for or sim::run_until advances virtual time, and each note lands in
 * trace prefixed with its tick. They cover preemption on creation, ordering by priority and
 * creation, yielding and time slicing among equal priorities, delays, deletion and reuse of task
 * memory, suspension and priority changes, scheduler suspension, and names, local storage and
 * stack use. Task counts include the idle and timer tasks.
 */
#include <string.h>

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>
#include <timers.h>

#include "rtos_test_support.h"

using rtos_test::Kernel;
using testing::ElementsAre;

namespace {

constexpr uint64_t ms(uint64_t n) {
    return n * sim::kNsPerMs;
}

class Tasks : public Kernel {};

TEST_F(Tasks, HigherPriorityTaskCreatedByATaskRunsAtOnce) {
    boot([this] {
        spawn("low", 3, [this] {
            note("low start");
            // Priority 5 over the creator's 3 preempts at creation, so its note falls between
            // low's two.
            spawn("high", 5, [this] { note("high runs"); });
            note("low resumes");
        });
    });
    EXPECT_EQ(sim::run_for(ms(10)), sim::Outcome::TimeReached);
    EXPECT_THAT(trace, ElementsAre("0 low start", "0 high runs", "0 low resumes"));
}

TEST_F(Tasks, HighestPriorityRunsFirstAndEqualPrioritiesInCreationOrder) {
    boot([this] {
        spawn("a", 4, [this] { note("a"); });
        // b, the highest, runs first; a and c share priority 4 and run in spawn order.
        spawn("b", 6, [this] { note("b"); });
        spawn("c", 4, [this] { note("c"); });
    });
    sim::run_for(ms(1));
    EXPECT_THAT(trace, ElementsAre("0 b", "0 a", "0 c"));
}

TEST_F(Tasks, EqualPrioritiesTakeTurnsOnYield) {
    boot([this] {
        for(const char* name : {"x", "y", "z"}) {
            spawn(name, 7, [this, name] {
                for(int round = 0; round < 2; ++round) {
                    note(name);
                    // Each yield hands over to the next ready task at priority 7, so x, y and z
                    // cycle twice.
                    taskYIELD();
                }
            });
        }
    });
    sim::run_for(ms(1));
    EXPECT_THAT(trace, ElementsAre("0 x", "0 y", "0 z", "0 x", "0 y", "0 z"));
}

TEST_F(Tasks, EqualPrioritiesShareTheProcessorByTimeSlices) {
    // Two busy tasks that never block: every tick hands the processor to the other.
    const char* last_runner = nullptr;
    boot([&] {
        for(const char* name : {"p", "q"}) {
            spawn(name, 7, [&, name] {
                // A task notes only when it takes over from the other, giving one entry per slice
                // at ticks 0 to 3; both stop once the tick count reaches 4.
                while(xTaskGetTickCount() < 4) {
                    if(last_runner != name) {
                        last_runner = name;
                        note(name);
                    }
                    (void)sim_cycle_counter_read();
                }
            });
        }
    });
    sim::run_for(ms(10));
    EXPECT_THAT(trace, ElementsAre("0 p", "1 q", "2 p", "3 q"));
}

TEST_F(Tasks, PreemptedTaskKeepsItsTurnAmongEqualPriorities) {
    boot([this] {
        spawn("first", 5, [this] {
            note("first before");
            vTaskDelay(0); // yield: second runs, then first again
            note("first after yield");
            // Priority 9 preempts at creation; second has already finished, so first resumes
            // straight after.
            spawn("urgent", 9, [this] { note("urgent"); });
            note("first after preemption");
        });
        spawn("second", 5, [this] { note("second"); });
    });
    sim::run_for(ms(1));
    EXPECT_THAT(trace,
        ElementsAre("0 first before", "0 second", "0 first after yield", "0 urgent", "0 first after preemption"));
}

TEST_F(Tasks, DelaysRunInVirtualTime) {
    TickType_t woke = 0;
    boot([&] {
        spawn("sleeper", 3, [&] {
            vTaskDelay(15000);
            woke = xTaskGetTickCount();
        });
    });
    EXPECT_EQ(sim::run_until(ms(20000)), sim::Outcome::TimeReached);
    EXPECT_EQ(woke, 15000u);
    // The idle task jumped over the wait: a handful of switches, not one per tick.
    EXPECT_LT(sim::stats().context_switches, 20u);
    EXPECT_LT(sim::stats().interrupts, 20u);
}

TEST_F(Tasks, DelayUntilKeepsAFixedPeriod) {
    std::vector<TickType_t> wakes;
    boot([&] {
        spawn("periodic", 3, [&] {
            TickType_t last = xTaskGetTickCount();
            for(int i = 0; i < 3; ++i) {
                sim_delay_us(3000); // work of 3 ms does not stretch the period
                // Wakes at last + 10 and advances last by 10, so the wakes stay at 10, 20 and 30
                // despite the work done before each call.
                vTaskDelayUntil(&last, 10);
                wakes.push_back(xTaskGetTickCount());
            }
        });
    });
    sim::run_for(ms(100));
    EXPECT_THAT(wakes, ElementsAre(10u, 20u, 30u));
}

TEST_F(Tasks, DeleteAnotherTaskAndReuseItsMemory) {
    boot([this] {
        spawn("owner", 5, [this] {
            StaticTask_t tcb;
            static StackType_t stack[256];
            static int runs = 0;
            auto body = [](void*) {
                runs++;
                vTaskSuspend(nullptr);
            };
            for(int i = 0; i < 3; ++i) {
                // Priority 6 over the owner's 5: the worker runs at creation, counts itself and
                // suspends before this call returns.
                TaskHandle_t h = xTaskCreateStatic(body, "worker", 256, nullptr, 6, stack, &tcb);
                EXPECT_EQ(h, reinterpret_cast<TaskHandle_t>(&tcb));
                EXPECT_EQ(eTaskGetState(h), eSuspended);
                // Deleting from another task lets the next round create a task over the same tcb
                // and stack.
                vTaskDelete(h);
                EXPECT_EQ(eTaskGetState(h), eDeleted);
            }
            note("runs " + std::to_string(runs) + " tasks " + std::to_string(uxTaskGetNumberOfTasks()));
        });
    });
    sim::run_for(ms(1));
    // owner, idle, timer task
    EXPECT_THAT(trace, ElementsAre("0 runs 3 tasks 3"));
}

TEST_F(Tasks, SelfDeletedTaskIsReleasedByTheIdleTask) {
    UBaseType_t during = 0;
    boot([&] {
        spawn("quitter", 5, [] {});
        // At priority 1 the watcher still runs before the idle task that releases the quitter.
        spawn("watcher", 1, [&] { during = uxTaskGetNumberOfTasks(); });
    });
    sim::run_for(ms(5));
    EXPECT_EQ(during, 4u); // the quitter waits for the idle task, which has not run yet
    // Only the idle and timer tasks remain: both test tasks have ended and been released.
    EXPECT_EQ(uxTaskGetNumberOfTasks(), 2u);
}

TEST_F(Tasks, SuspendResumeAndPriorityChanges) {
    boot([this] {
        spawn("main", 5, [this] {
            TaskHandle_t worker =
                spawn("worker", 3, [this] { note("worker runs at " + std::to_string(uxTaskPriorityGet(nullptr))); });
            vTaskSuspend(worker);
            vTaskPrioritySet(worker, 8); // suspended: nothing runs yet
            note("resuming");
            vTaskResume(worker); // higher priority: runs at once
            note("main again");
            // At 2, main falls below mid at 4, so mid runs before main's next note.
            vTaskPrioritySet(nullptr, 2);
            note("main lowered");
        });
        spawn("mid", 4, [this] { note("mid"); });
    });
    sim::run_for(ms(1));
    EXPECT_THAT(trace, ElementsAre("0 resuming", "0 worker runs at 8", "0 main again", "0 mid", "0 main lowered"));
}

TEST_F(Tasks, SchedulerSuspensionHoldsBackSwitches) {
    boot([this] {
        spawn("main", 3, [this] {
            EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
            vTaskSuspendAll();
            EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
            spawn("high", 9, [this] { note("high"); });
            note("still main");
            // high has waited since its creation; resuming switches to it, and xTaskResumeAll
            // reports that switch with pdTRUE.
            EXPECT_EQ(xTaskResumeAll(), pdTRUE);
            note("main after resume");
        });
    });
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
    sim::run_for(ms(1));
    EXPECT_THAT(trace, ElementsAre("0 still main", "0 high", "0 main after resume"));
}

TEST_F(Tasks, NamesLocalStorageAndStackMarks) {
    std::string name;
    void* slot0 = nullptr;
    void* slot1 = nullptr;
    UBaseType_t high_water = 0;
    int marker = 0;
    boot([&] {
        spawn(
            "a-name-that-is-far-longer-than-thirty-one-characters", 3,
            [&] {
                name = pcTaskGetName(nullptr);
                vTaskSetThreadLocalStoragePointer(nullptr, 1, &marker);
                // Slot 0 was never set; slot 1 is set through the null handle and read through the
                // task's own handle, both meaning the calling task.
                slot0 = pvTaskGetThreadLocalStoragePointer(nullptr, 0);
                slot1 = pvTaskGetThreadLocalStoragePointer(xTaskGetCurrentTaskHandle(), 1);
                // The 300 passed to spawn below is the stack depth these marks are read against.
                high_water = uxTaskGetStackHighWaterMark(nullptr);
            },
            300);
    });
    EXPECT_EQ(pcTaskGetName(nullptr), nullptr); // no task before the scheduler runs
    sim::run_for(ms(1));
    EXPECT_EQ(name, "a-name-that-is-far-longer-than-");
    EXPECT_EQ(name.size(), 31u);
    EXPECT_EQ(slot0, nullptr);
    EXPECT_EQ(slot1, &marker);
    // The host port keeps only its context pointer on the task's own stack.
    EXPECT_GE(high_water, 296u);
    EXPECT_LT(high_water, 300u);
}

TEST_F(Tasks, SwitchedInHookSeesTheIncomingStack) {
    static StaticTask_t tcb_a, tcb_b;
    static StackType_t stack_a[128], stack_b[128];
    boot([] {
        auto body = [](void*) {
            vTaskDelay(1);
            vTaskSuspend(nullptr);
        };
        // a at priority 4 runs first; b at 3 gets in only when a blocks in vTaskDelay.
        xTaskCreateStatic(body, "a", 128, nullptr, 4, stack_a, &tcb_a);
        xTaskCreateStatic(body, "b", 128, nullptr, 3, stack_b, &tcb_b);
    });
    sim::run_for(ms(1));
    const auto& stacks = rtos_test::switched_in_stacks();
    ASSERT_GE(stacks.size(), 2u);
    EXPECT_EQ(stacks[0], stack_a); // the first task, as the scheduler starts
    EXPECT_EQ(stacks[1], stack_b); // a blocks: b comes in
}

} // namespace
