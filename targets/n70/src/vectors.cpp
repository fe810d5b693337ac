/*
 * The vector table of the STM32U5 image: the initial stack pointer, the
 * processor's exceptions and the device interrupts 0..126 (USART6 is the last
 * this image uses). Vectors without a handler of their own, the secure fault
 * among them, go to Default_Handler, which spins.
 *
 * The handlers of the hardware layer and of the kernel are referenced by name,
 * so the image does not link without them. The external-line and TIM5 vectors
 * belong to the drivers that use them (pins, the front display's scan); they
 * fall back to the default handler in an image that has no such driver.
 */
#include <stdint.h>

extern "C" {

extern uint32_t _estack[];
void Reset_Handler(void);
void Default_Handler(void);

void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void TarnSysTick_Handler(void);

void TAMP_IRQHandler(void);
void RCC_IRQHandler(void);
void FPU_IRQHandler(void);
void SDMMC1_IRQHandler(void);
void GPDMA1_Channel0_IRQHandler(void);
void GPDMA1_Channel1_IRQHandler(void);
void GPDMA1_Channel2_IRQHandler(void);
void GPDMA1_Channel3_IRQHandler(void);
void GPDMA1_Channel4_IRQHandler(void);
void GPDMA1_Channel5_IRQHandler(void);
void GPDMA1_Channel6_IRQHandler(void);
void GPDMA1_Channel7_IRQHandler(void);
void GPDMA1_Channel8_IRQHandler(void);
void GPDMA1_Channel9_IRQHandler(void);
void GPDMA1_Channel10_IRQHandler(void);
void GPDMA1_Channel11_IRQHandler(void);
void GPDMA1_Channel12_IRQHandler(void);
void GPDMA1_Channel13_IRQHandler(void);
void GPDMA1_Channel14_IRQHandler(void);
void GPDMA1_Channel15_IRQHandler(void);
void LPDMA1_Channel0_IRQHandler(void);
void LPDMA1_Channel1_IRQHandler(void);
void LPDMA1_Channel2_IRQHandler(void);
void LPDMA1_Channel3_IRQHandler(void);
void DMA2D_IRQHandler(void);
void USART1_IRQHandler(void);
void USART2_IRQHandler(void);
void USART3_IRQHandler(void);
void USART6_IRQHandler(void);
void UART4_IRQHandler(void);
void UART5_IRQHandler(void);
void LPUART1_IRQHandler(void);
void LPTIM1_IRQHandler(void);
void LPTIM2_IRQHandler(void);
void LPTIM3_IRQHandler(void);
void LPTIM4_IRQHandler(void);
void UCPD1_IRQHandler(void);
void OTG_HS_IRQHandler(void);

/* An interrupt nobody expects: stop here, in interrupt context, without a report. */
void Default_Handler(void) {
    for(;;) {
    }
}

#define DRIVER_VECTOR(name) void name(void) __attribute__((weak, alias("Default_Handler")));
DRIVER_VECTOR(EXTI0_IRQHandler)
DRIVER_VECTOR(EXTI1_IRQHandler)
DRIVER_VECTOR(EXTI2_IRQHandler)
DRIVER_VECTOR(EXTI3_IRQHandler)
DRIVER_VECTOR(EXTI4_IRQHandler)
DRIVER_VECTOR(EXTI5_IRQHandler)
DRIVER_VECTOR(EXTI6_IRQHandler)
DRIVER_VECTOR(EXTI7_IRQHandler)
DRIVER_VECTOR(EXTI8_IRQHandler)
DRIVER_VECTOR(EXTI9_IRQHandler)
DRIVER_VECTOR(EXTI10_IRQHandler)
DRIVER_VECTOR(EXTI11_IRQHandler)
DRIVER_VECTOR(EXTI12_IRQHandler)
DRIVER_VECTOR(EXTI13_IRQHandler)
DRIVER_VECTOR(EXTI14_IRQHandler)
DRIVER_VECTOR(EXTI15_IRQHandler)
DRIVER_VECTOR(TIM5_IRQHandler)

typedef void (*Vector)(void);

#define D Default_Handler

/* External linkage, so the board code can point VTOR at it. */
extern const Vector corvid_vector_table[16 + 127];

__attribute__((used, section(".isr_vector"))) const Vector corvid_vector_table[16 + 127] = {
    reinterpret_cast<Vector>(_estack),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    D, /* SecureFault */
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    TarnSysTick_Handler,
    /* 0 */ D,
    D,
    D,
    D,
    TAMP_IRQHandler,
    D,
    D,
    D,
    /* 8 */ D,
    RCC_IRQHandler,
    D,
    EXTI0_IRQHandler,
    EXTI1_IRQHandler,
    EXTI2_IRQHandler,
    EXTI3_IRQHandler,
    EXTI4_IRQHandler,
    /* 16 */ EXTI5_IRQHandler,
    EXTI6_IRQHandler,
    EXTI7_IRQHandler,
    EXTI8_IRQHandler,
    /* 20 */ EXTI9_IRQHandler,
    EXTI10_IRQHandler,
    EXTI11_IRQHandler,
    EXTI12_IRQHandler,
    /* 24 */ EXTI13_IRQHandler,
    EXTI14_IRQHandler,
    EXTI15_IRQHandler,
    D,
    /* 28 */ D,
    GPDMA1_Channel0_IRQHandler,
    GPDMA1_Channel1_IRQHandler,
    GPDMA1_Channel2_IRQHandler,
    /* 32 */ GPDMA1_Channel3_IRQHandler,
    GPDMA1_Channel4_IRQHandler,
    GPDMA1_Channel5_IRQHandler,
    GPDMA1_Channel6_IRQHandler,
    /* 36 */ GPDMA1_Channel7_IRQHandler,
    D,
    D,
    D,
    /* 40 */ D,
    D,
    D,
    D,
    /* 44 */ D,
    D,
    D,
    D,
    /* 48 */ TIM5_IRQHandler,
    D,
    D,
    D,
    /* 52 */ D,
    D,
    D,
    D,
    /* 56 */ D,
    D,
    D,
    D,
    /* 60 */ D,
    USART1_IRQHandler,
    USART2_IRQHandler,
    USART3_IRQHandler,
    /* 64 */ UART4_IRQHandler,
    UART5_IRQHandler,
    LPUART1_IRQHandler,
    LPTIM1_IRQHandler,
    /* 68 */ LPTIM2_IRQHandler,
    D,
    D,
    D,
    /* 72 */ D,
    OTG_HS_IRQHandler,
    D,
    D,
    /* 76 */ D,
    D,
    SDMMC1_IRQHandler,
    D,
    /* 80 */ GPDMA1_Channel8_IRQHandler,
    GPDMA1_Channel9_IRQHandler,
    GPDMA1_Channel10_IRQHandler,
    GPDMA1_Channel11_IRQHandler,
    /* 84 */ GPDMA1_Channel12_IRQHandler,
    GPDMA1_Channel13_IRQHandler,
    GPDMA1_Channel14_IRQHandler,
    GPDMA1_Channel15_IRQHandler,
    /* 88 */ D,
    D,
    D,
    D,
    /* 92 */ D,
    D,
    D,
    FPU_IRQHandler,
    /* 96 */ D,
    D,
    LPTIM3_IRQHandler,
    D,
    /* 100 */ D,
    D,
    D,
    D,
    /* 104 */ D,
    D,
    UCPD1_IRQHandler,
    D,
    /* 108 */ D,
    D,
    LPTIM4_IRQHandler,
    D,
    /* 112 */ D,
    D,
    LPDMA1_Channel0_IRQHandler,
    LPDMA1_Channel1_IRQHandler,
    /* 116 */ LPDMA1_Channel2_IRQHandler,
    LPDMA1_Channel3_IRQHandler,
    DMA2D_IRQHandler,
    D,
    /* 120 */ D,
    D,
    D,
    D,
    /* 124 */ D,
    D,
    USART6_IRQHandler,
};

} // extern "C"
