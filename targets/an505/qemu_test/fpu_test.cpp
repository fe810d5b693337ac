/*
 * Floating-point context on the Cortex-M33: tasks that use the FPU are preempted
 * by the tick (time slices among equals), by a higher priority and by an interrupt
 * handler that itself uses every FPU register, and still get exact results.
 */
#include "qemu_test.h"

#include <an505_board.h>

#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_interrupt.h>

namespace {

constexpr TarnHalInterruptId kTestInterrupt = TarnHalInterruptIdUsart2;
constexpr uint32_t kTestIrq = 62;
constexpr uint32_t kWorkers = 3;

/* Fills s0-s31 with 32 values from `pattern`, spins `loops` times with integer
 * instructions only (so any change comes from a context switch), then stores the
 * registers to `out`. The spin takes several ticks. */
void hold_registers(const float* pattern, float* out, uint32_t loops) {
    __asm volatile("vldm %[in], {s0-s31}   \n"
                   "1: subs %[n], %[n], #1 \n"
                   "bne 1b                 \n"
                   "vstm %[out], {s0-s31}  \n"
                   : [n] "+r"(loops)
                   : [in] "r"(pattern), [out] "r"(out)
                   : "memory", "cc", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12",
                   "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24", "s25", "s26",
                   "s27", "s28", "s29", "s30", "s31");
}

/* A single-precision series whose every step rounds: any lost register shows. */
float series(float seed, uint32_t steps) {
    float x = seed;
    float y = 1.0f / seed;
    for(uint32_t i = 0; i < steps; i++) {
        x = x * 1.0000173f + y;
        y = y * 0.99991f - x * 1e-7f;
    }
    return x + y;
}

struct Worker {
    uint32_t id;
    float pattern[32];
    float held[32];
    float expected;
    float result;
    uint32_t register_errors;
};

Worker workers[kWorkers + 1];
volatile uint32_t interrupt_runs;
volatile float interrupt_result;
volatile bool interrupt_wrong;
volatile bool stop_interrupts;

int32_t worker_body(void* context) {
    Worker* worker = static_cast<Worker*>(context);
    for(uint32_t round = 0; round < 4; round++) {
        hold_registers(worker->pattern, worker->held, 3000000);
        for(uint32_t i = 0; i < 32; i++) {
            if(worker->held[i] != worker->pattern[i]) worker->register_errors++;
        }
        worker->result = series(1.5f + (float)worker->id, 20000);
        if(worker->result != worker->expected) worker->register_errors++;
    }
    return 0;
}

/* Uses (and so overwrites) every FPU register inside the handler. */
void fpu_interrupt(void*) {
    static float scratch[32];
    static const float junk[32] = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16, -17, -18, -19,
        -20, -21, -22, -23, -24, -25, -26, -27, -28, -29, -30, -31, -32};
    hold_registers(junk, scratch, 10);
    float value = series(3.25f, 50);
    if(interrupt_result != 0.0f && value != interrupt_result) interrupt_wrong = true;
    interrupt_result = value;
    interrupt_runs = interrupt_runs + 1;
}

/* Above the workers: wakes every millisecond, computes, raises the FPU interrupt. */
int32_t disturber(void* context) {
    Worker* worker = static_cast<Worker*>(context);
    while(!stop_interrupts) {
        an505_interrupt_pend(kTestIrq);
        worker->result = series(9.0f, 200);
        if(worker->result != worker->expected) worker->register_errors++;
        tarn_delay_tick(1);
    }
    return 0;
}

} // namespace

QEMU_TEST(FpuRegistersSurviveSlicesPreemptionAndInterrupts) {
    // References first, with nothing else using the FPU.
    for(uint32_t w = 0; w < kWorkers; w++) {
        workers[w] = Worker{};
        workers[w].id = w;
        for(uint32_t i = 0; i < 32; i++) workers[w].pattern[i] = (float)(w + 1) * 1000.0f + (float)i + 0.25f;
        workers[w].expected = series(1.5f + (float)w, 20000);
    }
    Worker& top = workers[kWorkers];
    top = Worker{};
    top.expected = series(9.0f, 200);
    interrupt_runs = 0;
    interrupt_result = 0.0f;
    interrupt_wrong = false;
    stop_interrupts = false;

    tarn_hal_interrupt_set_isr_ex(kTestInterrupt, TarnHalInterruptPriorityNormal, fpu_interrupt, nullptr);
    TarnThread* threads[kWorkers];
    for(uint32_t w = 0; w < kWorkers; w++) {
        threads[w] = tarn_thread_alloc_ex("FpuWorker", 2048, worker_body, &workers[w]);
        tarn_thread_set_priority(threads[w], TarnThreadPriorityLow);
        tarn_thread_start(threads[w]);
    }
    TarnThread* high = tarn_thread_alloc_ex("FpuHigh", 2048, disturber, &top);
    tarn_thread_set_priority(high, TarnThreadPriorityHighest);
    tarn_thread_start(high);

    for(uint32_t w = 0; w < kWorkers; w++) {
        tarn_thread_join(threads[w]);
        tarn_thread_free(threads[w]);
    }
    stop_interrupts = true;
    tarn_thread_join(high);
    tarn_thread_free(high);
    tarn_hal_interrupt_set_isr_ex(kTestInterrupt, TarnHalInterruptPriorityNormal, nullptr, nullptr);

    for(uint32_t w = 0; w < kWorkers; w++) {
        CHECK_EQ(workers[w].register_errors, 0);
        CHECK(workers[w].result == workers[w].expected);
    }
    CHECK_EQ(top.register_errors, 0);
    CHECK(interrupt_runs > 10);
    CHECK(!interrupt_wrong);
}
