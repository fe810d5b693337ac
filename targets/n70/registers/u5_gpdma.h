/**
 * @file u5_gpdma.h
 * General-purpose DMA controller GPDMA1 (RM0456, "GPDMA registers"), non-secure alias.
 * Sixteen channels of 0x80 bytes from offset 0x50; channels 12..15 add the 2D
 * registers (TR3, BR2).
 */
#pragma once

#include "u5_register.h"

#ifdef TARN_HAL_REGISTER_MODELS
extern "C" {
/** The bus address under which the simulated GPDMA reaches host memory `memory`. */
uint32_t tarn_hal_mmio_gpdma_address(const void* memory);
}
#endif

namespace u5 {

struct GpdmaChannel {
    Reg LBAR;          /* 0x00 linked-list base address (bits 31:16) */
    Reg reserved0[2];  /* 0x04-0x08 */
    Reg FCR;           /* 0x0C flag clear */
    Reg SR;            /* 0x10 status */
    Reg CR;            /* 0x14 control */
    Reg reserved1[10]; /* 0x18-0x3C */
    Reg TR1;           /* 0x40 transfer 1: data widths, increments, bursts */
    Reg TR2;           /* 0x44 transfer 2: request, trigger, direction */
    Reg BR1;           /* 0x48 block 1: bytes of the block */
    Reg SAR;           /* 0x4C source address */
    Reg DAR;           /* 0x50 destination address */
    Reg TR3;           /* 0x54 transfer 3 (2D channels) */
    Reg BR2;           /* 0x58 block 2 (2D channels) */
    Reg reserved2[8];  /* 0x5C-0x78 */
    Reg LLR;           /* 0x7C linked-list address */
};
static_assert(sizeof(GpdmaChannel) == 0x80, "a channel is 0x80 bytes");
U5_CHECK_OFFSET(GpdmaChannel, FCR, 0x0C);
U5_CHECK_OFFSET(GpdmaChannel, CR, 0x14);
U5_CHECK_OFFSET(GpdmaChannel, TR1, 0x40);
U5_CHECK_OFFSET(GpdmaChannel, DAR, 0x50);
U5_CHECK_OFFSET(GpdmaChannel, LLR, 0x7C);

struct Gpdma {
    Reg SECCFGR;        /* 0x00 secure configuration */
    Reg PRIVCFGR;       /* 0x04 privileged configuration */
    Reg RCFGLOCKR;      /* 0x08 configuration lock */
    Reg MISR;           /* 0x0C masked interrupt status (one bit per channel) */
    Reg SMISR;          /* 0x10 secure masked interrupt status */
    Reg reserved[15];   /* 0x14-0x4C */
    GpdmaChannel C[16]; /* 0x50 + 0x80 x */
};
U5_CHECK_OFFSET(Gpdma, MISR, 0x0C);
U5_CHECK_OFFSET(Gpdma, C, 0x50);
static_assert(sizeof(Gpdma) == 0x50 + 16 * 0x80, "GPDMA1 ends after channel 15");

inline constexpr uintptr_t kGpdma1 = 0x40020000U;
inline constexpr unsigned kGpdmaChannels = 16;

namespace gpdma {
/* CxCR */
inline constexpr uint32_t CR_EN = 1U << 0;
inline constexpr uint32_t CR_RESET = 1U << 1;
inline constexpr uint32_t CR_SUSP = 1U << 2;
inline constexpr uint32_t CR_TCIE = 1U << 8;
inline constexpr uint32_t CR_HTIE = 1U << 9;
inline constexpr uint32_t CR_DTEIE = 1U << 10;
inline constexpr uint32_t CR_ULEIE = 1U << 11;
inline constexpr uint32_t CR_USEIE = 1U << 12;
inline constexpr uint32_t CR_SUSPIE = 1U << 13;
inline constexpr uint32_t CR_TOIE = 1U << 14;
inline constexpr uint32_t CR_LSM = 1U << 16;
inline constexpr uint32_t CR_LAP = 1U << 17;
inline constexpr unsigned CR_PRIO_SHIFT = 22;
inline constexpr uint32_t CR_PRIO_MASK = 3U << CR_PRIO_SHIFT;
/* CxSR; CxFCR clears the same flag positions (8..14) on writing 1. */
inline constexpr uint32_t SR_IDLEF = 1U << 0;
inline constexpr uint32_t SR_TCF = 1U << 8;
inline constexpr uint32_t SR_HTF = 1U << 9;
inline constexpr uint32_t SR_DTEF = 1U << 10;
inline constexpr uint32_t SR_ULEF = 1U << 11;
inline constexpr uint32_t SR_USEF = 1U << 12;
inline constexpr uint32_t SR_SUSPF = 1U << 13;
inline constexpr uint32_t SR_TOF = 1U << 14;
inline constexpr uint32_t SR_FLAGS = 0x7FU << 8;
/* A flag's interrupt enable in CxCR sits at the flag's position in CxSR. */
inline constexpr uint32_t CR_FLAG_IE = SR_FLAGS;
/* CxTR1 */
inline constexpr uint32_t TR1_SDW_MASK = 3U << 0; /* log2 of the source data width in bytes */
inline constexpr uint32_t TR1_SINC = 1U << 3;
inline constexpr unsigned TR1_SBL_SHIFT = 4; /* source burst length - 1, 6 bits */
inline constexpr uint32_t TR1_SBL_MASK = 0x3FU << TR1_SBL_SHIFT;
inline constexpr unsigned TR1_DDW_SHIFT = 16;
inline constexpr uint32_t TR1_DDW_MASK = 3U << TR1_DDW_SHIFT;
inline constexpr uint32_t TR1_DINC = 1U << 19;
inline constexpr unsigned TR1_DBL_SHIFT = 20; /* destination burst length - 1, 6 bits */
inline constexpr uint32_t TR1_DBL_MASK = 0x3FU << TR1_DBL_SHIFT;
/* CxTR2 */
inline constexpr uint32_t TR2_REQSEL_MASK = 0x7FU;
inline constexpr uint32_t TR2_SWREQ = 1U << 9; /* software request: memory to memory */
inline constexpr uint32_t TR2_DREQ = 1U << 10; /* the request comes from the destination */
inline constexpr uint32_t TR2_BREQ = 1U << 11;
inline constexpr unsigned TR2_TRIGM_SHIFT = 14;
inline constexpr uint32_t TR2_TRIGM_MASK = 3U << TR2_TRIGM_SHIFT;
inline constexpr uint32_t TR2_TRIGM_BLOCK = 0U << TR2_TRIGM_SHIFT;
inline constexpr uint32_t TR2_TRIGM_BURST = 3U << TR2_TRIGM_SHIFT; /* one programmed burst per trigger */
inline constexpr unsigned TR2_TRIGSEL_SHIFT = 16;
inline constexpr uint32_t TR2_TRIGSEL_MASK = 0x3FU << TR2_TRIGSEL_SHIFT;
inline constexpr unsigned TR2_TRIGPOL_SHIFT = 24;
inline constexpr uint32_t TR2_TRIGPOL_MASK = 3U << TR2_TRIGPOL_SHIFT;
inline constexpr uint32_t TR2_TRIGPOL_NONE = 0U << TR2_TRIGPOL_SHIFT;
inline constexpr uint32_t TR2_TRIGPOL_RISING = 1U << TR2_TRIGPOL_SHIFT;
inline constexpr unsigned TR2_TCEM_SHIFT = 30;
inline constexpr uint32_t TR2_TCEM_MASK = 3U << TR2_TCEM_SHIFT;
/* CxBR1 */
inline constexpr uint32_t BR1_BNDT_MASK = 0xFFFFU;
/* CxLLR: which registers the next node updates, and its address's low half. */
inline constexpr uint32_t LLR_LA_MASK = 0xFFFCU;
inline constexpr uint32_t LLR_ULL = 1U << 16;
inline constexpr uint32_t LLR_UB2 = 1U << 25;
inline constexpr uint32_t LLR_UT3 = 1U << 26;
inline constexpr uint32_t LLR_UDA = 1U << 27;
inline constexpr uint32_t LLR_USA = 1U << 28;
inline constexpr uint32_t LLR_UB1 = 1U << 29;
inline constexpr uint32_t LLR_UT2 = 1U << 30;
inline constexpr uint32_t LLR_UT1 = 1U << 31;
/* CxLBAR */
inline constexpr uint32_t LBAR_LBA_MASK = 0xFFFF0000U;

/* Request lines (CxTR2 REQSEL) of the peripherals this system serves. */
inline constexpr uint32_t kRequestSpi2Tx = 9;
inline constexpr uint32_t kRequestSai1A = 36;
inline constexpr uint32_t kRequestOctospi1 = 40;

/* Device interrupts of the channels (CMSIS numbers). */
inline constexpr unsigned channel_irq(unsigned channel) {
    return channel < 8 ? 29 + channel : 80 + (channel - 8);
}

/** The address the controller uses for `memory` (the same on the chip). */
inline uint32_t dma_address(const void* memory) {
#ifdef TARN_HAL_REGISTER_MODELS
    return tarn_hal_mmio_gpdma_address(memory);
#else
    return (uint32_t)(uintptr_t)memory;
#endif
}
} // namespace gpdma

} // namespace u5

#define U5_GPDMA (u5::block<u5::Gpdma>(u5::kGpdma1))
