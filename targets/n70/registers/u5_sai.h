/**
 * @file u5_sai.h
 * Serial audio interface SAI1 (RM0456, "SAI registers"), non-secure alias: the
 * global configuration, audio blocks A and B, the PDM interface.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct SaiBlock {
    Reg CR1;   /* 0x00 configuration 1 */
    Reg CR2;   /* 0x04 configuration 2 */
    Reg FRCR;  /* 0x08 frame configuration */
    Reg SLOTR; /* 0x0C slot */
    Reg IMR;   /* 0x10 interrupt mask */
    Reg SR;    /* 0x14 status */
    Reg CLRFR; /* 0x18 clear flag */
    Reg DR;    /* 0x1C data */
};

struct Sai {
    Reg GCR;    /* 0x00 global configuration */
    SaiBlock A; /* 0x04 */
    SaiBlock B; /* 0x24 */
    Reg PDMCR;  /* 0x44 PDM control */
    Reg PDMDLY; /* 0x48 PDM delay */
};
U5_CHECK_OFFSET(Sai, A, 0x04);
U5_CHECK_OFFSET(Sai, B, 0x24);
U5_CHECK_OFFSET(Sai, PDMCR, 0x44);
static_assert(sizeof(SaiBlock) == 0x20, "an audio block is eight registers");

inline constexpr uintptr_t kSai1 = 0x40015400U;

namespace sai {
/* xCR1 */
inline constexpr uint32_t CR1_MODE_MASK = 3U << 0;
inline constexpr uint32_t CR1_MODE_MASTER_TX = 0U << 0;
inline constexpr uint32_t CR1_PRTCFG_MASK = 3U << 2;
inline constexpr uint32_t CR1_PRTCFG_FREE = 0U << 2;
inline constexpr uint32_t CR1_DS_MASK = 7U << 5;
inline constexpr uint32_t CR1_DS_16 = 4U << 5;
inline constexpr uint32_t CR1_LSBFIRST = 1U << 8;
inline constexpr uint32_t CR1_CKSTR = 1U << 9;
inline constexpr uint32_t CR1_SYNCEN_MASK = 3U << 10;
inline constexpr uint32_t CR1_MONO = 1U << 12;
inline constexpr uint32_t CR1_OUTDRIV = 1U << 13;
inline constexpr uint32_t CR1_SAIEN = 1U << 16;
inline constexpr uint32_t CR1_DMAEN = 1U << 17;
inline constexpr uint32_t CR1_NODIV = 1U << 19;
inline constexpr unsigned CR1_MCKDIV_SHIFT = 20;
inline constexpr uint32_t CR1_MCKDIV_MASK = 0x3FU << CR1_MCKDIV_SHIFT;
inline constexpr uint32_t CR1_OSR = 1U << 26;
inline constexpr uint32_t CR1_MCKEN = 1U << 27;
/* xCR2 */
inline constexpr uint32_t CR2_FTH_MASK = 7U << 0;
inline constexpr uint32_t CR2_FTH_EMPTY = 0U << 0;
inline constexpr uint32_t CR2_FFLUSH = 1U << 3;
inline constexpr uint32_t CR2_COMP_MASK = 3U << 14;
/* xFRCR */
inline constexpr uint32_t FRCR_FRL_MASK = 0xFFU << 0; /* frame length - 1 */
inline constexpr unsigned FRCR_FSALL_SHIFT = 8;       /* frame-sync active length - 1 */
inline constexpr uint32_t FRCR_FSALL_MASK = 0x7FU << FRCR_FSALL_SHIFT;
inline constexpr uint32_t FRCR_FSDEF = 1U << 16; /* frame sync marks the channel side */
inline constexpr uint32_t FRCR_FSPOL = 1U << 17; /* set: active high */
inline constexpr uint32_t FRCR_FSOFF = 1U << 18; /* set: one bit before the first bit */
/* xSLOTR */
inline constexpr uint32_t SLOTR_FBOFF_MASK = 0x1FU << 0;
inline constexpr uint32_t SLOTR_SLOTSZ_MASK = 3U << 6;
inline constexpr uint32_t SLOTR_SLOTSZ_16 = 1U << 6;
inline constexpr unsigned SLOTR_NBSLOT_SHIFT = 8; /* slots - 1 */
inline constexpr uint32_t SLOTR_NBSLOT_MASK = 0xFU << SLOTR_NBSLOT_SHIFT;
inline constexpr unsigned SLOTR_SLOTEN_SHIFT = 16;
inline constexpr uint32_t SLOTR_SLOTEN_MASK = 0xFFFFU << SLOTR_SLOTEN_SHIFT;
/* xSR, xIMR and xCLRFR share the positions of the events */
inline constexpr uint32_t SR_OVRUDR = 1U << 0;
inline constexpr uint32_t SR_MUTEDET = 1U << 1;
inline constexpr uint32_t SR_WCKCFG = 1U << 2;
inline constexpr uint32_t SR_FREQ = 1U << 3;
inline constexpr uint32_t SR_CNRDY = 1U << 4;
inline constexpr uint32_t SR_AFSDET = 1U << 5;
inline constexpr uint32_t SR_LFSDET = 1U << 6;
inline constexpr unsigned SR_FLVL_SHIFT = 16;
inline constexpr uint32_t SR_FLVL_MASK = 7U << SR_FLVL_SHIFT;
inline constexpr uint32_t CLRFR_ALL = 0x77U; /* every clearable flag */
/* PDMCR */
inline constexpr uint32_t PDMCR_PDMEN = 1U << 0;
} // namespace sai

} // namespace u5

#define U5_SAI1 (u5::block<u5::Sai>(u5::kSai1))
