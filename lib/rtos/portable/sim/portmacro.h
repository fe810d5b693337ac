/*
 * Port definitions of the host simulator (one host thread, tasks as
 * coroutines, virtual time). See lib/rtos/README.md for the design and
 * sim_kernel.h for the harness and model interface.
 */
#ifndef PORTMACRO_H
#define PORTMACRO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define portCHAR char
#define portFLOAT float
#define portDOUBLE double
#define portLONG long
#define portSHORT short
#define portSTACK_TYPE uint32_t
#define portBASE_TYPE long

/* The same widths as on the chip where it matters: stack words and ticks are
 * 32 bits; the base types are `long` on both (32 bits on the chip). */
typedef portSTACK_TYPE StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;

#define portMAX_DELAY ((TickType_t)0xffffffffUL)
#define portTICK_TYPE_IS_ATOMIC 1
#define portSTACK_GROWTH (-1)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8
#define portPOINTER_SIZE_TYPE uintptr_t

/* Context switches: a request is held pending (like PendSV) until no
 * interrupt runs and interrupts are unmasked, then the switch happens. */
void vPortYield(void);
void vPortYieldFromISR(void);
#define portYIELD() vPortYield()
#define portYIELD_WITHIN_API() portYIELD()
#define portEND_SWITCHING_ISR(xSwitchRequired)                                                                         \
    do {                                                                                                               \
        if((xSwitchRequired) != pdFALSE) {                                                                             \
            vPortYieldFromISR();                                                                                       \
        }                                                                                                              \
    } while(0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

/* Interrupt masking, modelled on the Cortex-M33's BASEPRI and PRIMASK. */
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t ulNewMaskValue);
uint32_t ulPortGetPRIMASK(void);
void vPortSetPRIMASK(uint32_t ulNewPriMask);
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()

/* pdTRUE while an interrupt handler (or the context switch) runs. */
BaseType_t xPortIsInsideInterrupt(void);
/* pdTRUE while BASEPRI or PRIMASK masks the kernel's interrupts. */
BaseType_t xPortIsInterruptMasked(void);
/* The active exception number (IPSR): 0 in task code, 16 + n for device interrupt n. */
uint32_t ulPortGetExceptionNumber(void);
/* Depth of the calling task's nesting critical section. */
UBaseType_t uxPortGetCriticalNesting(void);

/* Stops the simulated system for good and hands control back to the harness
 * (the end of the crash path). */
void vPortHaltSystem(void) __attribute__((__noreturn__));

/* The idle task's wait for an interrupt: simulated time jumps to the next
 * event (at most xExpectedIdleTime ticks ahead). */
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime);
#define portSUPPRESS_TICKS_AND_SLEEP(xExpectedIdleTime) vPortSuppressTicksAndSleep(xExpectedIdleTime)

/* Releases the host context of a deleted task. */
void vPortReleaseTaskContext(StackType_t* pxTopOfStack);
#define portCLEAN_UP_TCB(pxTCB) vPortReleaseTaskContext((pxTCB)->pxTopOfStack)

#define portNOP()
#define portMEMORY_BARRIER() __asm volatile("" ::: "memory")
#define portINLINE inline
#define portFORCE_INLINE inline __attribute__((always_inline))
#define portDONT_DISCARD __attribute__((used))
#define portTASK_FUNCTION_PROTO(vFunction, pvParameters) void vFunction(void* pvParameters)
#define portTASK_FUNCTION(vFunction, pvParameters) void vFunction(void* pvParameters)

#ifdef __cplusplus
}
#endif

#endif /* PORTMACRO_H */
