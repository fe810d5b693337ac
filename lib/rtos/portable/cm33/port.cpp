/*
 * The kernel's Cortex-M33 port (ARMv8-M Mainline with the single-precision
 * FPU; the image runs in one security state, so there is no world switch).
 *
 * Tasks run in thread mode on the process stack (PSP); handlers and the
 * start-up code use the main stack (MSP). A task's context is its stack:
 *
 *   high  hardware frame: xPSR PC LR r12 r3 r2 r1 r0   (stacked on exception entry)
 *         [s0-s15, FPSCR, reserved]                    (only if the task used the FPU)
 *         [s16-s31]                                    (saved by PendSV, same condition)
 *   low   r4-r11, EXC_RETURN                           (saved by PendSV)  <- pxTopOfStack
 *
 * EXC_RETURN bit 4 (FType) is 0 exactly when the interrupted task had an
 * active floating-point context (CONTROL.FPCA), so only such tasks pay for the
 * FPU registers; lazy stacking (FPCCR.LSPEN) defers even the s0-s15 half until
 * a handler actually touches the FPU.
 *
 * Exceptions the kernel owns: SVC (starts the first task), PendSV (every
 * context switch, at the least urgent priority, so it never preempts a
 * handler) and the tick (xPortSysTickHandler, called by the board's SysTick
 * vector once the scheduler runs). Critical sections raise BASEPRI to
 * configMAX_SYSCALL_INTERRUPT_PRIORITY (0x50): priorities 5..15 wait,
 * 0..4 never do.
 */
#include <FreeRTOS.h>
#include <task.h>

extern "C" {
/* The core clock in Hz (CMSIS name), kept by the board's clock code. */
extern uint32_t SystemCoreClock;
void SVC_Handler(void);
void PendSV_Handler(void);
}

namespace {

#define REG32(address) (*(volatile uint32_t*)(uintptr_t)(address))
constexpr uint32_t kScbVtor = 0xE000ED08U;
constexpr uint32_t kScbShpr3 = 0xE000ED20U;
constexpr uint32_t kSysTickCtrl = 0xE000E010U;
constexpr uint32_t kSysTickLoad = 0xE000E014U;
constexpr uint32_t kSysTickVal = 0xE000E018U;
constexpr uint32_t kFpuFpccr = 0xE000EF34U;

constexpr uint32_t kSysTickEnable = 1U << 0;
constexpr uint32_t kSysTickInterrupt = 1U << 1;
constexpr uint32_t kSysTickCoreClock = 1U << 2;
constexpr uint32_t kFpccrAutoSave = 1U << 31; /* ASPEN */
constexpr uint32_t kFpccrLazySave = 1U << 30; /* LSPEN */

constexpr uint32_t kInitialXpsr = 0x01000000U; /* Thumb state */
/* Thread mode, process stack, no floating-point frame. The security bits
 * are taken from the running handler's EXC_RETURN when a task is resumed. */
constexpr uint32_t kInitialExcReturn = 0xFFFFFFFDU;

/* Not zero before the scheduler starts, so that the first critical section
 * leaves the kernel's interrupts masked until the first task runs (the tick
 * must not reach a kernel that has no current task yet). */
volatile UBaseType_t critical_nesting = 0xAAAAAAAAU;

} // namespace

extern "C" StackType_t* pxPortInitialiseStack(StackType_t* pxTopOfStack, TaskFunction_t pxCode, void* pvParameters) {
    /* The kernel passes an 8-byte aligned address; the hardware frame ends
     * just below it, so the frame itself starts 8-byte aligned. */
    StackType_t* sp = pxTopOfStack;
    *--sp = kInitialXpsr;
    *--sp = (StackType_t)(uintptr_t)pxCode & ~1U;
    *--sp = (StackType_t)(uintptr_t)configTASK_RETURN_ADDRESS;
    *--sp = 0x12121212U;                          /* r12 */
    *--sp = 0x03030303U;                          /* r3 */
    *--sp = 0x02020202U;                          /* r2 */
    *--sp = 0x01010101U;                          /* r1 */
    *--sp = (StackType_t)(uintptr_t)pvParameters; /* r0 */
    *--sp = kInitialExcReturn;
    for(uint32_t r = 11; r >= 4; r--) {
        *--sp = r * 0x01010101U;
    }
    return sp;
}

extern "C" void vPortEnterCritical(void) {
    portDISABLE_INTERRUPTS();
    critical_nesting = critical_nesting + 1;
    /* Interrupt code uses the FromISR forms, which do not nest. */
    if(critical_nesting == 1) {
        configASSERT(!xPortIsInsideInterrupt());
    }
}

extern "C" void vPortExitCritical(void) {
    configASSERT(critical_nesting != 0);
    critical_nesting = critical_nesting - 1;
    if(critical_nesting == 0) {
        portENABLE_INTERRUPTS();
    }
}

extern "C" UBaseType_t uxPortGetCriticalNesting(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED ? 0 : critical_nesting;
}

extern "C" void xPortSysTickHandler(void) {
    const uint32_t mask = ulPortRaiseBASEPRI();
    if(xTaskIncrementTick() != pdFALSE) {
        portNVIC_INT_CTRL_REG = portNVIC_PENDSVSET_BIT;
    }
    vPortSetBASEPRI(mask);
}

extern "C" BaseType_t xPortStartScheduler(void) {
    /* PendSV and SysTick least urgent: a switch never interrupts a handler. */
    REG32(kScbShpr3) |= (uint32_t)configKERNEL_INTERRUPT_PRIORITY << 16 | (uint32_t)configKERNEL_INTERRUPT_PRIORITY
                                                                              << 24;

    /* The tick: SysTick on the core clock, 1 kHz. */
    REG32(kSysTickCtrl) = 0;
    REG32(kSysTickLoad) = SystemCoreClock / configTICK_RATE_HZ - 1U;
    REG32(kSysTickVal) = 0;
    REG32(kSysTickCtrl) = kSysTickCoreClock | kSysTickInterrupt | kSysTickEnable;

    /* Floating-point context is stacked automatically, and lazily. */
    REG32(kFpuFpccr) |= kFpccrAutoSave | kFpccrLazySave;

    critical_nesting = 0;

    /* Give main's stack back to the handlers (the initial stack pointer of the
     * vector table), drop any floating-point context of main so that no lazy
     * save can later land in that reclaimed stack, and start the first task. */
    __asm volatile("ldr r0, =%c0          \n"
                   "ldr r0, [r0]          \n"
                   "ldr r0, [r0]          \n"
                   "msr msp, r0           \n"
                   "mov r0, #0            \n"
                   "msr control, r0       \n"
                   "dsb                   \n"
                   "isb                   \n"
                   "cpsie i               \n"
                   "cpsie f               \n"
                   "dsb                   \n"
                   "isb                   \n"
                   "svc 0                 \n"
                   "nop                   \n"
                   :
                   : "i"(kScbVtor)
                   : "r0", "memory");
    return pdFAIL; /* not reached */
}

extern "C" void vPortEndScheduler(void) {
    /* The system never stops its scheduler. */
    configASSERT(false);
}

/* Starts the first task: its context as pxPortInitialiseStack left it. */
extern "C" __attribute__((naked)) void SVC_Handler(void) {
    __asm volatile("ldr r3, =pxCurrentTCB      \n"
                   "ldr r1, [r3]               \n"
                   "ldr r0, [r1]               \n"
                   "ldmia r0!, {r4-r11}        \n"
                   "ldmia r0!, {r2}            \n" /* the task's EXC_RETURN */
                   "msr psp, r0                \n"
                   "isb                        \n"
                   "mov r0, #0                 \n"
                   "msr basepri, r0            \n"
                   "orr lr, lr, #0x4           \n" /* return to the process stack */
                   "bic lr, lr, #0x10          \n"
                   "and r2, r2, #0x10          \n" /* with the task's frame type */
                   "orr lr, lr, r2             \n"
                   "bx lr                      \n");
}

/* The context switch. */
extern "C" __attribute__((naked)) void PendSV_Handler(void) {
    __asm volatile("mrs r0, psp                \n"
                   "isb                        \n"
                   "tst lr, #0x10              \n" /* FPU context active in the task? */
                   "it eq                      \n"
                   "vstmdbeq r0!, {s16-s31}    \n"
                   "stmdb r0!, {r4-r11, lr}    \n"
                   "ldr r3, =pxCurrentTCB      \n"
                   "ldr r2, [r3]               \n"
                   "str r0, [r2]               \n"
                   "mov r0, %0                 \n"
                   "msr basepri, r0            \n"
                   "dsb                        \n"
                   "isb                        \n"
                   "push {r3, lr}              \n"
                   "bl vTaskSwitchContext      \n"
                   "pop {r3, r12}              \n" /* r12: this handler's EXC_RETURN */
                   "mov r0, #0                 \n"
                   "msr basepri, r0            \n"
                   "ldr r1, [r3]               \n"
                   "ldr r0, [r1]               \n"
                   "ldmia r0!, {r4-r11, lr}    \n"
                   "tst lr, #0x10              \n"
                   "it eq                      \n"
                   "vldmiaeq r0!, {s16-s31}    \n"
                   "msr psp, r0                \n"
                   "isb                        \n"
                   "and lr, lr, #0x10          \n" /* the task's frame type, the handler's other bits */
                   "bic r12, r12, #0x10        \n"
                   "orr lr, lr, r12            \n"
                   "bx lr                      \n"
                   :
                   : "i"(configMAX_SYSCALL_INTERRUPT_PRIORITY));
}
