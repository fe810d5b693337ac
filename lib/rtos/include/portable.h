/*
 * The boundary between the portable kernel and its port.
 *
 * portmacro.h comes from the port chosen by the build: portable/sim (the
 * host simulator) or portable/cm33 (the chip). The heap functions are not
 * part of the kernel: the core runtime's heap defines them.
 */
#ifndef PORTABLE_H
#define PORTABLE_H

#include "portmacro.h"

#ifndef portBYTE_ALIGNMENT
#define portBYTE_ALIGNMENT 8
#endif
#define portBYTE_ALIGNMENT_MASK (portBYTE_ALIGNMENT - 1)

#ifdef __cplusplus
extern "C" {
#endif

/* The system heap (defined by the core runtime). */
void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

/* Prepares a new task's context so that its first run calls pxCode(pvParameters);
 * returns the task's initial top of stack. */
StackType_t* pxPortInitialiseStack(StackType_t* pxTopOfStack, TaskFunction_t pxCode, void* pvParameters);

/* Starts the tick and the first task; returns only on failure. */
BaseType_t xPortStartScheduler(void);
void vPortEndScheduler(void);

/* Nesting critical section of task code. */
void vPortEnterCritical(void);
void vPortExitCritical(void);

#ifdef __cplusplus
}
#endif

#endif /* PORTABLE_H */
