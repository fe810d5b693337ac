/**
 * @file u5_spi.h
 * Serial peripheral interface (RM0456, "SPI registers"), non-secure aliases of SPI1
 * and SPI2.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct Spi {
    Reg CR1;    /* 0x00 control 1 */
    Reg CR2;    /* 0x04 control 2 (TSIZE) */
    Reg CFG1;   /* 0x08 configuration 1 */
    Reg CFG2;   /* 0x0C configuration 2 */
    Reg IER;    /* 0x10 interrupt enable */
    Reg SR;     /* 0x14 status */
    Reg IFCR;   /* 0x18 interrupt/status flags clear */
    Reg AUTOCR; /* 0x1C autonomous mode control */
    Reg TXDR;   /* 0x20 transmit data (8-, 16- or 32-bit access) */
    Reg reserved0[3];
    Reg RXDR; /* 0x30 receive data */
    Reg reserved1[3];
    Reg CRCPOLY; /* 0x40 */
    Reg TXCRC;
    Reg RXCRC;
    Reg UDRDR; /* 0x4C underrun data */
};
U5_CHECK_OFFSET(Spi, SR, 0x14);
U5_CHECK_OFFSET(Spi, TXDR, 0x20);
U5_CHECK_OFFSET(Spi, RXDR, 0x30);
U5_CHECK_OFFSET(Spi, UDRDR, 0x4C);

inline constexpr uintptr_t kSpi1 = 0x40013000U;
inline constexpr uintptr_t kSpi2 = 0x40003800U;

namespace spi {
inline constexpr uint32_t CR1_SPE = 1U << 0;
inline constexpr uint32_t CR1_CSTART = 1U << 9;
inline constexpr uint32_t CR1_CSUSP = 1U << 10;
inline constexpr uint32_t CR1_SSI = 1U << 12;
inline constexpr uint32_t CR2_TSIZE_MASK = 0xFFFFU;
inline constexpr uint32_t CFG1_DSIZE_MASK = 0x1FU << 0; /* bits per frame - 1 */
inline constexpr uint32_t CFG1_FTHLV_SHIFT = 5;
inline constexpr uint32_t CFG1_FTHLV_MASK = 0xFU << CFG1_FTHLV_SHIFT; /* frames per packet - 1 */
inline constexpr uint32_t CFG1_RXDMAEN = 1U << 14;
inline constexpr uint32_t CFG1_TXDMAEN = 1U << 15;
inline constexpr uint32_t CFG1_CRCEN = 1U << 22;
inline constexpr uint32_t CFG1_MBR_SHIFT = 28; /* bit clock = kernel clock / 2^(MBR + 1) */
inline constexpr uint32_t CFG1_MBR_MASK = 7U << CFG1_MBR_SHIFT;
inline constexpr uint32_t CFG1_BPASS = 1U << 31; /* prescaler bypassed */
inline constexpr uint32_t CFG2_COMM_SHIFT = 17;
inline constexpr uint32_t CFG2_COMM_MASK = 3U << CFG2_COMM_SHIFT;
inline constexpr uint32_t CFG2_COMM_SIMPLEX_TX = 1U << CFG2_COMM_SHIFT;
inline constexpr uint32_t CFG2_MASTER = 1U << 22;
inline constexpr uint32_t CFG2_LSBFRST = 1U << 23;
inline constexpr uint32_t CFG2_CPHA = 1U << 24;
inline constexpr uint32_t CFG2_CPOL = 1U << 25;
inline constexpr uint32_t CFG2_SSM = 1U << 26;
inline constexpr uint32_t SR_RXP = 1U << 0;
inline constexpr uint32_t SR_TXP = 1U << 1;
inline constexpr uint32_t SR_EOT = 1U << 3;
inline constexpr uint32_t SR_OVR = 1U << 6;
inline constexpr uint32_t SR_MODF = 1U << 9;
inline constexpr uint32_t SR_TXC = 1U << 12;
inline constexpr uint32_t IFCR_EOTC = 1U << 3;
inline constexpr uint32_t IFCR_OVRC = 1U << 6;
inline constexpr uint32_t IFCR_MODFC = 1U << 9;
} // namespace spi

} // namespace u5

#define U5_SPI1 (u5::block<u5::Spi>(u5::kSpi1))
#define U5_SPI2 (u5::block<u5::Spi>(u5::kSpi2))
