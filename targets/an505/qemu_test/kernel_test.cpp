/*
 * The kernel on the Cortex-M33 beyond the cases shared with the simulator
 * (tests/core_cases, run here too): time slices among equal priorities, which the
 * simulator's virtual time cannot show for busy threads, the tick's clock, and
 * the memory-protection regions as the processor holds them.
 */
#include "qemu_test.h"

#include <core_cases.h>

#include <an505_board.h>
#include <tarn_hal/tarn_hal_mpu.h>

#include <FreeRTOS.h>
#include <task.h>

#include <tarn/tarn.h>

void core_case_raise_interrupt(TarnHalInterruptId id, TarnHalInterruptISR isr, void* context) {
    tarn_hal_interrupt_set_isr_ex(id, TarnHalInterruptPriorityNormal, isr, context);
    an505_interrupt_pend(core_case_device_interrupt(id));
    tarn_hal_interrupt_set_isr_ex(id, TarnHalInterruptPriorityNormal, nullptr, nullptr);
}

void core_case_fail(const char* file, int line, const char* expression, uint32_t left, uint32_t right) {
    qemu_test_fail(file, line, expression, left, right);
}

QEMU_TEST(TickIsTheCoreClockDividedToOneKilohertz) {
    CHECK_EQ(*(volatile uint32_t*)0xE000E014U + 1U, 20000000U / 1000U);
}

QEMU_TEST(EqualPrioritiesShareTheProcessorByTimeSlices) {
    // Two busy threads at one priority, both making progress while the runner sleeps.
    static volatile uint32_t counts[2];
    counts[0] = 0;
    counts[1] = 0;
    static volatile bool stop;
    stop = false;
    auto spin = [](void* context) -> int32_t {
        volatile uint32_t* count = static_cast<volatile uint32_t*>(context);
        while(!stop) *count = *count + 1;
        return 0;
    };
    TarnThread* a = core_case_start_thread("SpinA", TarnThreadPriorityLow, spin, (void*)&counts[0]);
    TarnThread* b = core_case_start_thread("SpinB", TarnThreadPriorityLow, spin, (void*)&counts[1]);
    tarn_delay_ms(20);
    stop = true;
    core_case_finish(a);
    core_case_finish(b);
    CHECK(counts[0] > 0);
    CHECK(counts[1] > 0);
}

namespace {

struct MpuRegion {
    uint32_t base;
    uint32_t limit;
    uint32_t access; /* AP and XN bits */
};

MpuRegion read_region(uint32_t region) {
    *(volatile uint32_t*)0xE000ED98U = region;
    uint32_t rbar = *(volatile uint32_t*)0xE000ED9CU;
    uint32_t rlar = *(volatile uint32_t*)0xE000EDA0U;
    return MpuRegion{rbar & ~0x1FU, (rlar & ~0x1FU) | 0x1FU, rbar & 0x7U};
}

} // namespace

QEMU_TEST(StackGuardSitsOnTheFirst64ByteBoundaryOfTheStack) {
    // No context switch may move the guard back while the registers are read.
    vTaskSuspendAll();
    tarn_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(0x10100000U));
    MpuRegion aligned = read_region(TarnHalMpuRegionStack);
    tarn_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(0x10100010U));
    MpuRegion offset = read_region(TarnHalMpuRegionStack);
    MpuRegion null_region = read_region(TarnHalMpuRegionNULL);
    xTaskResumeAll();
    CHECK_EQ(aligned.base, 0x10100000U);
    CHECK_EQ(aligned.limit, 0x1010001FU); // 32 bytes
    CHECK_EQ(aligned.access, 0x6U);       // read only for all, executable
    CHECK_EQ(offset.base, 0x10100040U);   // 48 bytes above the stack's start
    CHECK_EQ(null_region.base, 0U);
    CHECK_EQ(null_region.limit, 0x000FFFFFU);
    CHECK_EQ(null_region.access, 0x5U); // privileged read only, never executed
}
