/**
 * @file u5_tim.h
 * General-purpose (TIM5) and advanced-control (TIM8) timers (RM0456, "TIM2/TIM3/
 * TIM4/TIM5 registers" and "TIM1/TIM8 registers"): one block, the advanced timer's
 * extra registers (RCR, BDTR) reserved on TIM5. Non-secure aliases.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct Tim {
    Reg CR1;    /* 0x00 control 1 */
    Reg CR2;    /* 0x04 control 2 */
    Reg SMCR;   /* 0x08 slave mode control */
    Reg DIER;   /* 0x0C DMA/interrupt enable */
    Reg SR;     /* 0x10 status (flags cleared by writing 0) */
    Reg EGR;    /* 0x14 event generation */
    Reg CCMR1;  /* 0x18 capture/compare mode, channels 1-2 */
    Reg CCMR2;  /* 0x1C channels 3-4 */
    Reg CCER;   /* 0x20 capture/compare enable */
    Reg CNT;    /* 0x24 counter */
    Reg PSC;    /* 0x28 prescaler */
    Reg ARR;    /* 0x2C auto-reload */
    Reg RCR;    /* 0x30 repetition counter (TIM8) */
    Reg CCR[4]; /* 0x34 capture/compare 1-4 */
    Reg BDTR;   /* 0x44 break and dead-time (TIM8) */
};
U5_CHECK_OFFSET(Tim, SR, 0x10);
U5_CHECK_OFFSET(Tim, CNT, 0x24);
U5_CHECK_OFFSET(Tim, RCR, 0x30);
U5_CHECK_OFFSET(Tim, CCR, 0x34);
U5_CHECK_OFFSET(Tim, BDTR, 0x44);

inline constexpr uintptr_t kTim5 = 0x40000C00U;
inline constexpr uintptr_t kTim8 = 0x40013400U;
/** TIM5 global interrupt (position in the NVIC). */
inline constexpr unsigned kTim5Irq = 48;

namespace tim {
inline constexpr uint32_t CR1_CEN = 1U << 0;
inline constexpr uint32_t CR1_OPM = 1U << 3;
inline constexpr uint32_t CR1_ARPE = 1U << 7;
inline constexpr uint32_t CR2_MMS_MASK = 7U << 4;
inline constexpr uint32_t CR2_MMS_UPDATE = 2U << 4; /* the update event is the trigger output */
inline constexpr uint32_t SMCR_SMS_MASK = (7U << 0) | (1U << 16);
inline constexpr uint32_t SMCR_SMS_TRIGGER = 6U << 0; /* a trigger starts the counter */
inline constexpr uint32_t SMCR_TS_MASK = (7U << 4) | (3U << 20);
/** TIM8's internal trigger input that carries TIM5's trigger output. */
inline constexpr uint32_t SMCR_TS_TIM8_FROM_TIM5 = 3U << 4;
inline constexpr uint32_t DIER_UIE = 1U << 0;
inline constexpr uint32_t DIER_CC1IE = 1U << 1; /* CCnIE = 1 << n */
inline constexpr uint32_t SR_UIF = 1U << 0;
inline constexpr uint32_t SR_CC1IF = 1U << 1; /* CCnIF = 1 << n */
inline constexpr uint32_t EGR_UG = 1U << 0;
/* CCMRx: per channel a byte, OCxM in bits 6:4 (bit 16 of the channel's field set
 * above), OCxPE bit 3. */
inline constexpr uint32_t CCMR_OCM_TOGGLE = 3U << 4;
inline constexpr uint32_t CCMR_OCM_PWM1 = 6U << 4;
inline constexpr uint32_t CCMR_OCM_MASK = 7U << 4;
inline constexpr uint32_t CCMR_OCPE = 1U << 3;
/* CCER: per channel a nibble: CCxE, CCxP, CCxNE, CCxNP. */
inline constexpr uint32_t CCER_E = 1U << 0;
inline constexpr uint32_t CCER_P = 1U << 1;
inline constexpr uint32_t CCER_NE = 1U << 2;
inline constexpr uint32_t CCER_NP = 1U << 3;
inline constexpr uint32_t BDTR_MOE = 1U << 15;
} // namespace tim

} // namespace u5

#define U5_TIM5 (u5::block<u5::Tim>(u5::kTim5))
#define U5_TIM8 (u5::block<u5::Tim>(u5::kTim8))
