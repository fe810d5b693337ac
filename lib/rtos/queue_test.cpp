/*
 * Tests the kernel's queues, semaphores and mutexes on the simulated system through the Kernel
 * fixture. Each test boots a main that spawns lambda tasks, runs simulated time with sim::run_for,
 * then compares the trace of "<tick> <text>" lines that note appended. The expected traces treat
 * one tick as one simulated millisecond, so "5 after 5" means five ticks of waiting. Interrupts
 * come from interrupt_at at a given simulated time, and their handlers share handles with the
 * tasks through reference captures.
 */
#include <FreeRTOS.h>
#include <queue.h>
#include <semphr.h>
#include <task.h>

#include "rtos_test_support.h"

using rtos_test::Kernel;
using testing::ElementsAre;

namespace {

// Converts milliseconds to the nanoseconds that sim::run_for and interrupt_at take; for example
// ms(4) is 4 * kNsPerMs.
constexpr uint64_t ms(uint64_t n) {
    return n * sim::kNsPerMs;
}

// Holds the memory of one static queue of four uint32_t items; each test calls make_queue at most
// once, so the queue never shares this memory with another queue.
class Queues : public Kernel {
protected:
    StaticQueue_t queue_buffer{};
    uint32_t storage[4]{};
    // The four-word storage array matches the length 4 times sizeof(uint32_t); FifoFrontAndPeek
    // checks that the handle is the address of queue_buffer.
    QueueHandle_t make_queue() {
        return xQueueCreateStatic(4, sizeof(uint32_t), reinterpret_cast<uint8_t*>(storage), &queue_buffer);
    }
};

TEST_F(Queues, FifoFrontAndPeek) {
    boot([this] {
        spawn("t", 5, [this] {
            QueueHandle_t q = make_queue();
            EXPECT_EQ(q, reinterpret_cast<QueueHandle_t>(&queue_buffer));
            // Three sends at the back and one at the front fill all four slots, so the fifth send
            // with zero wait fails at once with errQUEUE_FULL.
            for(uint32_t v : {1u, 2u, 3u}) {
                EXPECT_EQ(xQueueSend(q, &v, 0), pdPASS);
            }
            uint32_t front = 9;
            EXPECT_EQ(xQueueSendToFront(q, &front, 0), pdPASS);
            uint32_t extra = 4;
            EXPECT_EQ(xQueueSend(q, &extra, 0), errQUEUE_FULL);
            EXPECT_EQ(uxQueueSpacesAvailable(q), 0u);
            uint32_t got = 0;
            // Peek leaves 9 in place, so the receive loop still yields 9, 1, 2, 3; nothing blocks,
            // so the note is stamped with tick 0.
            EXPECT_EQ(xQueuePeek(q, &got, 0), pdPASS);
            EXPECT_EQ(got, 9u);
            std::string order;
            while(xQueueReceive(q, &got, 0) == pdPASS) {
                order += std::to_string(got);
            }
            note(order);
            EXPECT_EQ(uxQueueMessagesWaiting(q), 0u);
        });
    });
    sim::run_for(ms(1));
    EXPECT_THAT(trace, ElementsAre("0 9123"));
}

TEST_F(Queues, OverwriteKeepsTheLatestItem) {
    boot([this] {
        spawn("t", 5, [this] {
            // A one-item queue; xQueueOverwrite replaces that item whether or not it is full, so
            // after 5, 6 and 7 only 7 remains.
            static StaticQueue_t mailbox_buffer;
            static uint32_t slot;
            QueueHandle_t mailbox =
                xQueueCreateStatic(1, sizeof(uint32_t), reinterpret_cast<uint8_t*>(&slot), &mailbox_buffer);
            for(uint32_t v : {5u, 6u, 7u}) {
                EXPECT_EQ(xQueueOverwrite(mailbox, &v), pdPASS);
            }
            uint32_t got = 0;
            EXPECT_EQ(xQueueReceive(mailbox, &got, 0), pdPASS);
            note(std::to_string(got));
        });
    });
    sim::run_for(ms(1));
    EXPECT_THAT(trace, ElementsAre("0 7"));
}

TEST_F(Queues, ReceiveTimesOutAfterExactlyItsTicks) {
    boot([this] {
        spawn("t", 5, [this] {
            QueueHandle_t q = make_queue();
            uint32_t got = 0;
            // With zero wait the receive fails at tick 0; with five ticks it fails at tick 5,
            // which gives "5 after 5".
            EXPECT_EQ(xQueueReceive(q, &got, 0), errQUEUE_EMPTY);
            note("immediate");
            EXPECT_EQ(xQueueReceive(q, &got, 5), errQUEUE_EMPTY);
            note("after 5");
        });
    });
    sim::run_for(ms(100));
    EXPECT_THAT(trace, ElementsAre("0 immediate", "5 after 5"));
}

TEST_F(Queues, BlockedSenderAndReceiversWakeByPriority) {
    boot([this] {
        QueueHandle_t q = make_queue();
        // Spawned in the order low, high, mid, yet woken in priority order; all three block on the
        // empty queue at tick 0.
        for(auto [task_name, priority] : {std::pair{"r-low", 3}, std::pair{"r-high", 6}, std::pair{"r-mid", 4}}) {
            const char* name = task_name; // a structured binding cannot be captured before clang 16
            spawn(name, priority, [this, q, name] {
                uint32_t got = 0;
                EXPECT_EQ(xQueueReceive(q, &got, portMAX_DELAY), pdPASS);
                note(std::string(name) + " " + std::to_string(got));
            });
        }
        spawn("sender", 2, [this, q] {
            // Each of the first three sends at tick 2 wakes the highest waiting receiver, which
            // outranks the sender (priority 2) and runs at once: r-high gets 1, r-mid 2, r-low 3.
            vTaskDelay(2);
            for(uint32_t v = 1; v <= 3; ++v) {
                xQueueSend(q, &v, portMAX_DELAY);
            }
            // Fill the queue, then block until a later receiver makes room; the
            // sender outranks that receiver, so it finishes first.
            for(uint32_t v = 10; v < 15; ++v) {
                EXPECT_EQ(xQueueSend(q, &v, portMAX_DELAY), pdPASS);
            }
            note("sender done");
        });
        spawn("late", 1, [this, q] {
            vTaskDelay(7);
            uint32_t got = 0;
            // At tick 7 the queue holds 10 to 13 and the sender is blocked on 14, so this
            // zero-wait receive takes 10 and wakes the sender, which outranks "late" and notes
            // first.
            xQueueReceive(q, &got, 0);
            note("late took " + std::to_string(got));
        });
    });
    sim::run_for(ms(20));
    EXPECT_THAT(trace, ElementsAre("2 r-high 1", "2 r-mid 2", "2 r-low 3", "7 sender done", "7 late took 10"));
}

TEST_F(Queues, InterruptSendWakesAReceiver) {
    // Declared outside boot so that the setup lambda, the task and the handler all reach the same
    // handle by reference.
    QueueHandle_t q = nullptr;
    boot([&] {
        q = make_queue();
        spawn("rx", 5, [&] {
            uint32_t got = 0;
            while(xQueueReceive(q, &got, portMAX_DELAY) == pdPASS) {
                note("rx " + std::to_string(got));
            }
        });
    });
    interrupt_at(ms(4), [&] {
        BaseType_t woken = pdFALSE;
        // The receiver cannot run until the handler returns, so the first four sends fill the
        // queue and the last two fail.
        for(uint32_t v = 0; v < 6; ++v) {
            BaseType_t expected = v < 4 ? pdPASS : errQUEUE_FULL;
            EXPECT_EQ(xQueueSendFromISR(q, &v, &woken), expected);
        }
        uint32_t first = 0;
        EXPECT_EQ(xQueuePeekFromISR(q, &first), pdPASS);
        EXPECT_EQ(first, 0u);
        // The first send woke rx, which outranks the running task, so woken is pdTRUE; the yield
        // lets rx drain 0 to 3 at tick 4 before it blocks again.
        EXPECT_EQ(woken, pdTRUE);
        portYIELD_FROM_ISR(woken);
    });
    sim::run_for(ms(10));
    EXPECT_THAT(trace, ElementsAre("4 rx 0", "4 rx 1", "4 rx 2", "4 rx 3"));
}

class Semaphores : public Kernel {};

TEST_F(Semaphores, BinaryAndCounting) {
    boot([this] {
        spawn("t", 5, [this] {
            StaticSemaphore_t binary_buffer, counting_buffer;
            // A binary semaphore starts empty, so the zero-wait take fails; its count never
            // exceeds 1, so the second give fails.
            SemaphoreHandle_t binary = xSemaphoreCreateBinaryStatic(&binary_buffer);
            EXPECT_EQ(uxSemaphoreGetCount(binary), 0u);
            EXPECT_EQ(xSemaphoreTake(binary, 0), pdFAIL);
            EXPECT_EQ(xSemaphoreGive(binary), pdPASS);
            EXPECT_EQ(xSemaphoreGive(binary), pdFAIL);
            EXPECT_EQ(xSemaphoreTake(binary, 0), pdPASS);

            // Maximum 3 and initial count 2; the queue length reports the maximum count, and one
            // give reaches it, so the next give fails.
            SemaphoreHandle_t counting = xSemaphoreCreateCountingStatic(3, 2, &counting_buffer);
            EXPECT_EQ(uxSemaphoreGetCount(counting), 2u);
            EXPECT_EQ(uxQueueGetQueueLength(counting), 3u);
            EXPECT_EQ(xSemaphoreGive(counting), pdPASS);
            EXPECT_EQ(xSemaphoreGive(counting), pdFAIL);
            for(int i = 0; i < 3; ++i) {
                EXPECT_EQ(xSemaphoreTake(counting, 0), pdPASS);
            }
            // The count is 0 after three takes, so this take waits three ticks and fails, which
            // stamps "3 done".
            EXPECT_EQ(xSemaphoreTake(counting, 3), pdFAIL);
            note("done");
        });
    });
    sim::run_for(ms(10));
    EXPECT_THAT(trace, ElementsAre("3 done"));
}

TEST_F(Semaphores, GivenFromAnInterruptWhileTheTaskWaits) {
    SemaphoreHandle_t sem = nullptr;
    static StaticSemaphore_t buffer;
    boot([&] {
        sem = xSemaphoreCreateBinaryStatic(&buffer);
        spawn("waiter", 5, [&] {
            EXPECT_EQ(xSemaphoreTake(sem, 100), pdPASS);
            note("taken");
        });
    });
    interrupt_at(ms(42), [&] {
        BaseType_t woken = pdFALSE;
        // Give, take, give leaves one count, which the waiter takes at tick 42, well inside its
        // 100-tick wait.
        EXPECT_EQ(xSemaphoreGiveFromISR(sem, &woken), pdPASS);
        EXPECT_EQ(xSemaphoreTakeFromISR(sem, &woken), pdPASS); // an ISR may take too
        EXPECT_EQ(xSemaphoreGiveFromISR(sem, &woken), pdPASS);
        portYIELD_FROM_ISR(woken);
    });
    sim::run_for(ms(200));
    EXPECT_THAT(trace, ElementsAre("42 taken"));
}

class Mutexes : public Kernel {};

TEST_F(Mutexes, OnlyTheHolderGivesBack) {
    static StaticSemaphore_t buffer;
    SemaphoreHandle_t mutex = nullptr;
    boot([&] {
        mutex = xSemaphoreCreateMutexStatic(&buffer);
        // A new mutex is available, so giving it without having taken it fails.
        EXPECT_EQ(xSemaphoreGive(mutex), pdFAIL); // free already
        spawn("holder", 5, [&] {
            EXPECT_EQ(xSemaphoreTake(mutex, 0), pdPASS);
            EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), xTaskGetCurrentTaskHandle());
            vTaskDelay(5);
            // Releasing at tick 5 wakes "other", but the holder outranks it and notes "holder
            // done" first.
            EXPECT_EQ(xSemaphoreGive(mutex), pdPASS);
            EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), nullptr);
            note("holder done");
        });
        // Runs at tick 0 while the holder sleeps: it is not the holder, so its give fails, and its
        // two-tick take fails at tick 2.
        spawn("other", 4, [&] {
            EXPECT_EQ(xSemaphoreGive(mutex), pdFAIL);
            EXPECT_EQ(xSemaphoreTake(mutex, 2), pdFAIL);
            note("other timed out");
            EXPECT_EQ(xSemaphoreTake(mutex, portMAX_DELAY), pdPASS);
            note("other holds");
        });
    });
    sim::run_for(ms(20));
    EXPECT_THAT(trace, ElementsAre("2 other timed out", "5 holder done", "5 other holds"));
}

TEST_F(Mutexes, RecursiveTakesNest) {
    static StaticSemaphore_t buffer;
    SemaphoreHandle_t mutex = nullptr;
    boot([&] {
        mutex = xSemaphoreCreateRecursiveMutexStatic(&buffer);
        // main may use it before the scheduler runs
        EXPECT_EQ(xSemaphoreTakeRecursive(mutex, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTakeRecursive(mutex, 0), pdPASS);
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
        // Two takes need two gives; a third give fails because the mutex is no longer held.
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdFAIL);
        spawn("a", 5, [&] {
            for(int i = 0; i < 3; ++i) {
                EXPECT_EQ(xSemaphoreTakeRecursive(mutex, 0), pdPASS);
            }
            vTaskDelay(3);
            // Three takes were nested, so after two gives a still holds the mutex and b stays
            // blocked until the third give at tick 6.
            EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
            EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
            note("a still holds");
            vTaskDelay(3);
            EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
            note("a released");
        });
        spawn("b", 4, [&] {
            EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdFAIL);
            EXPECT_EQ(xSemaphoreTakeRecursive(mutex, portMAX_DELAY), pdPASS);
            note("b holds");
        });
    });
    sim::run_for(ms(20));
    EXPECT_THAT(trace, ElementsAre("3 a still holds", "6 a released", "6 b holds"));
}

TEST_F(Mutexes, PriorityInheritanceBoundsTheInversion) {
    // Classic inversion: low holds the mutex, high waits for it, medium is
    // ready and busy. The loan makes low outrank medium until it gives back.
    static StaticSemaphore_t buffer;
    SemaphoreHandle_t mutex = nullptr;
    boot([&] {
        mutex = xSemaphoreCreateMutexStatic(&buffer);
        spawn("low", 2, [&] {
            xSemaphoreTake(mutex, portMAX_DELAY);
            // Busy-wait until tick 3; each cycle-counter read moves simulated time, so ticks keep
            // arriving.
            while(xTaskGetTickCount() < 3) {
                (void)sim_cycle_counter_read();
            }
            note("low at " + std::to_string(uxTaskPriorityGet(nullptr)));
            // Giving back drops low to 2 and wakes high, which runs at once; medium then spins to
            // tick 6 before low notes again.
            xSemaphoreGive(mutex);
            note("low back at " + std::to_string(uxTaskPriorityGet(nullptr)));
        });
        spawn("high", 8, [&] {
            vTaskDelay(1);
            // At tick 1 high blocks on the mutex held by low and lends low priority 8, so the busy
            // medium task cannot preempt it.
            xSemaphoreTake(mutex, portMAX_DELAY);
            note("high holds");
            xSemaphoreGive(mutex);
        });
        spawn("medium", 5, [&] {
            vTaskDelay(1);
            while(xTaskGetTickCount() < 6) {
                (void)sim_cycle_counter_read();
            }
            note("medium done");
        });
    });
    sim::run_for(ms(20));
    EXPECT_THAT(trace, ElementsAre("3 low at 8", "3 high holds", "6 medium done", "6 low back at 2"));
}

TEST_F(Mutexes, LoanShrinksWhenTheWaiterGivesUp) {
    static StaticSemaphore_t buffer;
    SemaphoreHandle_t mutex = nullptr;
    boot([&] {
        mutex = xSemaphoreCreateMutexStatic(&buffer);
        TaskHandle_t low = spawn("low", 2, [&] {
            xSemaphoreTake(mutex, portMAX_DELAY);
            vTaskDelay(10);
            // Low took the mutex at tick 0 and wakes at tick 10, so mid takes it at tick 10.
            xSemaphoreGive(mutex);
        });
        spawn("high", 9, [&, low] {
            vTaskDelay(1);
            // At tick 1 high (9) and then mid (6) block on low's mutex, raising low to 9; when
            // high's two-tick wait ends at tick 3, the loan falls to 6, the highest remaining
            // waiter.
            EXPECT_EQ(xSemaphoreTake(mutex, 2), pdFAIL);
            note("low now at " + std::to_string(uxTaskPriorityGet(low)));
        });
        spawn("mid", 6, [&] {
            vTaskDelay(1);
            EXPECT_EQ(xSemaphoreTake(mutex, portMAX_DELAY), pdPASS);
            note("mid holds");
        });
    });
    sim::run_for(ms(20));
    EXPECT_THAT(trace, ElementsAre("3 low now at 6", "10 mid holds"));
}

} // namespace
