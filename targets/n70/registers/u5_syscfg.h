/**
 * @file u5_syscfg.h
 * System configuration controller (RM0456, "SYSCFG registers"), non-secure alias:
 * the registers up to the OTG_HS PHY's control.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct Syscfg {
    Reg SECCFGR; /* 0x00 */
    Reg CFGR1;
    Reg FPUIMR; /* 0x08 FPU interrupt mask */
    Reg CNSLCKR;
    Reg CSLCKR; /* 0x10 */
    Reg CFGR2;
    Reg MESR;
    Reg CCCSR;
    Reg CCVR; /* 0x20 */
    Reg CCCR;
    Reg reserved0;
    Reg RSSCMDR; /* 0x2C */
    Reg reserved1[17];
    Reg OTGHSPHYCR; /* 0x74 OTG_HS PHY control */
    Reg reserved2;
    Reg OTGHSPHYTUNER2; /* 0x7C OTG_HS PHY tuning */
};
U5_CHECK_OFFSET(Syscfg, FPUIMR, 0x08);
U5_CHECK_OFFSET(Syscfg, RSSCMDR, 0x2C);
U5_CHECK_OFFSET(Syscfg, OTGHSPHYCR, 0x74);
U5_CHECK_OFFSET(Syscfg, OTGHSPHYTUNER2, 0x7C);

inline constexpr uintptr_t kSyscfg = 0x46000400U;

namespace syscfg {
inline constexpr uint32_t OTGHSPHYCR_EN = 1U << 0;     /* PHY on */
inline constexpr uint32_t OTGHSPHYCR_PDCTRL = 1U << 1; /* common block kept powered in suspend */
inline constexpr uint32_t OTGHSPHYCR_CLKSEL_SHIFT = 2;
inline constexpr uint32_t OTGHSPHYCR_CLKSEL_MASK = 0xFU << 2;
/* The reference clock's frequency, as the PHY must be told it. */
inline constexpr uint32_t OTGHSPHYCR_CLKSEL_16MHZ = 3U << 2;
inline constexpr uint32_t OTGHSPHYCR_CLKSEL_19_2MHZ = 8U << 2;
inline constexpr uint32_t OTGHSPHYCR_CLKSEL_20MHZ = 9U << 2;
inline constexpr uint32_t OTGHSPHYCR_CLKSEL_24MHZ = 10U << 2; /* the reset value */
inline constexpr uint32_t OTGHSPHYCR_CLKSEL_32MHZ = 11U << 2;
inline constexpr uint32_t OTGHSPHYCR_CLKSEL_26MHZ = 14U << 2;
inline constexpr uint32_t OTGHSPHYCR_RESET = OTGHSPHYCR_CLKSEL_24MHZ;
} // namespace syscfg

} // namespace u5

#define U5_SYSCFG (u5::block<u5::Syscfg>(u5::kSyscfg))
