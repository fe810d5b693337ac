/*
 * Cost of the Cortex-M33 port on QEMU, run with -icount shift=0 (one instruction
 * per virtual nanosecond, so virtual time counts instructions):
 * - context switches: two threads hand a semaphore back and forth;
 * - interrupt-to-task latency: a low thread pends a device interrupt whose
 *   callback (dispatched through the interrupt table) releases a semaphore that a
 *   high thread waits on; from the pend to the high thread's return from its wait.
 * Time stamps come from the tick count and the SysTick counter (20 MHz: 50
 * instructions per count); the latency is the mean of many samples.
 * Prints "BENCH" lines; bench_qemu.py adds the wall-clock rate.
 */
#include <an505_board.h>

#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_interrupt.h>

namespace {

#define SYST_CVR (*(volatile uint32_t*)0xE000E018U)

constexpr uint32_t kRounds = 20000;
constexpr uint32_t kSamples = 2000;
constexpr uint32_t kNsPerCount = 50;       // SysTick at 20 MHz
constexpr uint32_t kCountsPerTick = 20000; // 1 kHz

TarnSemaphore* ping;
TarnSemaphore* pong;
TarnSemaphore* woken;
TarnSemaphore* done;
volatile uint64_t pended_at;
uint64_t latency_sum;
uint32_t latency_min = 0xFFFFFFFFU;
uint32_t latency_max;

/* Virtual nanoseconds since the scheduler started (instructions, with shift=0). */
uint64_t now_ns() {
    for(;;) {
        uint32_t count = SYST_CVR;
        uint32_t tick = tarn_get_tick();
        uint32_t again = SYST_CVR;
        if(again <= count && tarn_get_tick() == tick) {
            return (uint64_t)tick * 1000000U + (uint64_t)(kCountsPerTick - 1U - count) * kNsPerCount;
        }
    }
}

void print_u64(const char* label, uint64_t value) {
    tarn_log_puts(label);
    tarn_log_putu32((uint32_t)value);
}

int32_t ponger(void*) {
    for(uint32_t i = 0; i < kRounds; i++) {
        tarn_semaphore_acquire(ping, TarnWaitForever);
        tarn_semaphore_release(pong);
    }
    return 0;
}

void on_interrupt(void*) {
    tarn_semaphore_release(woken);
}

int32_t waiter(void*) {
    for(uint32_t i = 0; i < kSamples; i++) {
        tarn_semaphore_acquire(woken, TarnWaitForever);
        uint32_t latency = (uint32_t)(now_ns() - pended_at);
        latency_sum += latency;
        if(latency < latency_min) latency_min = latency;
        if(latency > latency_max) latency_max = latency;
        tarn_semaphore_release(done);
    }
    return 0;
}

int32_t bench(void*) {
    ping = tarn_semaphore_alloc(1, 0);
    pong = tarn_semaphore_alloc(1, 0);
    woken = tarn_semaphore_alloc(1, 0);
    done = tarn_semaphore_alloc(1, 0);

    // Context switches: every acquire blocks and every release switches.
    TarnThread* other = tarn_thread_alloc_ex("Ponger", 1024, ponger, nullptr);
    tarn_thread_set_priority(other, TarnThreadPriorityNormal);
    tarn_thread_start(other);
    tarn_log_puts("BENCH switches start\r\n");
    uint64_t start = now_ns();
    for(uint32_t i = 0; i < kRounds; i++) {
        tarn_semaphore_release(ping);
        tarn_semaphore_acquire(pong, TarnWaitForever);
    }
    uint64_t elapsed = now_ns() - start;
    tarn_log_puts("BENCH switches end\r\n");
    tarn_thread_join(other);
    tarn_thread_free(other);
    const uint64_t switches = 2ULL * kRounds;
    print_u64("BENCH context_switches ", switches);
    print_u64(" instructions ", elapsed);
    print_u64(" instructions_per_switch ", elapsed / switches);
    print_u64(" switches_per_second_at_1_instruction_per_ns ", switches * 1000000000ULL / elapsed);
    tarn_log_puts("\r\n");

    // Interrupt to task.
    tarn_hal_interrupt_set_isr_ex(TarnHalInterruptIdUsart1, TarnHalInterruptPriorityNormal, on_interrupt, nullptr);
    TarnThread* high = tarn_thread_alloc_ex("Waiter", 1024, waiter, nullptr);
    tarn_thread_set_priority(high, TarnThreadPriorityHighest);
    tarn_thread_start(high);
    for(uint32_t i = 0; i < kSamples; i++) {
        pended_at = now_ns();
        an505_interrupt_pend(61);
        tarn_semaphore_acquire(done, TarnWaitForever);
        // Vary the phase against the 50-instruction clock.
        for(uint32_t spin = 0; spin < i % 17; spin++) __asm volatile("nop");
    }
    tarn_thread_join(high);
    tarn_thread_free(high);
    print_u64("BENCH interrupt_to_task_instructions mean ", latency_sum / kSamples);
    print_u64(" min ", latency_min);
    print_u64(" max ", latency_max);
    print_u64(" samples ", kSamples);
    tarn_log_puts(" resolution 50\r\n");
    an505_exit(0);
}

int32_t reaper(void*) {
    tarn_background();
}

} // namespace

int main(void) {
    tarn_init();
    an505_board_init();
    TarnThread* init = tarn_thread_alloc_ex("Init", 2048, reaper, nullptr);
    tarn_thread_set_priority(init, TarnThreadPriorityInit);
    tarn_thread_start(init);
    TarnThread* thread = tarn_thread_alloc_ex("Bench", 2048, bench, nullptr);
    tarn_thread_set_priority(thread, TarnThreadPriorityNormal);
    tarn_thread_start(thread);
    tarn_run();
    tarn_crash("Kernel is Dead");
}
