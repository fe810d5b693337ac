/**
 * @file u5_sdmmc.h
 * SDMMC1 host controller with its internal DMA (RM0456, "SDMMC registers").
 */
#pragma once

#include "u5_register.h"

#ifdef TARN_HAL_REGISTER_MODELS
extern "C" {
/** The 32-bit bus address under which the host's controller model reaches `memory`
 * with its DMA (host pointers are wider than the chip's bus). */
uint32_t tarn_hal_mmio_dma_address(const void* memory);
}
#endif

namespace u5 {

struct Sdmmc {
    Reg POWER;        /* 0x00 power control */
    Reg CLKCR;        /* 0x04 clock control */
    Reg ARGR;         /* 0x08 command argument */
    Reg CMDR;         /* 0x0C command */
    Reg RESPCMDR;     /* 0x10 index of the last response */
    Reg RESP1;        /* 0x14 response bits 31:0 (short) or 127:96 (long) */
    Reg RESP2;        /* 0x18 */
    Reg RESP3;        /* 0x1C */
    Reg RESP4;        /* 0x20 */
    Reg DTIMER;       /* 0x24 data time-out, card clocks */
    Reg DLENR;        /* 0x28 data length, bytes */
    Reg DCTRL;        /* 0x2C data control */
    Reg DCNTR;        /* 0x30 data bytes left */
    Reg STAR;         /* 0x34 status */
    Reg ICR;          /* 0x38 flag clear */
    Reg MASKR;        /* 0x3C interrupt mask */
    Reg ACKTIMER;     /* 0x40 boot acknowledgement time-out */
    Reg reserved0[3]; /* 0x44-0x4C */
    Reg IDMACTRLR;    /* 0x50 internal DMA control */
    Reg IDMABSIZER;   /* 0x54 internal DMA buffer size */
    Reg IDMABASER;    /* 0x58 internal DMA buffer base address */
    Reg reserved1[9]; /* 0x5C-0x7C */
    Reg FIFO[16];     /* 0x80-0xBC data FIFO */
};
U5_CHECK_OFFSET(Sdmmc, POWER, 0x00);
U5_CHECK_OFFSET(Sdmmc, CLKCR, 0x04);
U5_CHECK_OFFSET(Sdmmc, ARGR, 0x08);
U5_CHECK_OFFSET(Sdmmc, CMDR, 0x0C);
U5_CHECK_OFFSET(Sdmmc, RESPCMDR, 0x10);
U5_CHECK_OFFSET(Sdmmc, RESP1, 0x14);
U5_CHECK_OFFSET(Sdmmc, RESP2, 0x18);
U5_CHECK_OFFSET(Sdmmc, RESP3, 0x1C);
U5_CHECK_OFFSET(Sdmmc, RESP4, 0x20);
U5_CHECK_OFFSET(Sdmmc, DTIMER, 0x24);
U5_CHECK_OFFSET(Sdmmc, DLENR, 0x28);
U5_CHECK_OFFSET(Sdmmc, DCTRL, 0x2C);
U5_CHECK_OFFSET(Sdmmc, DCNTR, 0x30);
U5_CHECK_OFFSET(Sdmmc, STAR, 0x34);
U5_CHECK_OFFSET(Sdmmc, ICR, 0x38);
U5_CHECK_OFFSET(Sdmmc, MASKR, 0x3C);
U5_CHECK_OFFSET(Sdmmc, ACKTIMER, 0x40);
U5_CHECK_OFFSET(Sdmmc, IDMACTRLR, 0x50);
U5_CHECK_OFFSET(Sdmmc, IDMABSIZER, 0x54);
U5_CHECK_OFFSET(Sdmmc, IDMABASER, 0x58);
U5_CHECK_OFFSET(Sdmmc, FIFO, 0x80);
static_assert(sizeof(Sdmmc) == 0xC0, "SDMMC block ends after the FIFO");

inline constexpr uintptr_t kSdmmc1 = 0x420C8000U;
/** SDMMC1 global interrupt (position in the NVIC). */
inline constexpr unsigned kSdmmc1Irq = 78;

namespace sdmmc {
inline constexpr uint32_t POWER_PWRCTRL_MASK = 3U << 0;
inline constexpr uint32_t POWER_PWRCTRL_OFF = 0U << 0;
inline constexpr uint32_t POWER_PWRCTRL_ON = 3U << 0;

inline constexpr uint32_t CLKCR_CLKDIV_MASK = 0x3FFU;
inline constexpr uint32_t CLKCR_PWRSAV = 1U << 12;
inline constexpr uint32_t CLKCR_WIDBUS_MASK = 3U << 14;
inline constexpr uint32_t CLKCR_WIDBUS_1 = 0U << 14;
inline constexpr uint32_t CLKCR_WIDBUS_4 = 1U << 14;
inline constexpr uint32_t CLKCR_WIDBUS_8 = 2U << 14;
inline constexpr uint32_t CLKCR_NEGEDGE = 1U << 16;
inline constexpr uint32_t CLKCR_HWFC_EN = 1U << 17;
inline constexpr uint32_t CLKCR_DDR = 1U << 18;
inline constexpr uint32_t CLKCR_BUSSPEED = 1U << 19;

inline constexpr uint32_t CMDR_CMDINDEX_MASK = 0x3FU;
inline constexpr uint32_t CMDR_CMDTRANS = 1U << 6;
inline constexpr uint32_t CMDR_CMDSTOP = 1U << 7;
inline constexpr uint32_t CMDR_WAITRESP_MASK = 3U << 8;
inline constexpr uint32_t CMDR_WAITRESP_NONE = 0U << 8;
inline constexpr uint32_t CMDR_WAITRESP_SHORT = 1U << 8;       /* with CRC check */
inline constexpr uint32_t CMDR_WAITRESP_SHORT_NOCRC = 2U << 8; /* R3 */
inline constexpr uint32_t CMDR_WAITRESP_LONG = 3U << 8;        /* R2 */
inline constexpr uint32_t CMDR_CPSMEN = 1U << 12;

inline constexpr uint32_t DCTRL_DTEN = 1U << 0;
inline constexpr uint32_t DCTRL_DTDIR = 1U << 1;       /* card to host */
inline constexpr uint32_t DCTRL_DTMODE_MASK = 3U << 2; /* 0: block */
inline constexpr uint32_t DCTRL_DBLOCKSIZE_SHIFT = 4;  /* 2^n bytes */
inline constexpr uint32_t DCTRL_DBLOCKSIZE_MASK = 0xFU << 4;
inline constexpr uint32_t DCTRL_FIFORST = 1U << 13;

/* STAR flags; ICR clear bits and MASKR enables sit at the same positions. */
inline constexpr uint32_t STAR_CCRCFAIL = 1U << 0;
inline constexpr uint32_t STAR_DCRCFAIL = 1U << 1;
inline constexpr uint32_t STAR_CTIMEOUT = 1U << 2;
inline constexpr uint32_t STAR_DTIMEOUT = 1U << 3;
inline constexpr uint32_t STAR_TXUNDERR = 1U << 4;
inline constexpr uint32_t STAR_RXOVERR = 1U << 5;
inline constexpr uint32_t STAR_CMDREND = 1U << 6;
inline constexpr uint32_t STAR_CMDSENT = 1U << 7;
inline constexpr uint32_t STAR_DATAEND = 1U << 8;
inline constexpr uint32_t STAR_DHOLD = 1U << 9;
inline constexpr uint32_t STAR_DBCKEND = 1U << 10;
inline constexpr uint32_t STAR_DABORT = 1U << 11;
inline constexpr uint32_t STAR_DPSMACT = 1U << 12;
inline constexpr uint32_t STAR_CPSMACT = 1U << 13;
inline constexpr uint32_t STAR_TXFIFOHE = 1U << 14;
inline constexpr uint32_t STAR_RXFIFOHF = 1U << 15;
inline constexpr uint32_t STAR_TXFIFOF = 1U << 16;
inline constexpr uint32_t STAR_RXFIFOF = 1U << 17;
inline constexpr uint32_t STAR_TXFIFOE = 1U << 18;
inline constexpr uint32_t STAR_RXFIFOE = 1U << 19;
inline constexpr uint32_t STAR_BUSYD0 = 1U << 20;
inline constexpr uint32_t STAR_BUSYD0END = 1U << 21;
inline constexpr uint32_t STAR_IDMATE = 1U << 27;
inline constexpr uint32_t STAR_IDMABTC = 1U << 28;
/** The flags that stay until cleared through ICR. */
inline constexpr uint32_t STAR_STATIC_FLAGS =
    0x1FE00FFFU & ~(STAR_DPSMACT | STAR_CPSMACT | STAR_BUSYD0) & ~(0xFU << 14) & ~(3U << 18);
inline constexpr uint32_t STAR_STATIC_DATA_FLAGS = STAR_DCRCFAIL | STAR_DTIMEOUT | STAR_TXUNDERR | STAR_RXOVERR |
                                                   STAR_DATAEND | STAR_DHOLD | STAR_DBCKEND | STAR_DABORT |
                                                   STAR_IDMATE | STAR_IDMABTC;
inline constexpr uint32_t STAR_CMD_FLAGS = STAR_CCRCFAIL | STAR_CTIMEOUT | STAR_CMDREND | STAR_CMDSENT | STAR_BUSYD0END;

inline constexpr uint32_t IDMACTRLR_IDMAEN = 1U << 0;
inline constexpr uint32_t IDMACTRLR_IDMABMODE = 1U << 1;

/** The bus address the internal DMA takes for `memory`. */
inline uint32_t dma_address(const void* memory) {
#ifdef TARN_HAL_REGISTER_MODELS
    return tarn_hal_mmio_dma_address(memory);
#else
    return (uint32_t)(uintptr_t)memory;
#endif
}
} // namespace sdmmc

} // namespace u5
