/**
 * @file u5_otg.h
 * USB on-the-go high-speed controller (RM0456, "OTG_HS registers"), non-secure
 * alias: the core's global registers up to the core ID. The STM32U59x/5Ax OTG_HS
 * has its PHY on chip; its VBUS detection and the override of the VBUS-valid
 * signal the PHY hands the core are in GCCFG.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct OtgGlobal {
    Reg GOTGCTL; /* 0x00 control and status */
    Reg GOTGINT;
    Reg GAHBCFG;
    Reg GUSBCFG;
    Reg GRSTCTL; /* 0x10 */
    Reg GINTSTS;
    Reg GINTMSK;
    Reg GRXSTSR;
    Reg GRXSTSP; /* 0x20 */
    Reg GRXFSIZ;
    Reg HNPTXFSIZ;
    Reg HNPTXSTS;
    Reg reserved0[2]; /* 0x30 */
    Reg GCCFG;        /* 0x38 general core configuration */
    Reg CID;          /* 0x3C core ID */
};
U5_CHECK_OFFSET(OtgGlobal, GRSTCTL, 0x10);
U5_CHECK_OFFSET(OtgGlobal, GCCFG, 0x38);
U5_CHECK_OFFSET(OtgGlobal, CID, 0x3C);

inline constexpr uintptr_t kOtgHs = 0x42040000U;

namespace otg {
/* GOTGCTL: the core's own overrides of its session signals. */
inline constexpr uint32_t GOTGCTL_VBVALOEN = 1U << 2;
inline constexpr uint32_t GOTGCTL_VBVALOVAL = 1U << 3;
inline constexpr uint32_t GOTGCTL_AVALOEN = 1U << 4;
inline constexpr uint32_t GOTGCTL_AVALOVAL = 1U << 5;
inline constexpr uint32_t GOTGCTL_BVALOEN = 1U << 6;
inline constexpr uint32_t GOTGCTL_BVALOVAL = 1U << 7;
inline constexpr uint32_t GOTGCTL_CIDSTS = 1U << 16;
inline constexpr uint32_t GOTGCTL_BSVLD = 1U << 19;
inline constexpr uint32_t GOTGCTL_RESET = GOTGCTL_CIDSTS;
/* GCCFG of the OTG_HS with its on-chip PHY. */
inline constexpr uint32_t GCCFG_SESSVLD = 1U << 3;
inline constexpr uint32_t GCCFG_VBDEN = 1U << 21;       /* VBUS detection on */
inline constexpr uint32_t GCCFG_VBVALOVAL = 1U << 23;   /* the VBUS-valid value the override gives */
inline constexpr uint32_t GCCFG_VBVALEXTOEN = 1U << 24; /* the override in place of the detection */
inline constexpr uint32_t GCCFG_PULLDOWNEN = 1U << 25;
} // namespace otg

} // namespace u5

#define U5_OTG_HS (u5::block<u5::OtgGlobal>(u5::kOtgHs))
