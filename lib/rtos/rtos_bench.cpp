/*
 * Speed of the host simulator: a busy system (producer/consumer pairs
 * exchanging queue messages, a semaphore ping-pong, periodic timers and a
 * periodic interrupt) runs for a stretch of simulated time; prints simulated
 * milliseconds per wall-clock second and context switches per wall-clock
 * second. A second run measures an idle system (timers only), where time
 * jumps from event to event.
 */
#include <stdio.h>

#include <chrono>

#include <FreeRTOS.h>
#include <queue.h>
#include <semphr.h>
#include <task.h>
#include <timers.h>

#include "sim_kernel.h"

namespace {

// Task arrays hold two tasks per pair (slots 2i and 2i+1) plus the pinger and ponger at the last
// two slots.
constexpr int kPairs = 4;
constexpr int kTimers = 4;

StaticTask_t tcbs[2 * kPairs + 2];
StackType_t stacks[2 * kPairs + 2][256];
StaticQueue_t queue_buffers[kPairs];
// Eight words per queue, matching the queue length of 8 given at creation.
uint32_t queue_storage[kPairs][8];
QueueHandle_t queues[kPairs];
StaticSemaphore_t ping_buffer, pong_buffer;
SemaphoreHandle_t ping, pong;
StaticTimer_t timer_buffers[kTimers];
// Reset by measure before each run and printed by report afterwards.
volatile uint64_t timer_fires;
volatile uint64_t messages;

void producer(void* arg) {
    // The argument is the pair index passed as a pointer-sized integer.
    QueueHandle_t q = queues[reinterpret_cast<intptr_t>(arg)];
    for(uint32_t i = 0;; ++i) {
        xQueueSend(q, &i, portMAX_DELAY);
        // Every 16th value, including 0, spends 50 us of simulated time; otherwise the producer
        // only blocks when its eight-slot queue is full.
        if(i % 16 == 0) {
            sim_delay_us(50); /* some work between bursts */
        }
    }
}

// Runs at priority 11, above its producer at 10; every 64th value it sleeps one tick, so the queue
// fills and the producer blocks meanwhile.
void consumer(void* arg) {
    QueueHandle_t q = queues[reinterpret_cast<intptr_t>(arg)];
    uint32_t value;
    for(;;) {
        if(xQueueReceive(q, &value, portMAX_DELAY) == pdPASS) {
            messages = messages + 1;
        }
        if(value % 64 == 0) {
            vTaskDelay(1);
        }
    }
}

void pinger(void*) {
    for(uint32_t round = 0;; ++round) {
        /* Code costs no simulated time unless it waits: give each round some,
         * and sleep now and then so that the timer task gets its turn. */
        sim_delay_us(20);
        if(round % 32 == 0) {
            vTaskDelay(1);
        }
        // The ponger (priority 6) outranks the pinger (5), so this give switches to it, and it
        // gives pong back before blocking on ping again.
        xSemaphoreGive(ping);
        xSemaphoreTake(pong, portMAX_DELAY);
    }
}

void ponger(void*) {
    for(;;) {
        xSemaphoreTake(ping, portMAX_DELAY);
        xSemaphoreGive(pong);
    }
}

void on_timer(TimerHandle_t) {
    timer_fires = timer_fires + 1;
}

void start_timers() {
    for(int i = 0; i < kTimers; ++i) {
        // Auto-reload timers with periods of 3, 5, 7 and 9 ticks, started with zero wait before
        // the scheduler; their handles are not kept.
        xTimerStart(
            xTimerCreateStatic("bench", (TickType_t)(3 + i * 2), pdTRUE, nullptr, on_timer, &timer_buffers[i]), 0);
    }
}

void busy_main() {
    for(intptr_t i = 0; i < kPairs; ++i) {
        queues[i] =
            xQueueCreateStatic(8, sizeof(uint32_t), reinterpret_cast<uint8_t*>(queue_storage[i]), &queue_buffers[i]);
        xTaskCreateStatic(producer, "producer", 256, reinterpret_cast<void*>(i), 10, stacks[2 * i], &tcbs[2 * i]);
        xTaskCreateStatic(
            consumer, "consumer", 256, reinterpret_cast<void*>(i), 11, stacks[2 * i + 1], &tcbs[2 * i + 1]);
    }
    ping = xSemaphoreCreateBinaryStatic(&ping_buffer);
    pong = xSemaphoreCreateBinaryStatic(&pong_buffer);
    xTaskCreateStatic(pinger, "pinger", 256, nullptr, 5, stacks[2 * kPairs], &tcbs[2 * kPairs]);
    xTaskCreateStatic(ponger, "ponger", 256, nullptr, 6, stacks[2 * kPairs + 1], &tcbs[2 * kPairs + 1]);
    start_timers();
    vTaskStartScheduler();
}

void idle_main() {
    start_timers();
    vTaskStartScheduler();
}

void report(const char* name, uint64_t simulated_ms, double wall_s) {
    const sim::Stats stats = sim::stats();
    printf("%-6s simulated %8llu ms in %6.3f s wall: %12.0f simulated ms/s, %12.0f context switches/s, "
           "%10.0f interrupts/s (timer callbacks %llu, messages %llu)\n",
        name, (unsigned long long)simulated_ms, wall_s, (double)simulated_ms / wall_s,
        (double)stats.context_switches / wall_s, (double)stats.interrupts / wall_s, (unsigned long long)timer_fires,
        (unsigned long long)messages);
}

void measure(const char* name, void (*main_function)(), uint64_t simulated_ms, bool with_interrupt) {
    timer_fires = 0;
    messages = 0;
    sim::boot(main_function);
    if(with_interrupt) {
        // Set after sim::boot; the extra gives of ping from this handler run alongside the
        // pinger's.
        sim::irq_set_handler(40, [] {
            BaseType_t woken = pdFALSE;
            xSemaphoreGiveFromISR(ping, &woken);
            portYIELD_FROM_ISR(woken);
        });
        sim::irq_set_priority(40, 10);
        sim::irq_enable(40);
        // Pends IRQ 40 at 0.25 ms and then every 0.5 ms; for the 2,000 ms busy run that is 4,000
        // interrupts.
        for(uint64_t t = 250'000; t < simulated_ms * sim::kNsPerMs; t += 500'000) {
            sim::schedule_at(t, [] { sim::irq_set_pending(40); });
        }
    }
    // Only run_for is timed, so booting and task creation do not count towards the wall time.
    const auto start = std::chrono::steady_clock::now();
    const sim::Outcome outcome = sim::run_for(simulated_ms * sim::kNsPerMs);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Any other outcome, such as a halt, is printed, and the report still follows.
    if(outcome != sim::Outcome::TimeReached) {
        printf("%s: unexpected outcome %s (%s)\n", name, sim::to_string(outcome), sim::halt_reason().c_str());
    }
    report(name, simulated_ms, wall);
    sim::shutdown();
}

} // namespace

int main() {
    measure("busy", busy_main, 2'000, true);
    // The idle run covers an hour of simulated time with only the timers firing.
    measure("idle", idle_main, 3'600'000, false);
    return 0;
}
