/*
 * Tests the simulator itself: the run functions and their outcomes, halts and restarts, interrupt
 * masking and priority order, the model-event queue, the cycle counter and spin_until, masking
 * before the scheduler starts, repeatable runs and rebooting. Most tests boot through the Kernel
 * fixture, pend interrupts or schedule model events at simulated nanosecond times, then check
 * sim::now_ns, the outcome and the order in which things ran.
 */
#include <FreeRTOS.h>
#include <queue.h>
#include <semphr.h>
#include <task.h>
#include <timers.h>

#include "rtos_test_support.h"

#include <algorithm>
#include <array>

using rtos_test::Kernel;
using testing::ElementsAre;

namespace {

constexpr uint64_t ms(uint64_t n) {
    return n * sim::kNsPerMs;
}
// Converts microseconds to nanoseconds; us(250) is 250,000 ns.
constexpr uint64_t us(uint64_t n) {
    return n * 1000;
}

class Simulator : public Kernel {};

// The task finishes a loop every 10 ticks, at 10, 20, 30, 40 and 50 ms, so two loops are done by
// 25 ms and the fourth ends the condition run at 40 ms.
TEST_F(Simulator, RunStopsAtTimeConditionIdleAndHalt) {
    int loops = 0;
    boot([&] {
        spawn("counter", 3, [&] {
            for(int i = 0; i < 5; ++i) {
                vTaskDelay(10);
                ++loops;
            }
        });
    });
    EXPECT_EQ(sim::run_until(ms(25)), sim::Outcome::TimeReached);
    EXPECT_EQ(sim::now_ns(), ms(25));
    EXPECT_EQ(loops, 2);
    EXPECT_EQ(sim::run_until([&] { return loops == 4; }), sim::Outcome::ConditionMet);
    EXPECT_EQ(sim::now_ns(), ms(40));
    EXPECT_EQ(sim::run(), sim::Outcome::Idle); // every task waits for ever now
    EXPECT_EQ(loops, 5);
    EXPECT_EQ(sim::now_ns(), ms(50));
    // The time limit is absolute: starting at 50 ms, the run stops at 80 ms, and the tick count
    // matches at one tick per ms.
    EXPECT_EQ(sim::run_until([] { return false; }, ms(80)), sim::Outcome::TimeReached);
    EXPECT_EQ(sim::now_ns(), ms(80));
    EXPECT_EQ(xTaskGetTickCount(), 80u);
}

TEST_F(Simulator, HaltFromATaskNeverReturnsIntoIt) {
    bool after = false;
    boot([&] {
        spawn("crasher", 3, [&] {
            vTaskDelay(7);
            sim::halt("crash in a task");
            after = true;
        });
    });
    // Halting stops the clock at the 7 ms where the task called halt; a second run stays Halted
    // and never resumes the task, so after stays false.
    EXPECT_EQ(sim::run_for(ms(100)), sim::Outcome::Halted);
    EXPECT_EQ(sim::halt_reason(), "crash in a task");
    EXPECT_EQ(sim::now_ns(), ms(7));
    EXPECT_EQ(sim::run_for(ms(100)), sim::Outcome::Halted);
    EXPECT_FALSE(after);
}

TEST_F(Simulator, RestartRequestIsAnOutcomeOfItsOwn) {
    boot([&] {
        spawn("resetter", 3, [] {
            vTaskDelay(2);
            sim::restart("System reset");
        });
    });
    // A restart is reported as RestartRequested, yet halted() is also true.
    EXPECT_EQ(sim::run_for(ms(10)), sim::Outcome::RestartRequested);
    EXPECT_TRUE(sim::halted());
    EXPECT_TRUE(sim::restart_requested());
    EXPECT_EQ(sim::halt_reason(), "System reset");
}

TEST_F(Simulator, HaltFromAnInterruptHandler) {
    unsigned exception_seen = 0;
    boot([&] {
        spawn("idle-ish", 1, [] {
            for(;;) {
                vTaskDelay(1);
            }
        });
    });
    interrupt_at(ms(3) + us(250), [&] {
        exception_seen = ulPortGetExceptionNumber();
        vPortHaltSystem();
    });
    EXPECT_EQ(sim::run_for(ms(10)), sim::Outcome::Halted);
    // The fixture gives its first interrupt the number kFirstDeviceException, and halting from the
    // handler stops time at 3.25 ms.
    EXPECT_EQ(exception_seen, sim::kFirstDeviceException);
    EXPECT_EQ(sim::now_ns(), ms(3) + us(250));
}

TEST_F(Simulator, KernelMisuseEndsInTheAssertionHook) {
    boot([&] {
        spawn("bad", 3, [] {
            vTaskSuspendAll();
            vTaskDelay(1); // blocking with the scheduler suspended
        });
    });
    EXPECT_EQ(sim::run_for(ms(10)), sim::Outcome::Halted);
    EXPECT_EQ(sim::halt_reason(), "FreeRTOS Assert");
}

TEST_F(Simulator, ReturningTaskFunctionReachesTheReturnHook) {
    static StaticTask_t tcb;
    static StackType_t stack[128];
    // Created directly instead of through spawn, so the function returns without vTaskDelete and
    // reaches the return hook's halt.
    boot([] { xTaskCreateStatic([](void*) {}, "returns", 128, nullptr, 3, stack, &tcb); });
    EXPECT_EQ(sim::run_for(ms(10)), sim::Outcome::Halted);
    EXPECT_EQ(sim::halt_reason(), "You are doing it wrong");
}

TEST_F(Simulator, MaskedInterruptsWaitForTheEndOfTheCriticalSection) {
    boot([this] {
        spawn("worker", 3, [this] {
            taskENTER_CRITICAL();
            note(std::string("masked ") + (xPortIsInterruptMasked() ? "yes" : "no"));
            sim_delay_us(2500); // the interrupt at 1 ms and two ticks arrive meanwhile
            note("leaving");
            taskEXIT_CRITICAL();
            note("left");
        });
    });
    interrupt_at(ms(1), [this] { note(std::string("isr inside ") + (xPortIsInsideInterrupt() ? "yes" : "no")); });
    sim::run_for(ms(5));
    // The device interrupt outranks the tick, so it runs first; of the two
    // ticks that came while masked only one is counted, as on the chip.
    EXPECT_THAT(trace, ElementsAre("0 masked yes", "0 leaving", "0 isr inside yes", "1 left"));
}

// Priority 3 passes the kernel mask and runs at 600 us inside the critical section; priority 10,
// due at 500 us, waits for the exit at 1.5 ms; PRIMASK holds back even priority 3, due at 2 ms,
// until 3.5 ms.
TEST_F(Simulator, UrgentInterruptsPassTheKernelMaskButNotPrimask) {
    std::vector<std::string> order;
    boot([&] {
        spawn("worker", 3, [&] {
            taskENTER_CRITICAL();
            sim_delay_us(1500); // the priority-3 interrupt runs here, the priority-10 one waits
            order.push_back("exit critical");
            taskEXIT_CRITICAL();
            vPortSetPRIMASK(1);
            sim_delay_us(2000); // nothing runs while PRIMASK is set
            order.push_back("primask off");
            vPortSetPRIMASK(0);
        });
    });
    auto add = [&](unsigned irq, uint8_t priority, uint64_t at, const char* name) {
        sim::irq_set_handler(irq, [&order, name] { order.push_back(name); });
        sim::irq_set_priority(irq, priority);
        sim::irq_enable(irq);
        sim::schedule_at(at, [irq] { sim::irq_set_pending(irq); });
    };
    add(20, 10, us(500), "normal");
    add(21, 3, us(600), "urgent");
    add(22, 3, us(2000), "urgent under primask");
    sim::run_for(ms(5));
    EXPECT_THAT(order, ElementsAre("urgent", "exit critical", "normal", "primask off", "urgent under primask"));
}

TEST_F(Simulator, PendingInterruptsRunByPriorityThenNumber) {
    std::vector<unsigned> order;
    boot([&] { spawn("t", 3, [] { vTaskDelay(5); }); });
    // Pended together at 2 ms: the lower priority value runs first and equal values run by lower
    // number, so 30, 35, then 40; 50 would lead but is disabled.
    const std::pair<unsigned, uint8_t> irqs[] = {{40, 12}, {30, 9}, {35, 9}, {50, 6}};
    for(auto [number, priority] : irqs) {
        unsigned irq = number; // a structured binding cannot be captured before clang 16
        sim::irq_set_handler(irq, [&order, irq] { order.push_back(irq); });
        sim::irq_set_priority(irq, priority);
        sim::irq_enable(irq);
    }
    sim::schedule_at(ms(2), [&] {
        for(auto [irq, priority] : irqs) {
            sim::irq_set_pending(irq);
        }
    });
    sim::irq_disable(50); // disabled: stays pending
    sim::run_for(ms(4));
    EXPECT_THAT(order, ElementsAre(30u, 35u, 40u));
    EXPECT_TRUE(sim::irq_is_pending(50));
}

TEST_F(Simulator, ModelEventsRunInTimeOrderOutsideSystemCode) {
    std::vector<std::string> seen;
    boot([&] {
        spawn("t", 3, [&] {
            // Task code counts as system code unless it is inside a HostAllocScope; the test body
            // and model events do not.
            EXPECT_TRUE(sim::system_code_running());
            {
                sim::HostAllocScope host;
                EXPECT_FALSE(sim::system_code_running());
                sim::schedule_in(us(10), [&] { seen.push_back("from task"); });
            }
            EXPECT_TRUE(sim::system_code_running());
            vTaskDelay(10);
        });
    });
    EXPECT_FALSE(sim::system_code_running());
    sim::schedule_at(us(30), [&] {
        EXPECT_FALSE(sim::system_code_running());
        seen.push_back("b");
    });
    // Two events at 30 us run in the order scheduled, "b" then "c"; the event from the task, due
    // at 10 us, runs before both.
    sim::schedule_at(us(30), [&] { seen.push_back("c"); });
    sim::schedule_at(us(20), [&] { seen.push_back("a"); });
    const sim::EventId dropped = sim::schedule_at(us(25), [&] { seen.push_back("cancelled"); });
    EXPECT_TRUE(sim::cancel(dropped));
    EXPECT_FALSE(sim::cancel(dropped));
    sim::run_for(ms(1));
    EXPECT_THAT(seen, ElementsAre("from task", "a", "b", "c"));
    // Only the four events that ran are counted; the cancelled one is not.
    EXPECT_EQ(sim::stats().events, 4u);
}

// The queue against a plain model of it: time order, equal times in the order
// scheduled (also when scheduled from a running event), cancelled events never
// run, ids of events that ran or were cancelled stay dead when their storage
// is reused, and actions too large to be kept inline run as well.
TEST_F(Simulator, ModelEventQueueKeepsTimeThenScheduleOrder) {
    // A system with no tasks of its own, so only the scheduled events matter.
    boot([] {});
    struct Planned {
        uint64_t time;
        int label;
        bool cancelled;
    };
    std::vector<Planned> plan;
    std::vector<sim::EventId> ids;
    std::vector<int> seen;
    uint32_t state = 12345;
    for(int label = 0; label < 400; label++) {
        state = state * 1103515245u + 12345u;
        // Seven possible times, from 10 to 16 us, spread over 400 events.
        const uint64_t time = us(10 + (state >> 16) % 7); // few distinct times: many ties
        plan.push_back({time, label, false});
        // Labels 7, 57, 107 and so on carry a 16-element array; labels 9, 59 and so on schedule a
        // follow-up labelled 1000 plus their label at their own time.
        if(label % 50 == 7) {
            std::array<uint64_t, 16> large{}; // beyond the inline room
            large[15] = (uint64_t)label;
            ids.push_back(sim::schedule_at(time, [&seen, large] { seen.push_back((int)large[15]); }));
        } else if(label % 50 == 9) {
            // Schedules another at its own time: it runs after everything already there.
            ids.push_back(sim::schedule_at(time, [&seen, label, time] {
                seen.push_back(label);
                sim::schedule_at(time, [&seen, label] { seen.push_back(1000 + label); });
            }));
        } else {
            ids.push_back(sim::schedule_at(time, [&seen, label] { seen.push_back(label); }));
        }
    }
    // Indices 0, 3, 6 and so on are cancelled before anything runs, which includes label 9, so its
    // follow-up never appears.
    for(size_t i = 0; i < plan.size(); i += 3) {
        EXPECT_TRUE(sim::cancel(ids[i]));
        plan[i].cancelled = true;
    }
    std::vector<int> expected;
    // A stable sort keeps schedule order among equal times, which is the order the queue must run
    // them in.
    std::stable_sort(plan.begin(), plan.end(), [](const Planned& a, const Planned& b) { return a.time < b.time; });
    for(size_t i = 0; i < plan.size(); i++) {
        if(!plan[i].cancelled) expected.push_back(plan[i].label);
        if(i + 1 < plan.size() && plan[i + 1].time == plan[i].time) continue;
        // The end of this time: what its events scheduled for it, in the order they ran.
        for(size_t j = 0; j <= i; j++) {
            if(plan[j].time == plan[i].time && !plan[j].cancelled && plan[j].label % 50 == 9) {
                expected.push_back(1000 + plan[j].label);
            }
        }
    }
    sim::run_for(ms(1));
    EXPECT_EQ(seen, expected);
    // Each id is dead once its event has run or been cancelled.
    for(sim::EventId id : ids) EXPECT_FALSE(sim::cancel(id));
    // New events reuse the storage of the old ones; the old ids still name nothing.
    int late = 0;
    const sim::EventId fresh = sim::schedule_in(us(5), [&late] { late++; });
    for(sim::EventId id : ids) EXPECT_FALSE(sim::cancel(id));
    EXPECT_TRUE(sim::cancel(fresh));
    // The cancelled fresh event never runs, so only this one's 2 reaches late.
    sim::schedule_in(us(5), [&late] { late += 2; });
    sim::run_for(ms(1));
    EXPECT_EQ(late, 2);
}

TEST_F(Simulator, CycleCounterAdvancesTimeAndDeliversTicks) {
    uint32_t cycles = 0;
    TickType_t ticks = 0;
    boot([&] {
        spawn("poller", 3, [&] {
            const uint32_t start = sim_cycle_counter_read();
            // 2.5 ms at 160 MHz is 400,000 cycles; each read advances time, so the ticks at 1 and
            // 2 ms arrive during the loop.
            while(sim_cycle_counter_read() - start < 160 * 2500) { // 2.5 ms at 160 MHz
            }
            cycles = sim_cycle_counter_read() - start;
            ticks = xTaskGetTickCount();
        });
    });
    sim::run_for(ms(10));
    EXPECT_GE(cycles, 160u * 2500);
    // The last read may go past the target, but by fewer than 100 cycles.
    EXPECT_LT(cycles, 160u * 2500 + 100);
    EXPECT_EQ(ticks, 2u);
}

// sim::spin_until takes the reads that only move time in one step: the times at
// which interrupts, ticks and model events happen, and where each wait ends, are
// those of polling the cycle counter read by read.
TEST_F(Simulator, SpinUntilMatchesPollingTheCycleCounter) {
    // Runs the same system once polling read by read and once with spin_until, and compares the
    // traces, which are stamped with sim::now_ns.
    const auto run = [this](bool spin) {
        std::vector<std::string> seen;
        const auto note = [&seen](
                              const std::string& what) { seen.push_back(std::to_string(sim::now_ns()) + " " + what); };
        boot([&] {
            spawn("poller", 3, [&] {
                // Targets before, on and after the events below, a tick crossed, one
                // wait inside a critical section (the interrupt waits for its end), one
                // with an interrupt the task made pending (the first read delivers it).
                const uint64_t targets[] = {950, 1000, 1001, 1049, 2'600'003, 2'600'777, 3'000'300, 3'000'450};
                for(const uint64_t target : targets) {
                    // The wait for 2,600,777 is made inside a critical section, so the interrupt
                    // pended by the event at 2,600,500 runs only after it ends.
                    const bool masked = target == 2'600'777;
                    if(masked) taskENTER_CRITICAL();
                    if(target == 1049) sim::irq_set_pending(40);
                    if(spin) {
                        sim::spin_until(target);
                    } else {
                        while(sim::now_ns() < target) sim_cycle_counter_read();
                    }
                    if(masked) taskEXIT_CRITICAL();
                    note("reached " + std::to_string(target));
                }
            });
        });
        sim::irq_set_handler(40, [&] { note("irq 40"); });
        sim::irq_set_priority(40, 6);
        sim::irq_enable(40);
        // 1'100 is where a read inside a wait ends, 3'000'300 where a wait's last read does.
        const uint64_t events[] = {999, 1'020, 1'100, 2'600'500, 3'000'001, 3'000'300};
        for(const uint64_t at : events) {
            sim::schedule_at(at, [&note, at] {
                note("event " + std::to_string(at));
                sim::irq_set_pending(40);
            });
        }
        sim::run_for(ms(4));
        // Shuts down inside the lambda so that the second call can boot again in the same test.
        sim::shutdown();
        return seen;
    };
    const std::vector<std::string> polled = run(false);
    // Eight "reached" lines, six event lines and seven "irq 40" lines: one per event plus the one
    // the task pends before the 1,049 target.
    EXPECT_EQ(polled.size(), 21U);
    EXPECT_EQ(run(true), polled);
}

TEST_F(Simulator, InterruptsStayMaskedFromTheFirstKernelCallUntilTheSchedulerStarts) {
    std::vector<std::string> order;
    boot([&] {
        order.push_back(xPortIsInterruptMasked() ? "masked at reset" : "open at reset");
        // Interrupts are still open at reset, so the interrupt due at 50 us runs inside this
        // delay.
        sim_delay_us(100); // the interrupt due at 50 us runs here
        spawn("t", 3, [&] { order.push_back("task"); });
        order.push_back(xPortIsInterruptMasked() ? "masked after create" : "open after create");
        // Task creation masked interrupts, so the interrupt due at 150 us runs only once the
        // scheduler starts, before the task.
        sim_delay_us(100); // the one due at 150 us waits for the scheduler
        order.push_back("start");
    });
    int number = 0;
    for(uint64_t at : {us(50), us(150)}) {
        // The init-capture gives each handler its own number, 1 and 2.
        interrupt_at(at, [&order, n = ++number] { order.push_back("isr " + std::to_string(n)); });
    }
    sim::run_for(ms(1));
    EXPECT_THAT(order, ElementsAre("open at reset", "isr 1", "masked after create", "start", "isr 2", "task"));
}

TEST_F(Simulator, UnhandledInterruptHalts) {
    boot([&] { spawn("t", 3, [] { vTaskDelay(5); }); });
    // Enabled and pended with no handler set, so the run halts with a reason naming number 60.
    sim::irq_enable(60);
    sim::schedule_at(ms(1), [] { sim::irq_set_pending(60); });
    EXPECT_EQ(sim::run_for(ms(10)), sim::Outcome::Halted);
    EXPECT_EQ(sim::halt_reason(), "unhandled exception 60");
}

/* A busy little system: tasks exchanging queue messages, a periodic timer,
 * an interrupt source, busy-waits and time slices. */
std::vector<std::string> busy_system_trace() {
    // State is static because the task, timer and handler lambdas capture nothing, being passed as
    // function pointers; they reach the trace through note_ptr and the statics. The trace is
    // cleared on each call, so each run starts empty.
    static std::vector<std::string> trace;
    trace.clear();
    static StaticQueue_t queue_buffer;
    static uint32_t queue_storage[3];
    static QueueHandle_t queue;
    static StaticTimer_t timer_buffer;
    static StaticTask_t tcbs[3];
    static StackType_t stacks[3][256];
    auto note = [](const std::string& text) {
        sim::HostAllocScope host;
        trace.push_back(std::to_string(sim::now_ns()) + " " + pcTaskGetName(nullptr) + " " + text);
    };
    static decltype(note)* note_ptr = &note;

    sim::boot([] {
        queue = xQueueCreateStatic(3, sizeof(uint32_t), reinterpret_cast<uint8_t*>(queue_storage), &queue_buffer);
        xTaskCreateStatic(
            [](void*) {
                for(uint32_t i = 0;; ++i) {
                    xQueueSend(queue, &i, portMAX_DELAY);
                    sim_delay_us(300 + (i % 7) * 130);
                }
            },
            "producer", 256, nullptr, 5, stacks[0], &tcbs[0]);
        xTaskCreateStatic(
            [](void*) {
                uint32_t v;
                while(xQueueReceive(queue, &v, 3) == pdPASS || true) {
                    (*note_ptr)("got " + std::to_string(v) + " cyc " + std::to_string(sim_cycle_counter_read()));
                    // The consumer sleeps 0, 1 or 2 ticks, depending on the value.
                    vTaskDelay(v % 3);
                }
            },
            "consumer", 256, nullptr, 6, stacks[1], &tcbs[1]);
        xTaskCreateStatic(
            [](void*) {
                for(;;) {
                    sim_delay_us(777);
                    taskYIELD();
                }
            },
            "spinner", 256, nullptr, 5, stacks[2], &tcbs[2]);
        xTimerStart(xTimerCreateStatic(
                        "t", 7, pdTRUE, nullptr, [](TimerHandle_t) { (*note_ptr)("timer"); }, &timer_buffer),
            0);
        vTaskStartScheduler();
    });
    sim::irq_set_handler(33, [] {
        uint32_t v = 1000;
        BaseType_t woken = pdFALSE;
        xQueueSendFromISR(queue, &v, &woken);
        portYIELD_FROM_ISR(woken);
    });
    sim::irq_set_priority(33, 8);
    sim::irq_enable(33);
    // Pends IRQ 33 at 1,234 us and then every 4,321 us below 60 ms, which is 14 interrupts.
    for(uint64_t t = us(1234); t < ms(60); t += us(4321)) {
        sim::schedule_at(t, [] { sim::irq_set_pending(33); });
    }
    sim::run_for(ms(60));
    trace.push_back("switches " + std::to_string(sim::stats().context_switches) + " interrupts " +
                    std::to_string(sim::stats().interrupts));
    sim::shutdown();
    return trace;
}

TEST_F(Simulator, IdenticalRunsGiveIdenticalTraces) {
    const std::vector<std::string> first = busy_system_trace();
    const std::vector<std::string> second = busy_system_trace();
    EXPECT_GT(first.size(), 50u);
    // Two runs in one process must agree line by line, including cycle counts and the final switch
    // and interrupt totals.
    EXPECT_EQ(first, second);
}

TEST_F(Simulator, BootsAgainInTheSameProcess) {
    for(int round = 0; round < 3; ++round) {
        int count = 0;
        boot([&] {
            spawn("again", 3, [&] {
                EXPECT_EQ(xTaskGetTickCount(), 0u);
                // Three tasks: the spawned one besides the kernel's idle and timer tasks.
                EXPECT_EQ(uxTaskGetNumberOfTasks(), 3u);
                vTaskDelay(3);
                ++count;
            });
        });
        EXPECT_EQ(sim::now_ns(), 0u);
        EXPECT_EQ(sim::run_for(ms(5)), sim::Outcome::TimeReached);
        // The task wakes at tick 3 and counts once within the 5 ms, in every round.
        EXPECT_EQ(count, 1);
        sim::shutdown();
        EXPECT_FALSE(sim::booted());
    }
}

} // namespace
