/**
 * @file u5_usart.h
 * USART/UART (RM0456, "USART registers"), non-secure aliases of USART1-3, UART4-5
 * and USART6.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

// Each member is one 32-bit register in address order. GTPR and RTOR, which carry no offset note,
// therefore sit at 0x10 and 0x14, between BRR at 0x0C and RQR at 0x18. Inserting or removing a
// member shifts every later register; the offset checks below catch that only for ISR, TDR and
// PRESC.
struct Usart {
    Reg CR1; /* 0x00 */
    Reg CR2; /* 0x04 */
    Reg CR3; /* 0x08 */
    Reg BRR; /* 0x0C baud rate */
    Reg GTPR;
    Reg RTOR;
    Reg RQR;   /* 0x18 requests */
    Reg ISR;   /* 0x1C status */
    Reg ICR;   /* 0x20 flag clear */
    Reg RDR;   /* 0x24 receive data */
    Reg TDR;   /* 0x28 transmit data */
    Reg PRESC; /* 0x2C kernel clock prescaler */
};
U5_CHECK_OFFSET(Usart, ISR, 0x1C);
U5_CHECK_OFFSET(Usart, TDR, 0x28);
U5_CHECK_OFFSET(Usart, PRESC, 0x2C);

// Base addresses of the six instances. One Usart layout serves all of them.
inline constexpr uintptr_t kUsart1 = 0x40013800U;
inline constexpr uintptr_t kUsart2 = 0x40004400U;
inline constexpr uintptr_t kUsart3 = 0x40004800U;
inline constexpr uintptr_t kUart4 = 0x40004C00U;
inline constexpr uintptr_t kUart5 = 0x40005000U;
inline constexpr uintptr_t kUsart6 = 0x40006400U;

namespace usart {
inline constexpr uint32_t CR1_UE = 1U << 0;
inline constexpr uint32_t CR1_RE = 1U << 2;
inline constexpr uint32_t CR1_TE = 1U << 3;
inline constexpr uint32_t CR1_RXFNEIE = 1U << 5;
inline constexpr uint32_t CR1_PEIE = 1U << 8;
inline constexpr uint32_t CR1_PS = 1U << 9;
inline constexpr uint32_t CR1_PCE = 1U << 10;
inline constexpr uint32_t CR1_M0 = 1U << 12;
inline constexpr uint32_t CR1_OVER8 = 1U << 15;
// M1 sits far from M0 at bit 12, yet the two bits form one field together. Both must be written
// when changing the frame length.
inline constexpr uint32_t CR1_M1 = 1U << 28;
inline constexpr uint32_t CR1_FIFOEN = 1U << 29;
// Worked example: two stop bits is 2U << CR2_STOP_SHIFT = 0x2000, applied under CR2_STOP_MASK =
// 0x3000.
inline constexpr uint32_t CR2_STOP_SHIFT = 12; /* 0: 1 bit, 1: 0.5, 2: 2, 3: 1.5 */
inline constexpr uint32_t CR2_STOP_MASK = 3U << 12;
inline constexpr uint32_t CR2_ABREN = 1U << 20;
inline constexpr uint32_t CR2_ABRMODE_MASK = 3U << 21;
inline constexpr uint32_t CR3_EIE = 1U << 0;
inline constexpr uint32_t CR3_DMAR = 1U << 6;
inline constexpr uint32_t CR3_DMAT = 1U << 7;
inline constexpr uint32_t CR3_RTSE = 1U << 8;
inline constexpr uint32_t CR3_CTSE = 1U << 9;
// The two 3-bit FIFO threshold fields: RX at bits 27:25 (mask 0x0E000000) and TX at bits 31:29
// (mask 0xE0000000).
inline constexpr uint32_t CR3_RXFTCFG_MASK = 7U << 25;
inline constexpr uint32_t CR3_TXFTCFG_MASK = 7U << 29;
inline constexpr uint32_t RQR_RXFRQ = 1U << 3;
inline constexpr uint32_t RQR_TXFRQ = 1U << 4;
inline constexpr uint32_t ISR_PE = 1U << 0;
inline constexpr uint32_t ISR_FE = 1U << 1;
inline constexpr uint32_t ISR_NE = 1U << 2;
inline constexpr uint32_t ISR_ORE = 1U << 3;
inline constexpr uint32_t ISR_RXFNE = 1U << 5;
inline constexpr uint32_t ISR_TC = 1U << 6;
inline constexpr uint32_t ISR_TXFNF = 1U << 7;
inline constexpr uint32_t ISR_ABRE = 1U << 14;
inline constexpr uint32_t ISR_ABRF = 1U << 15;
inline constexpr uint32_t ISR_TEACK = 1U << 21;
inline constexpr uint32_t ISR_REACK = 1U << 22;
inline constexpr uint32_t ISR_TXFE = 1U << 23;
// These clear bits sit at the same positions as ISR_PE, ISR_FE, ISR_NE and ISR_ORE. An ISR value
// masked to bits 3:0 can be written straight to ICR to clear exactly the error flags it shows.
inline constexpr uint32_t ICR_PECF = 1U << 0;
inline constexpr uint32_t ICR_FECF = 1U << 1;
inline constexpr uint32_t ICR_NECF = 1U << 2;
inline constexpr uint32_t ICR_ORECF = 1U << 3;
} // namespace usart

} // namespace u5
