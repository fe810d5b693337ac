/**
 * @file u5_flash.h
 * Embedded flash interface (RM0456, "FLASH registers"), non-secure view, and the
 * flash memory, its size register and its geometry constants.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct Flash {
    Reg ACR; /* 0x00 access control */
    Reg reserved0;
    Reg NSKEYR; /* 0x08 non-secure key */
    Reg SECKEYR;
    Reg OPTKEYR; /* 0x10 option key */
    Reg reserved1;
    Reg PDKEY1R;
    Reg PDKEY2R;
    Reg NSSR; /* 0x20 non-secure status */
    Reg SECSR;
    Reg NSCR; /* 0x28 non-secure control */
    Reg SECCR;
    Reg ECCR; /* 0x30 */
    Reg OPSR;
    Reg reserved2[2];
    Reg OPTR; /* 0x40 option register */
    Reg NSBOOTADD0R;
    Reg NSBOOTADD1R;
    Reg SECBOOTADD0R;
    Reg SECWM1R1; /* 0x50 */
    Reg SECWM1R2;
    Reg WRP1AR;
    Reg WRP1BR;
    Reg SECWM2R1; /* 0x60 */
    Reg SECWM2R2;
    Reg WRP2AR;
    Reg WRP2BR;
};
U5_CHECK_OFFSET(Flash, NSKEYR, 0x08);
U5_CHECK_OFFSET(Flash, OPTKEYR, 0x10);
U5_CHECK_OFFSET(Flash, NSSR, 0x20);
U5_CHECK_OFFSET(Flash, NSCR, 0x28);
U5_CHECK_OFFSET(Flash, OPTR, 0x40);
U5_CHECK_OFFSET(Flash, WRP2BR, 0x6C);

inline constexpr uintptr_t kFlashRegisters = 0x40022000U;
inline constexpr uintptr_t kFlashMemory = 0x08000000U;
/** 16-bit flash size in KiB (device electronic signature). */
inline constexpr uintptr_t kFlashSizeRegister = 0x0BFA07A0U;

namespace flash {
inline constexpr uint32_t ACR_LATENCY_MASK = 0xFU;
inline constexpr uint32_t ACR_PRFTEN = 1U << 8;

inline constexpr uint32_t KEY1 = 0x45670123U;
inline constexpr uint32_t KEY2 = 0xCDEF89ABU;
inline constexpr uint32_t OPTKEY1 = 0x08192A3BU;
inline constexpr uint32_t OPTKEY2 = 0x4C5D6E7FU;

inline constexpr uint32_t SR_EOP = 1U << 0;
inline constexpr uint32_t SR_OPERR = 1U << 1;
inline constexpr uint32_t SR_PROGERR = 1U << 3;
inline constexpr uint32_t SR_WRPERR = 1U << 4;
inline constexpr uint32_t SR_PGAERR = 1U << 5;
inline constexpr uint32_t SR_SIZERR = 1U << 6;
inline constexpr uint32_t SR_PGSERR = 1U << 7;
inline constexpr uint32_t SR_ERRORS = SR_OPERR | SR_PROGERR | SR_WRPERR | SR_PGAERR | SR_SIZERR | SR_PGSERR; /* 0xFA */
inline constexpr uint32_t SR_ERASE_ERRORS = SR_OPERR | SR_WRPERR | SR_PGSERR;                                /* 0x92 */
inline constexpr uint32_t SR_OPTWERR = 1U << 13;
inline constexpr uint32_t SR_BSY = 1U << 16;
inline constexpr uint32_t SR_WDW = 1U << 17;

inline constexpr uint32_t CR_PG = 1U << 0;
inline constexpr uint32_t CR_PER = 1U << 1;
inline constexpr uint32_t CR_MER1 = 1U << 2;
inline constexpr uint32_t CR_PNB_SHIFT = 3U;
inline constexpr uint32_t CR_PNB_MASK = 0xFFU << 3;
inline constexpr uint32_t CR_BKER = 1U << 11;
inline constexpr uint32_t CR_BWR = 1U << 14;
inline constexpr uint32_t CR_MER2 = 1U << 15;
inline constexpr uint32_t CR_STRT = 1U << 16;
inline constexpr uint32_t CR_OPTSTRT = 1U << 17;
inline constexpr uint32_t CR_EOPIE = 1U << 24;
inline constexpr uint32_t CR_ERRIE = 1U << 25;
inline constexpr uint32_t CR_OBL_LAUNCH = 1U << 27;
inline constexpr uint32_t CR_OPTLOCK = 1U << 30;
inline constexpr uint32_t CR_LOCK = 1U << 31;

/** PA15 pull-up enable (the USB-C dead-battery conflict on this board). */
inline constexpr uint32_t OPTR_PA15_PUPEN = 1U << 28;
} // namespace flash

} // namespace u5

#define U5_FLASH (u5::block<u5::Flash>(u5::kFlashRegisters))
