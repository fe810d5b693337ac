#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>
#include <timers.h>

#include "rtos_test_support.h"

using rtos_test::Kernel;
using testing::ElementsAre;

namespace {

constexpr uint64_t ms(uint64_t n) { return n * sim::kNsPerMs; }

class Tasks : public Kernel {};

TEST_F(Tasks, HigherPriorityTaskCreatedByATaskRunsAtOnce) {
    boot([this] {
        spawn("low", 3, [this] {
            note("low start");
            spawn("high", 5, [this] { note("high runs"); });
            note("low resumes");
        });
    });
    EXPECT_EQ(sim::run_for(ms(10)), sim::Outcome::TimeReached);
    EXPECT_THAT(trace, ElementsAre("0 low start", "0 high runs", "0 low resumes"));
}

TEST_F(Tasks, KernelTasksHaveTheirNamesAndPriorities) {
    TaskHandle_t idle = nullptr;
    TaskHandle_t timers = nullptr;
    boot([&] {
        spawn("probe", 1, [&] {
            idle = xTaskGetIdleTaskHandle();
            timers = xTimerGetTimerDaemonTaskHandle();
        });
    });
    sim::run_for(ms(1));
    ASSERT_NE(idle, nullptr);
    EXPECT_STREQ(pcTaskGetName(idle), "(-_-)");
    EXPECT_EQ(uxTaskPriorityGet(idle), 0u);
    EXPECT_STREQ(pcTaskGetName(timers), "TimersSrv");
    EXPECT_EQ(uxTaskPriorityGet(timers), 2u);
}

} // namespace
