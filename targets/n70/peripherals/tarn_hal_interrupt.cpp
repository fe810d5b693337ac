/*
 * The chip's interrupt layer: a callback per TarnHalInterruptId, called by the fixed
 * vector handlers of those device interrupts; the processor's fault handlers, which
 * print a decoded description and stop through the crash report; the clock-security
 * handlers; and the tick's vector.
 */
#include "stm32u5_peripherals.h"

#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_interrupt.h>
#include <tarn_hal/tarn_hal_os.h>

#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn/core/log.h>

#define TAG "TarnHalInterrupt"

/* System control block: handler priorities, fault enables and fault status (the
 * Cortex-M33's own registers, the same on every device with this core). */
#define CM33_SCB_SHPR3_PENDSV (*(volatile uint8_t*)(uintptr_t)0xE000ED22U)
#define CM33_SCB_SHCSR U5_REG(0xE000ED24U)
#define CM33_SCB_SHCSR_MEMFAULTENA (1U << 16)
#define CM33_SCB_SHCSR_BUSFAULTENA (1U << 17)
#define CM33_SCB_SHCSR_USGFAULTENA (1U << 18)
#define CM33_SCB_CFSR U5_REG(0xE000ED28U)
#define CM33_SCB_MMFAR U5_REG(0xE000ED34U)
#define CM33_SCB_BFAR U5_REG(0xE000ED38U)

/* MemManage status (CFSR bits 0..7). */
#define CM33_MMFSR_IACCVIOL (1U << 0)
#define CM33_MMFSR_DACCVIOL (1U << 1)
#define CM33_MMFSR_MUNSTKERR (1U << 3)
#define CM33_MMFSR_MSTKERR (1U << 4)
#define CM33_MMFSR_MLSPERR (1U << 5)
#define CM33_MMFSR_MMARVALID (1U << 7)
/* BusFault status (CFSR bits 8..15). */
#define CM33_BFSR_IBUSERR (1U << 8)
#define CM33_BFSR_PRECISERR (1U << 9)
#define CM33_BFSR_IMPRECISERR (1U << 10)
#define CM33_BFSR_UNSTKERR (1U << 11)
#define CM33_BFSR_STKERR (1U << 12)
#define CM33_BFSR_LSPERR (1U << 13)
#define CM33_BFSR_BFARVALID (1U << 15)
/* UsageFault status (CFSR bits 16..31). */
#define CM33_UFSR_UNDEFINSTR (1U << 16)
#define CM33_UFSR_INVSTATE (1U << 17)
#define CM33_UFSR_INVPC (1U << 18)
#define CM33_UFSR_NOCP (1U << 19)
#define CM33_UFSR_STKOF (1U << 20)
#define CM33_UFSR_UNALIGNED (1U << 24)
#define CM33_UFSR_DIVBYZERO (1U << 25)

/* STM32U5 (RM0456): the FPU exception mask of the system configuration block, and
 * the clock-security flags of the reset and clock controller. */
#define U5_SYSCFG_FPUIMR U5_REG(0x46000400U + 0x08U)
#define U5_SYSCFG_FPUIMR_FPU_IE 0x3FU
#define U5_RCC_CIFR U5_REG(U5_RCC + 0x54U)
#define U5_RCC_CICR U5_REG(U5_RCC + 0x58U)
#define U5_RCC_CIFR_CSSF (1U << 10)
#define U5_RCC_CICR_CSSC (1U << 10)
#define U5_RCC_BDCR U5_REG(U5_RCC + 0xF0U)
#define U5_RCC_BDCR_LSERDY (1U << 1)
#define U5_RCC_BDCR_LSECSSON (1U << 5)
#define U5_RCC_BDCR_LSECSSD (1U << 6)

#define U5_IRQ_TAMP 4U
#define U5_IRQ_FPU 95U

namespace {

constexpr uint8_t kNone = 0xFF;
constexpr uint8_t kDeviceInterrupt[TarnHalInterruptIdMax] = {
    78,
    29,
    30,
    31,
    32,
    33,
    34,
    35,
    36,
    80,
    81,
    82,
    83,
    84,
    85,
    86,
    87,
    114,
    115,
    116,
    117,
    118,
    kNone,
    kNone,
    61,
    62,
    63,
    126,
    64,
    65,
    9,
    66,
    67,
    68,
    98,
    110,
    106,
    73,
};

struct Slot {
    TarnHalInterruptISR isr;
    void* context;
};

Slot slots[TarnHalInterruptIdMax];

void dispatch(TarnHalInterruptId id) {
    Slot& slot = slots[id];
    // An interrupt nobody attached to: the crash report names it.
    tarn_check(slot.isr != nullptr);
    slot.isr(slot.context);
}

struct FaultBit {
    uint32_t mask;
    const char* text;
};

void print_fault_bits(uint32_t status, const FaultBit* bits, size_t count) {
    for(size_t i = 0; i < count; i++) {
        if(status & bits[i].mask) tarn_log_puts(bits[i].text);
    }
}

void print_fault_address(uint32_t address) {
    tarn_log_puts(" -- at 0x");
    tarn_log_puthex32(address);
    tarn_log_puts("\r\n");
}

/* A log line from interrupt context, where formatted lines are not available: the
 * same header, written piece by piece through the raw output. */
void log_error_raw(const char* message) {
    tarn_log_putu32(tarn_get_tick());
    tarn_log_puts(" " TARN_LOG_CLR_E "[E][" TAG "] " TARN_LOG_CLR_RESET);
    tarn_log_puts(message);
    tarn_log_puts("\r\n");
}

} // namespace

extern "C" void tarn_hal_interrupt_init(void) {
    // Tamper (the low-speed oscillator's security event) most urgent; PendSV least.
    u5_nvic_enable(U5_IRQ_TAMP, 0);
    CM33_SCB_SHPR3_PENDSV = 0xF0;
    // The FPU interrupt stays quiet: every exception source masked at its origin.
    U5_SYSCFG_FPUIMR &= ~U5_SYSCFG_FPUIMR_FPU_IE;
    u5_nvic_enable(U5_IRQ_FPU, 15);
    // Faults get their own handlers instead of escalating to HardFault.
    CM33_SCB_SHCSR |= CM33_SCB_SHCSR_MEMFAULTENA | CM33_SCB_SHCSR_BUSFAULTENA | CM33_SCB_SHCSR_USGFAULTENA;
    TARN_LOG_I(TAG, "Init OK");
}

extern "C" void tarn_hal_interrupt_set_isr_ex(
    TarnHalInterruptId index, TarnHalInterruptPriority priority, TarnHalInterruptISR isr, void* context) {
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
    // The callback is visible before the interrupt can fire.
    __asm__ volatile("dmb" ::: "memory");
    if(isr != nullptr) u5_nvic_enable(irq, (uint8_t)(10 - priority));
}

extern "C" void TarnSysTick_Handler(void) {
    tarn_hal_os_tick();
}

extern "C" void DebugMon_Handler(void) {}

extern "C" void HardFault_Handler(void) {
    tarn_crash("HardFault");
}

extern "C" void FPU_IRQHandler(void) {
    tarn_crash("FpuFault");
}

extern "C" void MemManage_Handler(void) {
    static const FaultBit bits[] = {
        {CM33_MMFSR_MLSPERR, " - lazy stacking for exception entry\r\n"},
        {CM33_MMFSR_MSTKERR, " - stacking for exception entry\r\n"},
        {CM33_MMFSR_MUNSTKERR, " - unstacking for exception return\r\n"},
        {CM33_MMFSR_DACCVIOL, " - data access violation\r\n"},
        {CM33_MMFSR_IACCVIOL, " - instruction access violation\r\n"},
    };
    const uint32_t status = CM33_SCB_CFSR;
    const uint32_t address = CM33_SCB_MMFAR;
    tarn_log_puts("\r\n" TARN_LOG_CLR_E "Mem fault:\r\n");
    print_fault_bits(status, bits, sizeof(bits) / sizeof(bits[0]));
    if(status & CM33_MMFSR_MMARVALID) {
        print_fault_address(address);
        // Region 0 of the memory protection covers the first MiB.
        tarn_log_puts(address < 0x100000U ? " -- NULL pointer dereference" : " -- MPU fault, possibly stack overflow");
    }
    tarn_log_puts(TARN_LOG_CLR_RESET "\r\n");
    tarn_crash("MemManage");
}

extern "C" void BusFault_Handler(void) {
    static const FaultBit bits[] = {
        {CM33_BFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
        {CM33_BFSR_STKERR, " - stacking for exception entry\r\n"},
        {CM33_BFSR_UNSTKERR, " - unstacking for exception return\r\n"},
        {CM33_BFSR_IMPRECISERR, " - imprecise data access\r\n"},
        {CM33_BFSR_PRECISERR, " - precise data access\r\n"},
        {CM33_BFSR_IBUSERR, " - instruction\r\n"},
    };
    const uint32_t status = CM33_SCB_CFSR;
    const uint32_t address = CM33_SCB_BFAR;
    tarn_log_puts("\r\n" TARN_LOG_CLR_E "Bus fault:\r\n");
    print_fault_bits(status, bits, sizeof(bits) / sizeof(bits[0]));
    if(status & CM33_BFSR_BFARVALID) {
        print_fault_address(address);
        if(address == 0) tarn_log_puts(" -- NULL pointer dereference");
    }
    tarn_log_puts(TARN_LOG_CLR_RESET "\r\n");
    tarn_crash("BusFault");
}

extern "C" void UsageFault_Handler(void) {
    static const FaultBit bits[] = {
        {CM33_UFSR_DIVBYZERO, " - division by zero\r\n"},
        {CM33_UFSR_UNALIGNED, " - unaligned access\r\n"},
        {CM33_UFSR_STKOF, " - stack overflow\r\n"},
        {CM33_UFSR_NOCP, " - no coprocessor\r\n"},
        {CM33_UFSR_INVPC, " - invalid PC\r\n"},
        {CM33_UFSR_INVSTATE, " - invalid state\r\n"},
        {CM33_UFSR_UNDEFINSTR, " - undefined instruction\r\n"},
    };
    const uint32_t status = CM33_SCB_CFSR;
    tarn_log_puts("\r\n" TARN_LOG_CLR_E "Usage fault\r\n");
    print_fault_bits(status, bits, sizeof(bits) / sizeof(bits[0]));
    tarn_log_puts(TARN_LOG_CLR_RESET);
    tarn_crash("UsageFault");
}

/* The high-speed oscillator failed: the clock controller has fallen back to its
 * internal oscillator; start again from reset. */
extern "C" void NMI_Handler(void) {
    if((U5_RCC_CIFR & U5_RCC_CIFR_CSSF) == 0) return;
    U5_RCC_CICR = U5_RCC_CICR_CSSC;
    log_error_raw("HSE CSS fired: resetting system");
    tarn_hal_cortex_system_reset();
}

/* The low-speed oscillator's clock-security event arrives through the tamper line. */
extern "C" void TAMP_IRQHandler(void) {
    if((U5_RCC_BDCR & U5_RCC_BDCR_LSECSSD) == 0) return;
    U5_RCC_BDCR &= ~U5_RCC_BDCR_LSECSSON;
    if((U5_RCC_BDCR & U5_RCC_BDCR_LSERDY) == 0) {
        log_error_raw("LSE CSS fired: resetting system");
        tarn_hal_cortex_system_reset();
    }
    log_error_raw("LSE CSS fired: but LSE is alive");
    U5_RCC_BDCR |= U5_RCC_BDCR_LSECSSON;
}

extern "C" void tarn_hal_interrupt_set_isr(TarnHalInterruptId index, TarnHalInterruptISR isr, void* context) {
    tarn_hal_interrupt_set_isr_ex(index,
        tarn_kernel_is_running() ? TarnHalInterruptPriorityNormal : TarnHalInterruptPriorityKamiSama, isr, context);
}

#define TARN_HAL_VECTOR(name, id)                                                                                      \
    extern "C" void name(void) {                                                                                       \
        dispatch(id);                                                                                                  \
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
