/*
 * Port definitions of the Cortex-M33 (ARMv8-M Mainline, FPU on, one
 * security state): the types and the masking primitives (BASEPRI, PRIMASK,
 * IPSR). The context switch, the tick and the nesting critical section are
 * in port.cpp; lib/rtos/README.md explains the port.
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

typedef portSTACK_TYPE StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;

#define portMAX_DELAY ((TickType_t)0xffffffffUL)
#define portTICK_TYPE_IS_ATOMIC 1
#define portSTACK_GROWTH (-1)
/* Integer division: a tick rate of 1000 Hz gives 1 ms per tick, and 250 Hz gives 4. */
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
/* Matches the 8-byte alignment that pxPortInitialiseStack expects of a task's stack top. */
#define portBYTE_ALIGNMENT 8
#define portPOINTER_SIZE_TYPE uint32_t

/* Interrupt Control and State Register; writing only PENDSVSET pends PendSV, and the zero bits
   written alongside it have no effect. */
#define portNVIC_INT_CTRL_REG (*((volatile uint32_t*)0xe000ed04))
#define portNVIC_PENDSVSET_BIT (1UL << 28UL)

/* A context switch is a pended PendSV exception. */
#define portYIELD()                                                                                                    \
    do {                                                                                                               \
        portNVIC_INT_CTRL_REG = portNVIC_PENDSVSET_BIT;                                                                \
        __asm volatile("dsb" ::: "memory");                                                                            \
        __asm volatile("isb");                                                                                         \
    } while(0)
#define portYIELD_WITHIN_API() portYIELD()
/* Only pends PendSV, with no barriers; PendSV runs at the least urgent priority, so the switch
   happens once every active handler has returned. */
#define portEND_SWITCHING_ISR(xSwitchRequired)                                                                         \
    do {                                                                                                               \
        if((xSwitchRequired) != pdFALSE) {                                                                             \
            portNVIC_INT_CTRL_REG = portNVIC_PENDSVSET_BIT;                                                            \
        }                                                                                                              \
    } while(0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)

/* Returns the previous BASEPRI and masks priorities configMAX_SYSCALL_INTERRUPT_PRIORITY and below
   in urgency. The early-clobber output keeps the old value out of the register holding the new
   one. dsb/isb make the mask take effect before the next instruction. */
static inline uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t ulOriginalBASEPRI;
    uint32_t ulNewBASEPRI = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    __asm volatile("mrs %0, basepri\n"
                   "msr basepri, %1\n"
                   "dsb\n"
                   "isb\n"
                   : "=&r"(ulOriginalBASEPRI)
                   : "r"(ulNewBASEPRI)
                   : "memory");
    return ulOriginalBASEPRI;
}

/* Writing 0 unmasks everything; no barrier follows. */
static inline void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    __asm volatile("msr basepri, %0" ::"r"(ulNewMaskValue) : "memory");
}

static inline uint32_t ulPortGetPRIMASK(void) {
    uint32_t ulValue;
    __asm volatile("mrs %0, primask" : "=r"(ulValue));
    return ulValue;
}

static inline void vPortSetPRIMASK(uint32_t ulNewPriMask) {
    __asm volatile("msr primask, %0" ::"r"(ulNewPriMask) : "memory");
}

static inline uint32_t ulPortGetExceptionNumber(void) {
    uint32_t ulValue;
    __asm volatile("mrs %0, ipsr" : "=r"(ulValue));
    /* IPSR's low 9 bits hold the exception number, and 0 means thread mode. */
    return ulValue & 0x1ffUL;
}

static inline BaseType_t xPortIsInsideInterrupt(void) {
    return ulPortGetExceptionNumber() != 0 ? 1 : 0;
}

static inline BaseType_t xPortIsInterruptMasked(void) {
    uint32_t ulBasePri;
    __asm volatile("mrs %0, basepri" : "=r"(ulBasePri));
    /* Any nonzero BASEPRI counts as masked, even one above the kernel's level, and so does a set
       PRIMASK. */
    return (ulBasePri != 0 || ulPortGetPRIMASK() != 0) ? 1 : 0;
}

/* The ISR pair restores the saved mask, so it nests inside handlers and inside critical sections. */
#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
/* The old mask is discarded, so ENABLE always clears BASEPRI to 0; nesting is counted in
   vPortEnterCritical/vPortExitCritical instead. */
#define portDISABLE_INTERRUPTS() ((void)ulPortRaiseBASEPRI())
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()

UBaseType_t uxPortGetCriticalNesting(void);

/* The kernel's tick: the board's SysTick vector calls it once the scheduler runs. */
void xPortSysTickHandler(void);

/* The board's idle hook (the hardware layer defines it). */
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime);
#define portSUPPRESS_TICKS_AND_SLEEP(xExpectedIdleTime) vPortSuppressTicksAndSleep(xExpectedIdleTime)

/* Halts for ever with interrupts disabled. */
static inline __attribute__((__noreturn__)) void vPortHaltSystem(void) {
    /* Sets PRIMASK. wfi still wakes on a pending interrupt but does not take it, so the loop just
       sleeps again. */
    __asm volatile("cpsid i" ::: "memory");
    for(;;) {
        __asm volatile("wfi");
    }
}

/* Nothing to release: a task's context lives on its own stack. */
#define portCLEAN_UP_TCB(pxTCB) ((void)(pxTCB))

#define portNOP() __asm volatile("nop")
/* Orders memory accesses for the compiler only; it emits no dsb/dmb instruction. */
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
