#include "critical.h"

#include <FreeRTOS.h>
#include <task.h>

extern "C" __TarnCriticalInfo __tarn_critical_enter(void) {
    __TarnCriticalInfo info = {};
    info.isrm = 0;
    info.from_isr = xPortIsInsideInterrupt() != pdFALSE ||
                    (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED && xPortIsInterruptMasked() != pdFALSE);
    // A suspended scheduler still takes the kernel's nesting critical section.
    info.kernel_running = xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;

    if(info.from_isr) {
        info.isrm = taskENTER_CRITICAL_FROM_ISR();
    } else if(info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        taskDISABLE_INTERRUPTS();
    }
    return info;
}

extern "C" void __tarn_critical_exit(__TarnCriticalInfo info) {
    if(info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if(info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        taskENABLE_INTERRUPTS();
    }
}
