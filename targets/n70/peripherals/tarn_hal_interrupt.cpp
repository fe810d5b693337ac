/*
 * The chip's interrupt table: a callback per TarnHalInterruptId, called by the fixed
 * vector handlers of those device interrupts.
 */
#include "stm32u5_peripherals.h"

#include <tarn_hal/tarn_hal_interrupt.h>

#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn/core/log.h>

namespace {

constexpr uint8_t kNone = 0xFF;
constexpr uint8_t kDeviceInterrupt[TarnHalInterruptIdMax] = {
    78, 29, 30, 31, 32, 33, 34, 35, 36, 80, 81, 82, 83, 84, 85, 86, 87, 114, 115, 116, 117, 118, kNone, kNone,
    61, 62, 63, 126, 64, 65, 9, 66, 67, 68, 98, 110, 106, 73,
};

struct Slot {
    TarnHalInterruptISR isr;
    void* context;
};

Slot slots[TarnHalInterruptIdMax];

void dispatch(TarnHalInterruptId id) {
    Slot& slot = slots[id];
    tarn_check(slot.isr != nullptr);
    slot.isr(slot.context);
}

} // namespace

extern "C" void tarn_hal_interrupt_init(void) {
    // Tamper (the low-speed oscillator's security event) most urgent; PendSV least.
    u5_nvic_enable(4, 0);
    *(volatile uint8_t*)(uintptr_t)0xE000ED22U = 0xF0; // SHPR3: PendSV
    u5_nvic_enable(95, 15); // FPU, its exception sources masked below
    U5_REG(0x46000400U + 0x20U) &= ~0x3FU; // SYSCFG_FPUIMR
    U5_REG(0xE000ED24U) |= (1U << 16) | (1U << 17) | (1U << 18); // SHCSR: MemManage, BusFault, UsageFault
    TARN_LOG_I("TarnHalInterrupt", "Init OK");
}

extern "C" void tarn_hal_interrupt_set_isr_ex(
    TarnHalInterruptId index,
    TarnHalInterruptPriority priority,
    TarnHalInterruptISR isr,
    void* context) {
    tarn_check((unsigned)index < TarnHalInterruptIdMax);
    tarn_check((priority >= TarnHalInterruptPriorityLowest && priority <= TarnHalInterruptPriorityHighest) ||
               priority == TarnHalInterruptPriorityKamiSama);
    uint8_t irq = kDeviceInterrupt[index];
    tarn_check(irq != kNone);
    if(isr == nullptr) {
        u5_nvic_disable(irq);
    } else {
        tarn_check(slots[index].isr == nullptr);
    }
    slots[index].isr = isr;
    slots[index].context = context;
    __asm__ volatile("dmb" ::: "memory");
    if(isr != nullptr) u5_nvic_enable(irq, (uint8_t)(10 - priority));
}

extern "C" void tarn_hal_interrupt_set_isr(TarnHalInterruptId index, TarnHalInterruptISR isr, void* context) {
    tarn_hal_interrupt_set_isr_ex(
        index, tarn_kernel_is_running() ? TarnHalInterruptPriorityNormal : TarnHalInterruptPriorityKamiSama, isr, context);
}

#define TARN_HAL_VECTOR(name, id) \
    extern "C" void name(void) {  \
        dispatch(id);             \
    }

TARN_HAL_VECTOR(SDMMC1_IRQHandler, TarnHalInterruptIdSdMmc1)
TARN_HAL_VECTOR(GPDMA1_Channel0_IRQHandler, (TarnHalInterruptId)1)
TARN_HAL_VECTOR(GPDMA1_Channel1_IRQHandler, (TarnHalInterruptId)2)
TARN_HAL_VECTOR(GPDMA1_Channel2_IRQHandler, (TarnHalInterruptId)3)
TARN_HAL_VECTOR(GPDMA1_Channel3_IRQHandler, (TarnHalInterruptId)4)
TARN_HAL_VECTOR(GPDMA1_Channel4_IRQHandler, (TarnHalInterruptId)5)
TARN_HAL_VECTOR(GPDMA1_Channel5_IRQHandler, (TarnHalInterruptId)6)
TARN_HAL_VECTOR(GPDMA1_Channel6_IRQHandler, (TarnHalInterruptId)7)
TARN_HAL_VECTOR(GPDMA1_Channel7_IRQHandler, (TarnHalInterruptId)8)
TARN_HAL_VECTOR(GPDMA1_Channel8_IRQHandler, (TarnHalInterruptId)9)
TARN_HAL_VECTOR(GPDMA1_Channel9_IRQHandler, (TarnHalInterruptId)10)
TARN_HAL_VECTOR(GPDMA1_Channel10_IRQHandler, (TarnHalInterruptId)11)
TARN_HAL_VECTOR(GPDMA1_Channel11_IRQHandler, (TarnHalInterruptId)12)
TARN_HAL_VECTOR(GPDMA1_Channel12_IRQHandler, (TarnHalInterruptId)13)
TARN_HAL_VECTOR(GPDMA1_Channel13_IRQHandler, (TarnHalInterruptId)14)
TARN_HAL_VECTOR(GPDMA1_Channel14_IRQHandler, (TarnHalInterruptId)15)
TARN_HAL_VECTOR(GPDMA1_Channel15_IRQHandler, (TarnHalInterruptId)16)
TARN_HAL_VECTOR(LPDMA1_Channel0_IRQHandler, (TarnHalInterruptId)17)
TARN_HAL_VECTOR(LPDMA1_Channel1_IRQHandler, (TarnHalInterruptId)18)
TARN_HAL_VECTOR(LPDMA1_Channel2_IRQHandler, (TarnHalInterruptId)19)
TARN_HAL_VECTOR(LPDMA1_Channel3_IRQHandler, (TarnHalInterruptId)20)
TARN_HAL_VECTOR(DMA2D_IRQHandler, TarnHalInterruptIdDMA2D)
TARN_HAL_VECTOR(USART1_IRQHandler, TarnHalInterruptIdUsart1)
TARN_HAL_VECTOR(USART2_IRQHandler, TarnHalInterruptIdUsart2)
TARN_HAL_VECTOR(USART3_IRQHandler, TarnHalInterruptIdUsart3)
TARN_HAL_VECTOR(USART6_IRQHandler, TarnHalInterruptIdUsart6)
TARN_HAL_VECTOR(UART4_IRQHandler, TarnHalInterruptIdUart4)
TARN_HAL_VECTOR(UART5_IRQHandler, TarnHalInterruptIdUart5)
TARN_HAL_VECTOR(RCC_IRQHandler, TarnHalInterruptIdRcc)
TARN_HAL_VECTOR(LPUART1_IRQHandler, TarnHalInterruptIdLPUART1)
TARN_HAL_VECTOR(LPTIM1_IRQHandler, TarnHalInterruptIdLPTIM1)
TARN_HAL_VECTOR(LPTIM2_IRQHandler, TarnHalInterruptIdLPTIM2)
TARN_HAL_VECTOR(LPTIM3_IRQHandler, TarnHalInterruptIdLPTIM3)
TARN_HAL_VECTOR(LPTIM4_IRQHandler, TarnHalInterruptIdLPTIM4)
TARN_HAL_VECTOR(UCPD1_IRQHandler, TarnHalInterruptIdUCPD1)
TARN_HAL_VECTOR(OTG_HS_IRQHandler, TarnHalInterruptIdUSBHS)
