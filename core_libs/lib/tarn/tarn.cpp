#include "tarn.h"

#include <FreeRTOS.h>
#include <task.h>

namespace {
void check_before_scheduler() {
    tarn_check(!tarn_kernel_is_irq_or_masked());
    tarn_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}
} // namespace

extern "C" void tarn_init(void) {
    check_before_scheduler();
    tarn_thread_init();
    tarn_log_init();
    tarn_record_init();
}

extern "C" void tarn_run(void) {
    check_before_scheduler();
    vTaskStartScheduler();
}

extern "C" void tarn_background(void) {
    tarn_thread_scrub();
}
