/**
 * @file tarn_hal_interrupt.h
 * Interrupt dispatch and exception names.
 *
 * Drivers attach a callback (with context and priority) to one of the device
 * interrupts of TarnHalInterruptId; the vector handler calls it. An interrupt that
 * fires without a callback stops the system.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Device interrupts that drivers attach callbacks to. */
typedef enum {
    TarnHalInterruptIdSdMmc1 = 0,
    TarnHalInterruptIdGPDMA1Channel0 = 1, /**< channel n is 1 + n, up to channel 15 */
    TarnHalInterruptIdGPDMA1Channel15 = 16,
    TarnHalInterruptIdLPDMA1Channel0 = 17,
    TarnHalInterruptIdLPDMA1Channel3 = 20,
    TarnHalInterruptIdDMA2D = 21,
    TarnHalInterruptIdGPU2D = 22,
    TarnHalInterruptIdGPU2DError = 23,
    TarnHalInterruptIdUsart1 = 24,
    TarnHalInterruptIdUsart2 = 25,
    TarnHalInterruptIdUsart3 = 26,
    TarnHalInterruptIdUsart6 = 27,
    TarnHalInterruptIdUart4 = 28,
    TarnHalInterruptIdUart5 = 29,
    TarnHalInterruptIdRcc = 30,
    TarnHalInterruptIdLPUART1 = 31,
    TarnHalInterruptIdLPTIM1 = 32,
    TarnHalInterruptIdLPTIM2 = 33,
    TarnHalInterruptIdLPTIM3 = 34,
    TarnHalInterruptIdLPTIM4 = 35,
    TarnHalInterruptIdUCPD1 = 36,
    TarnHalInterruptIdUSBHS = 37,
    TarnHalInterruptIdMax = 38,
} TarnHalInterruptId;

/** Urgency of an attached callback; the NVIC priority is 10 - value. KamiSama (NVIC 4)
 * is above the kernel's mask: such a callback must not call the kernel. */
typedef enum {
    TarnHalInterruptPriorityLowest = -3,
    TarnHalInterruptPriorityLower = -2,
    TarnHalInterruptPriorityLow = -1,
    TarnHalInterruptPriorityNormal = 0,
    TarnHalInterruptPriorityHigh = 1,
    TarnHalInterruptPriorityHigher = 2,
    TarnHalInterruptPriorityHighest = 3,
    TarnHalInterruptPriorityKamiSama = 6,
} TarnHalInterruptPriority;

typedef void (*TarnHalInterruptISR)(void* context);

/** Tamper, PendSV and FPU priorities, fault handlers on; logs "Init OK". */
void tarn_hal_interrupt_init(void);

/** Attach (`isr` set) or detach (`isr` NULL) the callback of a device interrupt. An id
 * above 37, an unknown priority or a second attach stop the system. Thread context. */
void tarn_hal_interrupt_set_isr_ex(
    TarnHalInterruptId index, TarnHalInterruptPriority priority, TarnHalInterruptISR isr, void* context);

/** As set_isr_ex with priority Normal (KamiSama before the scheduler runs). */
void tarn_hal_interrupt_set_isr(TarnHalInterruptId index, TarnHalInterruptISR isr, void* context);

/** The exception's name for the crash report, or NULL when it has none. */
const char* tarn_hal_interrupt_get_name(uint8_t exception_number);

#ifdef __cplusplus
}
#endif
