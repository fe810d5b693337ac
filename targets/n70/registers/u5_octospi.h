/**
 * @file u5_octospi.h
 * Octo-SPI interface (RM0456, "OCTOSPI registers"), non-secure alias of OCTOSPI1:
 * the registers of indirect mode.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct Octospi {
    Reg CR; /* 0x000 control */
    Reg reserved0;
    Reg DCR1; /* 0x008 device configuration 1 */
    Reg DCR2; /* 0x00C device configuration 2 (prescaler) */
    Reg DCR3; /* 0x010 */
    Reg DCR4; /* 0x014 */
    Reg reserved1[2];
    Reg SR;  /* 0x020 status */
    Reg FCR; /* 0x024 flag clear */
    Reg reserved2[6];
    Reg DLR; /* 0x040 data length - 1 */
    Reg reserved3;
    Reg AR; /* 0x048 address */
    Reg reserved4;
    Reg DR; /* 0x050 data (8-, 16- or 32-bit access) */
    Reg reserved5[43];
    Reg CCR; /* 0x100 communication configuration */
    Reg reserved6;
    Reg TCR; /* 0x108 timing configuration */
    Reg reserved7;
    Reg IR; /* 0x110 instruction */
};
U5_CHECK_OFFSET(Octospi, SR, 0x020);
U5_CHECK_OFFSET(Octospi, DLR, 0x040);
U5_CHECK_OFFSET(Octospi, DR, 0x050);
U5_CHECK_OFFSET(Octospi, CCR, 0x100);
U5_CHECK_OFFSET(Octospi, IR, 0x110);

inline constexpr uintptr_t kOctospi1 = 0x420D1400U;

namespace octospi {
inline constexpr uint32_t CR_EN = 1U << 0;
inline constexpr uint32_t CR_ABORT = 1U << 1;
inline constexpr uint32_t CR_DMAEN = 1U << 2;
inline constexpr uint32_t CR_FTHRES_SHIFT = 8; /* FIFO threshold - 1 */
inline constexpr uint32_t CR_FTHRES_MASK = 0x1FU << CR_FTHRES_SHIFT;
inline constexpr uint32_t CR_FMODE_MASK = 3U << 28; /* 00: indirect write */
inline constexpr uint32_t DCR1_DEVSIZE_SHIFT = 16;
inline constexpr uint32_t DCR1_DEVSIZE_MAX = 31U << DCR1_DEVSIZE_SHIFT;
inline constexpr uint32_t DCR2_PRESCALER_MASK = 0xFFU; /* clock = kernel clock / (PRESCALER + 1) */
inline constexpr uint32_t SR_TEF = 1U << 0;
inline constexpr uint32_t SR_TCF = 1U << 1;
inline constexpr uint32_t SR_FTF = 1U << 2;
inline constexpr uint32_t SR_BUSY = 1U << 5;
inline constexpr uint32_t SR_FLEVEL_SHIFT = 8;
inline constexpr uint32_t FCR_CTEF = 1U << 0;
inline constexpr uint32_t FCR_CTCF = 1U << 1;
inline constexpr uint32_t CCR_DMODE_SHIFT = 24;
inline constexpr uint32_t CCR_DMODE_MASK = 7U << CCR_DMODE_SHIFT;
inline constexpr uint32_t CCR_DMODE_TWO_LINES = 2U << CCR_DMODE_SHIFT;
} // namespace octospi

} // namespace u5

#define U5_OCTOSPI1 (u5::block<u5::Octospi>(u5::kOctospi1))
