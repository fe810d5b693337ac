/**
 * @file u5_rtc.h
 * Real-time clock and the tamper unit's backup registers (RM0456, "RTC registers",
 * "TAMP registers"), non-secure aliases: the registers the calendar driver uses.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct Rtc {
    Reg TR;   /* 0x00 time (BCD) */
    Reg DR;   /* 0x04 date (BCD) */
    Reg SSR;  /* 0x08 sub-second */
    Reg ICSR; /* 0x0C initialisation control and status */
    Reg PRER; /* 0x10 prescalers */
    Reg WUTR;
    Reg CR;       /* 0x18 control */
    Reg PRIVCFGR; /* 0x1C privilege configuration */
    Reg SECCFGR;  /* 0x20 secure configuration */
    Reg WPR;      /* 0x24 write protection */
};
U5_CHECK_OFFSET(Rtc, ICSR, 0x0C);
U5_CHECK_OFFSET(Rtc, PRER, 0x10);
U5_CHECK_OFFSET(Rtc, CR, 0x18);
U5_CHECK_OFFSET(Rtc, PRIVCFGR, 0x1C);
U5_CHECK_OFFSET(Rtc, WPR, 0x24);

struct Tamp {
    Reg CR1; /* 0x00 */
    Reg CR2;
    Reg CR3;
    Reg FLTCR;
    Reg ATCR1; /* 0x10 */
    Reg ATSEEDR;
    Reg ATOR;
    Reg ATCR2;
    Reg SECCFGR;  /* 0x20 secure configuration */
    Reg PRIVCFGR; /* 0x24 privilege configuration */
    Reg reserved[(0x100 - 0x28) / 4];
    Reg BKPR[32]; /* 0x100 backup registers */
};
U5_CHECK_OFFSET(Tamp, SECCFGR, 0x20);
U5_CHECK_OFFSET(Tamp, PRIVCFGR, 0x24);
U5_CHECK_OFFSET(Tamp, BKPR, 0x100);

inline constexpr uintptr_t kRtc = 0x46007800U;
inline constexpr uintptr_t kTamp = 0x46007C00U;

namespace rtc {
inline constexpr uint32_t TR_SU_SHIFT = 0;  /* seconds units, tens at 4 */
inline constexpr uint32_t TR_MNU_SHIFT = 8; /* minutes units, tens at 12 */
inline constexpr uint32_t TR_HU_SHIFT = 16; /* hours units, tens at 20 */
inline constexpr uint32_t TR_PM = 1U << 22;
inline constexpr uint32_t TR_MASK = 0x007F7F7FU;
inline constexpr uint32_t DR_DU_SHIFT = 0;   /* day units, tens at 4 */
inline constexpr uint32_t DR_MU_SHIFT = 8;   /* month units, tens at 12 */
inline constexpr uint32_t DR_WDU_SHIFT = 13; /* weekday, 1 = Monday */
inline constexpr uint32_t DR_WDU_MASK = 7U << 13;
inline constexpr uint32_t DR_YU_SHIFT = 16; /* year units, tens at 20 */
inline constexpr uint32_t DR_MASK = 0x00FFFF3FU;

inline constexpr uint32_t ICSR_INITS = 1U << 4;
inline constexpr uint32_t ICSR_RSF = 1U << 5;
inline constexpr uint32_t ICSR_INITF = 1U << 6;
inline constexpr uint32_t ICSR_INIT = 1U << 7;

inline constexpr uint32_t PRER_PREDIV_S_MASK = 0x7FFFU;
inline constexpr uint32_t PRER_PREDIV_A_SHIFT = 16;
inline constexpr uint32_t PRER_PREDIV_A_MASK = 0x7FU << 16;

inline constexpr uint32_t CR_BYPSHAD = 1U << 5;
inline constexpr uint32_t CR_FMT = 1U << 6;

inline constexpr uint32_t WPR_KEY1 = 0xCA;
inline constexpr uint32_t WPR_KEY2 = 0x53;
inline constexpr uint32_t WPR_LOCK = 0xFF;
} // namespace rtc

} // namespace u5

#define U5_RTC (u5::block<u5::Rtc>(u5::kRtc))
#define U5_TAMP (u5::block<u5::Tamp>(u5::kTamp))
