// The shared kernel and core-runtime cases on the simulator; the same bodies run on
// the Cortex-M33 under QEMU (targets/an505/qemu_test).
#include "core_cases.h"

#include <tarn/tarn.h>

#include <FreeRTOS.h>
#include <task.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <stdio.h>
#include <string.h>

namespace {

char failures[1024];
size_t failures_length;

class CoreCases : public testing::TestWithParam<size_t> {};

TEST_P(CoreCases, PassOnTheSimulator) {
    const CoreCase& core_case = core_cases[GetParam()];
    failures_length = 0;
    failures[0] = '\0';
    auto result = corvid::testing::run([&] { core_case.body(); });
    EXPECT_TRUE(result.finished) << core_case.name << " did not finish: " << result.console;
    EXPECT_EQ(failures_length, 0U) << core_case.name << ":\n" << failures;
}

INSTANTIATE_TEST_SUITE_P(Shared, CoreCases, testing::Range<size_t>(0, core_cases_count),
    [](const testing::TestParamInfo<size_t>& info) { return std::string(core_cases[info.param].name); });

} // namespace

void core_case_raise_interrupt(TarnHalInterruptId id, TarnHalInterruptISR isr, void* context) {
    tarn_hal_interrupt_set_isr_ex(id, TarnHalInterruptPriorityNormal, isr, context);
    sim::irq_set_pending(sim::kFirstDeviceException + core_case_device_interrupt(id));
    // Pending interrupts are taken at the next scheduling point, such as the end of
    // a critical section; on the chip it is taken at once.
    taskENTER_CRITICAL();
    taskEXIT_CRITICAL();
    tarn_hal_interrupt_set_isr_ex(id, TarnHalInterruptPriorityNormal, nullptr, nullptr);
}

void core_case_fail(const char* file, int line, const char* expression, uint32_t left, uint32_t right) {
    int written = snprintf(failures + failures_length, sizeof(failures) - failures_length,
        "%s:%d: check failed: %s (%u, %u)\n", file, line, expression, (unsigned)left, (unsigned)right);
    if(written > 0) failures_length = strnlen(failures, sizeof(failures));
}
