/*
 * The kernel's port on the simulated processor: task stacks that record their
 * host context, starting the scheduler, critical sections and the masking
 * registers, yields and the idle task's wait for an interrupt.
 */
#include "sim_machine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <task.h>

using sim::detail::Context;
using sim::detail::m;

StackType_t* pxPortInitialiseStack(StackType_t* pxTopOfStack, TaskFunction_t pxCode, void* pvParameters) {
    Context* context = sim::detail::new_context(sim::detail::task_entry);
    context->task_function = pxCode;
    context->task_parameter = pvParameters;
    /* The task's own stack only records where its host context is: two words at its top. */
    StackType_t* slot = pxTopOfStack - 1;
    memcpy(slot, &context, sizeof(context));
    static_assert(sizeof(Context*) <= 2 * sizeof(StackType_t), "a context pointer fits two stack words");
    return slot;
}

void vPortReleaseTaskContext(StackType_t* pxTopOfStack) {
    Context* context = nullptr;
    memcpy(&context, pxTopOfStack, sizeof(context));
    sim::detail::delete_context(context);
}

BaseType_t xPortStartScheduler(void) {
    if(m.running != m.main_context) {
        sim::detail::fatal("the scheduler must be started from main");
    }
    m.critical_nesting = 0;
    m.basepri = 0;
    m.primask = 0;
    m.scheduler_started = true;
    m.ticking = true;
    m.next_tick = m.now + sim::kNsPerTick;
    sim::detail::recompute_deadline();
    sim::detail::to_harness(); /* main is never resumed: the harness runs the first task */
    return pdFALSE;
}

void vPortEndScheduler(void) {
    sim::halt("the scheduler was ended");
}

void vPortEnterCritical(void) {
    (void)ulPortRaiseBASEPRI();
    m.critical_nesting++;
    /* Only the interrupt-safe forms belong in interrupt handlers. */
    if(m.critical_nesting == 1) {
        configASSERT(m.exception == 0);
    }
}

void vPortExitCritical(void) {
    configASSERT(m.critical_nesting > 0);
    m.critical_nesting--;
    if(m.critical_nesting == 0) {
        vPortSetBASEPRI(0);
    }
}

uint32_t ulPortRaiseBASEPRI(void) {
    const uint32_t original = m.basepri;
    m.basepri = sim::detail::kKernelMask;
    return original;
}

void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    const bool lowered = ulNewMaskValue == 0 || (m.basepri != 0 && ulNewMaskValue > m.basepri);
    m.basepri = ulNewMaskValue;
    if(lowered && m.exception == 0) {
        sim::detail::sync(); /* interrupts held back by the mask run now */
    }
}

uint32_t ulPortGetPRIMASK(void) {
    return m.primask;
}

void vPortSetPRIMASK(uint32_t ulNewPriMask) {
    const bool lowered = m.primask != 0 && ulNewPriMask == 0;
    m.primask = ulNewPriMask != 0 ? 1 : 0;
    if(lowered && m.exception == 0) {
        sim::detail::sync();
    }
}

BaseType_t xPortIsInsideInterrupt(void) {
    return m.exception != 0 ? pdTRUE : pdFALSE;
}

BaseType_t xPortIsInterruptMasked(void) {
    return (m.basepri != 0 || m.primask != 0) ? pdTRUE : pdFALSE;
}

uint32_t ulPortGetExceptionNumber(void) {
    return m.exception;
}

UBaseType_t uxPortGetCriticalNesting(void) {
    return m.critical_nesting;
}

void vPortYield(void) {
    sim::detail::set_pending(sim::kExceptionPendSV);
    sim::detail::sync();
}

void vPortYieldFromISR(void) {
    sim::detail::set_pending(sim::kExceptionPendSV);
    if(m.exception == 0) {
        sim::detail::sync(); /* called from task code (with interrupts masked, usually): switch once unmasked */
    }
}

void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime) {
    if(m.running == nullptr) {
        return;
    }
    if(sim::detail::any_deliverable() || m.deadline <= m.now || xExpectedIdleTime == 0) {
        sim::detail::sync();
        return;
    }
    m.waiting_for_interrupt = true;
    m.wait_until = xExpectedIdleTime == portMAX_DELAY
                       ? sim::kForever
                       : m.next_tick + (uint64_t)(xExpectedIdleTime - 1) * sim::kNsPerTick;
    sim::detail::to_harness();
    m.waiting_for_interrupt = false;
    sim::detail::sync();
}

void vPortHaltSystem(void) {
    if(m.running == nullptr) {
        fprintf(stderr, "simulator: halt outside the simulated system\n");
        abort();
    }
    sim::halt("system halted");
    sim::detail::fatal("halted context resumed");
}
