/**
 * @file u5_rcc.h
 * Reset and clock control (RM0456, "RCC registers"), non-secure alias.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct Rcc {
    Reg CR; /* 0x00 clock control */
    Reg reserved0;
    Reg ICSCR1; /* 0x08 internal clock sources calibration */
    Reg ICSCR2;
    Reg ICSCR3; /* 0x10 */
    Reg CRRCR;
    Reg reserved1;
    Reg CFGR1; /* 0x1C clock configuration */
    Reg CFGR2; /* 0x20 */
    Reg CFGR3;
    Reg PLL1CFGR; /* 0x28 */
    Reg PLL2CFGR;
    Reg PLL3CFGR; /* 0x30 */
    Reg PLL1DIVR;
    Reg PLL1FRACR;
    Reg PLL2DIVR;
    Reg PLL2FRACR; /* 0x40 */
    Reg PLL3DIVR;
    Reg PLL3FRACR;
    Reg reserved2;
    Reg CIER; /* 0x50 interrupt enable */
    Reg CIFR; /* 0x54 interrupt flags */
    Reg CICR; /* 0x58 interrupt clear */
    Reg reserved3;
    Reg AHB1RSTR; /* 0x60 */
    Reg AHB2RSTR1;
    Reg AHB2RSTR2;
    Reg AHB3RSTR;
    Reg reserved4; /* 0x70 */
    Reg APB1RSTR1;
    Reg APB1RSTR2;
    Reg APB2RSTR;
    Reg APB3RSTR; /* 0x80 */
    Reg reserved5;
    Reg AHB1ENR; /* 0x88 */
    Reg AHB2ENR1;
    Reg AHB2ENR2; /* 0x90 */
    Reg AHB3ENR;
    Reg reserved6;
    Reg APB1ENR1;
    Reg APB1ENR2; /* 0xA0 */
    Reg APB2ENR;
    Reg APB3ENR;
    Reg reserved7;
    Reg AHB1SMENR; /* 0xB0 */
    Reg AHB2SMENR1;
    Reg AHB2SMENR2;
    Reg AHB3SMENR;
    Reg reserved8; /* 0xC0 */
    Reg APB1SMENR1;
    Reg APB1SMENR2;
    Reg APB2SMENR;
    Reg APB3SMENR; /* 0xD0 */
    Reg reserved9;
    Reg SRDAMR;
    Reg reserved10;
    Reg CCIPR1; /* 0xE0 peripherals independent clock configuration */
    Reg CCIPR2;
    Reg CCIPR3;
    Reg reserved11;
    Reg BDCR; /* 0xF0 backup domain control */
    Reg CSR;
};
U5_CHECK_OFFSET(Rcc, CFGR1, 0x1C);
U5_CHECK_OFFSET(Rcc, PLL1CFGR, 0x28);
U5_CHECK_OFFSET(Rcc, PLL1DIVR, 0x34);
U5_CHECK_OFFSET(Rcc, CIER, 0x50);
U5_CHECK_OFFSET(Rcc, AHB1RSTR, 0x60);
U5_CHECK_OFFSET(Rcc, APB1RSTR1, 0x74);
U5_CHECK_OFFSET(Rcc, APB3RSTR, 0x80);
U5_CHECK_OFFSET(Rcc, AHB1ENR, 0x88);
U5_CHECK_OFFSET(Rcc, AHB3ENR, 0x94);
U5_CHECK_OFFSET(Rcc, APB1ENR1, 0x9C);
U5_CHECK_OFFSET(Rcc, APB3ENR, 0xA8);
U5_CHECK_OFFSET(Rcc, CCIPR1, 0xE0);
U5_CHECK_OFFSET(Rcc, BDCR, 0xF0);

inline constexpr uintptr_t kRcc = 0x46020C00U;

namespace rcc {
inline constexpr uint32_t CR_MSISON = 1U << 0;
inline constexpr uint32_t CR_MSISRDY = 1U << 2;
inline constexpr uint32_t CR_MSIKON = 1U << 4;
inline constexpr uint32_t CR_MSIKRDY = 1U << 5;
inline constexpr uint32_t CR_HSION = 1U << 8;
inline constexpr uint32_t CR_HSIRDY = 1U << 10;
inline constexpr uint32_t CR_HSI48ON = 1U << 12;
inline constexpr uint32_t CR_HSI48RDY = 1U << 13;
inline constexpr uint32_t CR_HSEON = 1U << 16;
inline constexpr uint32_t CR_HSERDY = 1U << 17;
inline constexpr uint32_t CR_HSEBYP = 1U << 18;
inline constexpr uint32_t CR_CSSON = 1U << 19;
inline constexpr uint32_t CR_HSEEXT = 1U << 20;
inline constexpr uint32_t CR_PLL1ON = 1U << 24;
inline constexpr uint32_t CR_PLL1RDY = 1U << 25;
inline constexpr uint32_t CR_PLL2ON = 1U << 26;
inline constexpr uint32_t CR_PLL3ON = 1U << 28;

inline constexpr uint32_t ICSCR1_MSIRGSEL = 1U << 23;
inline constexpr uint32_t ICSCR1_MSIKRANGE_SHIFT = 24;
inline constexpr uint32_t ICSCR1_MSIKRANGE_MASK = 0xFU << 24;
inline constexpr uint32_t ICSCR1_MSISRANGE_MASK = 0xFU << 28;
inline constexpr uint32_t ICSCR2_MSITRIM3_SHIFT = 15;
inline constexpr uint32_t ICSCR2_MSITRIM3_MASK = 0x1FU << 15;

inline constexpr uint32_t CFGR1_SW_MASK = 3U << 0;
inline constexpr uint32_t CFGR1_SWS_SHIFT = 2;
inline constexpr uint32_t CFGR1_SWS_MASK = 3U << 2;
inline constexpr uint32_t CFGR1_SW_MSIS = 0;
inline constexpr uint32_t CFGR1_SW_HSE = 2;
inline constexpr uint32_t CFGR1_SW_PLL1 = 3;
inline constexpr uint32_t CFGR2_HPRE_MASK = 0xFU << 0;
inline constexpr uint32_t CFGR2_HPRE_DIV2 = 8U << 0;
inline constexpr uint32_t CFGR2_PPRE1_MASK = 7U << 4;
inline constexpr uint32_t CFGR2_PPRE2_MASK = 7U << 8;
inline constexpr uint32_t CFGR3_PPRE3_MASK = 7U << 4;

inline constexpr uint32_t PLLCFGR_SRC_MASK = 3U << 0;
inline constexpr uint32_t PLLCFGR_SRC_HSE = 3U << 0;
inline constexpr uint32_t PLLCFGR_RGE_MASK = 3U << 2;
inline constexpr uint32_t PLLCFGR_RGE_8_16MHZ = 1U << 2;
inline constexpr uint32_t PLLCFGR_FRACEN = 1U << 4;
inline constexpr uint32_t PLLCFGR_M_SHIFT = 8;
inline constexpr uint32_t PLLCFGR_M_MASK = 0xFU << 8;
inline constexpr uint32_t PLLCFGR_MBOOST_MASK = 0xFU << 12;
inline constexpr uint32_t PLLCFGR_PEN = 1U << 16;
inline constexpr uint32_t PLLCFGR_QEN = 1U << 17;
inline constexpr uint32_t PLLCFGR_REN = 1U << 18;
inline constexpr uint32_t PLLDIVR_N_MASK = 0x1FFU << 0;
inline constexpr uint32_t PLLDIVR_P_SHIFT = 9;
inline constexpr uint32_t PLLDIVR_P_MASK = 0x7FU << 9;
inline constexpr uint32_t PLLDIVR_Q_SHIFT = 16;
inline constexpr uint32_t PLLDIVR_Q_MASK = 0x7FU << 16;
inline constexpr uint32_t PLLDIVR_R_SHIFT = 24;
inline constexpr uint32_t PLLDIVR_R_MASK = 0x7FU << 24;
inline constexpr uint32_t PLL1DIVR_RESET = 0x01010280U;

inline constexpr uint32_t CIFR_HSECSSF = 1U << 10;
inline constexpr uint32_t CICR_HSECSSC = 1U << 10;

inline constexpr uint32_t AHB3_PWR = 1U << 2;
inline constexpr uint32_t APB3_SYSCFG = 1U << 1;

inline constexpr uint32_t CCIPR2_SAI1SEL_MASK = 7U << 5;
inline constexpr uint32_t CCIPR2_SAI1SEL_PLL1P = 2U << 5;
inline constexpr uint32_t CCIPR2_SDMMCSEL = 1U << 14;

inline constexpr uint32_t BDCR_LSEON = 1U << 0;
inline constexpr uint32_t BDCR_LSERDY = 1U << 1;
inline constexpr uint32_t BDCR_LSEBYP = 1U << 2;
inline constexpr uint32_t BDCR_LSEDRV_MASK = 3U << 3;
inline constexpr uint32_t BDCR_LSESYSEN = 1U << 7;
inline constexpr uint32_t BDCR_LSESYSRDY = 1U << 11;
/* The RTC's clock (backup domain) and its register clock in autonomous mode. */
inline constexpr uint32_t BDCR_RTCSEL_MASK = 3U << 8;
inline constexpr uint32_t BDCR_RTCSEL_LSE = 1U << 8;
inline constexpr uint32_t BDCR_RTCEN = 1U << 15;
inline constexpr uint32_t BDCR_BDRST = 1U << 16;
inline constexpr uint32_t SRDAMR_RTCAPBAMEN = 1U << 21;
/* The random generator's kernel clock (RNGSEL 0: HSI48). */
inline constexpr uint32_t CCIPR2_RNGSEL_MASK = 3U << 12;
inline constexpr uint32_t CCIPR2_RNGSEL_HSI48 = 0U << 12;
/* The OTG_HS PHY's kernel (reference) clock: HSE, PLL1 P, HSE / 2 or PLL1 P / 2. */
inline constexpr uint32_t CCIPR2_OTGHSSEL_SHIFT = 30;
inline constexpr uint32_t CCIPR2_OTGHSSEL_MASK = 3U << 30;
inline constexpr uint32_t CCIPR2_OTGHSSEL_HSE = 0U << 30;
inline constexpr uint32_t CCIPR2_OTGHSSEL_PLL1P = 1U << 30;
inline constexpr uint32_t CCIPR2_OTGHSSEL_HSE_DIV2 = 2U << 30;
inline constexpr uint32_t CCIPR2_OTGHSSEL_PLL1P_DIV2 = 3U << 30;
/* The OTG_HS controller's bus clock and the PHY's clock. */
inline constexpr uint32_t AHB2_OTG = 1U << 14;
inline constexpr uint32_t AHB2_OTGHSPHY = 1U << 15;
} // namespace rcc

} // namespace u5

#define U5_RCC (u5::block<u5::Rcc>(u5::kRcc))
