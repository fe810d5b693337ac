/**
 * @file critical.h
 * Critical sections usable from threads, interrupts and before the scheduler runs.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm; /**< saved interrupt mask (interrupt context) */
    bool from_isr;
    bool kernel_running;
} __TarnCriticalInfo;

__TarnCriticalInfo __tarn_critical_enter(void);
void __tarn_critical_exit(__TarnCriticalInfo info);

#define TARN_CRITICAL_ENTER() __TarnCriticalInfo __tarn_critical_info = __tarn_critical_enter()
#define TARN_CRITICAL_EXIT() __tarn_critical_exit(__tarn_critical_info)

#ifdef __cplusplus
}
#endif
