/**
 * @file u5_pwr.h
 * Power control (RM0456, "PWR registers"), non-secure alias: the registers the
 * bring-up touches.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct Pwr {
    Reg CR1; /* 0x00 */
    Reg CR2;
    Reg CR3;
    Reg VOSR;  /* 0x0C voltage scaling */
    Reg SVMCR; /* 0x10 supply voltage monitoring */
    Reg WUCR1;
    Reg WUCR2;
    Reg WUCR3;
    Reg BDCR1; /* 0x20 */
    Reg BDCR2;
    Reg DBPR;     /* 0x28 disable backup domain write protection */
    Reg UCPDR;    /* 0x2C */
    Reg SECCFGR;  /* 0x30 */
    Reg PRIVCFGR; /* 0x34 */
    Reg SR;       /* 0x38 */
    Reg SVMSR;    /* 0x3C supply voltage monitoring status */
};
U5_CHECK_OFFSET(Pwr, VOSR, 0x0C);
U5_CHECK_OFFSET(Pwr, SVMCR, 0x10);
U5_CHECK_OFFSET(Pwr, DBPR, 0x28);
U5_CHECK_OFFSET(Pwr, UCPDR, 0x2C);
U5_CHECK_OFFSET(Pwr, SVMSR, 0x3C);

inline constexpr uintptr_t kPwr = 0x46020800U;

namespace pwr {
inline constexpr uint32_t VOSR_USBBOOSTRDY = 1U << 13;
inline constexpr uint32_t VOSR_BOOSTRDY = 1U << 14;
inline constexpr uint32_t VOSR_VOSRDY = 1U << 15;
inline constexpr uint32_t VOSR_VOS_MASK = 3U << 16;
inline constexpr uint32_t VOSR_VOS_RANGE1 = 3U << 16;
inline constexpr uint32_t VOSR_BOOSTEN = 1U << 18;
inline constexpr uint32_t VOSR_USBPWREN = 1U << 19;
inline constexpr uint32_t VOSR_USBBOOSTEN = 1U << 20;
inline constexpr uint32_t SVMCR_UVMEN = 1U << 24; /* VDDUSB voltage monitor on */
inline constexpr uint32_t SVMCR_USV = 1U << 28;   /* VDDUSB declared valid: the USB supply's isolation off */
inline constexpr uint32_t SVMCR_IO2SV = 1U << 29;
inline constexpr uint32_t DBPR_DBP = 1U << 0;
inline constexpr uint32_t SVMSR_VDDUSBRDY = 1U << 24;
} // namespace pwr

} // namespace u5

#define U5_PWR (u5::block<u5::Pwr>(u5::kPwr))
