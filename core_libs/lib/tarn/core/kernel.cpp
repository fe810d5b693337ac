#include "kernel.h"
#include "kernel_i.h"

#include "check.h"

#include <FreeRTOS.h>
#include <task.h>

#include <tarn_hal/tarn_hal_cortex.h>

extern "C" bool tarn_kernel_is_irq(void) {
    return xPortIsInsideInterrupt() != pdFALSE;
}

extern "C" bool tarn_kernel_is_irq_or_masked(void) {
    if(xPortIsInsideInterrupt() != pdFALSE) return true;
    // Before the scheduler starts interrupts are usually masked; that is not a reason to refuse.
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED && xPortIsInterruptMasked() != pdFALSE;
}

extern "C" bool tarn_kernel_is_running(void) {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

extern "C" uint32_t tarn_get_tick(void) {
    return tarn_kernel_is_irq_or_masked() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

extern "C" uint32_t tarn_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

extern "C" void tarn_delay_tick(uint32_t ticks) {
    tarn_check(!tarn_kernel_is_irq_or_masked());
    tarn_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if(ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

extern "C" void tarn_delay_ms(uint32_t milliseconds) {
    if(tarn_kernel_is_irq_or_masked() || !tarn_kernel_is_running()) {
        // Spin in slices the cycle counter can time.
        while(milliseconds > 0) {
            uint32_t slice = milliseconds > 1000 ? 1000 : milliseconds;
            tarn_hal_cortex_delay_us(slice * 1000U);
            milliseconds -= slice;
        }
        return;
    }
    // One extra tick so that a partly elapsed current tick never shortens the delay.
    if(milliseconds > 0 && milliseconds < 0xFFFFFFFEU) {
        tarn_delay_tick(milliseconds + 1);
    } else {
        tarn_delay_tick(milliseconds);
    }
}

extern "C" void tarn_delay_us(uint32_t microseconds) {
    tarn_hal_cortex_delay_us(microseconds);
}
