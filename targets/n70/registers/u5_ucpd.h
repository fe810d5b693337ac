/**
 * @file u5_ucpd.h
 * USB Type-C / USB Power Delivery interface (RM0456, "UCPD registers"), UCPD1
 * non-secure alias.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct Ucpd {
    Reg CFG1;       /* 0x00 configuration 1 */
    Reg CFG2;       /* 0x04 configuration 2 */
    Reg CFG3;       /* 0x08 configuration 3 */
    Reg CR;         /* 0x0C control */
    Reg IMR;        /* 0x10 interrupt mask */
    Reg SR;         /* 0x14 status */
    Reg ICR;        /* 0x18 interrupt clear */
    Reg TX_ORDSET;  /* 0x1C transmit ordered set */
    Reg TX_PAYSZ;   /* 0x20 transmit payload size */
    Reg TXDR;       /* 0x24 transmit data */
    Reg RX_ORDSET;  /* 0x28 received ordered set */
    Reg RX_PAYSZ;   /* 0x2C received payload size */
    Reg RXDR;       /* 0x30 receive data */
    Reg RX_ORDEXT1; /* 0x34 receive ordered set extension 1 */
    Reg RX_ORDEXT2; /* 0x38 receive ordered set extension 2 */
};
U5_CHECK_OFFSET(Ucpd, CR, 0x0C);
U5_CHECK_OFFSET(Ucpd, SR, 0x14);
U5_CHECK_OFFSET(Ucpd, TX_ORDSET, 0x1C);
U5_CHECK_OFFSET(Ucpd, TXDR, 0x24);
U5_CHECK_OFFSET(Ucpd, RX_ORDSET, 0x28);
U5_CHECK_OFFSET(Ucpd, RXDR, 0x30);
U5_CHECK_OFFSET(Ucpd, RX_ORDEXT2, 0x38);

inline constexpr uintptr_t kUcpd1 = 0x4000DC00U;

inline Ucpd* ucpd1() {
    return block<Ucpd>(kUcpd1);
}

namespace ucpd {
inline constexpr uint32_t CFG1_HBITCLKDIV_MASK = 0x3FU << 0;
inline constexpr uint32_t CFG1_IFRGAP_SHIFT = 6;
inline constexpr uint32_t CFG1_IFRGAP_MASK = 0x1FU << 6;
inline constexpr uint32_t CFG1_TRANSWIN_SHIFT = 11;
inline constexpr uint32_t CFG1_TRANSWIN_MASK = 0x1FU << 11;
inline constexpr uint32_t CFG1_PSC_UCPDCLK_SHIFT = 17;
inline constexpr uint32_t CFG1_PSC_UCPDCLK_MASK = 7U << 17;
inline constexpr uint32_t CFG1_RXORDSETEN_SHIFT = 20;
inline constexpr uint32_t CFG1_RXORDSETEN_MASK = 0x1FFU << 20;
inline constexpr uint32_t CFG1_TXDMAEN = 1U << 29;
inline constexpr uint32_t CFG1_RXDMAEN = 1U << 30;
inline constexpr uint32_t CFG1_UCPDEN = 1U << 31;
/* RXORDSETEN bits (before the shift). */
inline constexpr uint32_t RXORDSET_SOP = 1U << 0;
inline constexpr uint32_t RXORDSET_HARD_RESET = 1U << 3;

inline constexpr uint32_t CR_TXMODE_MASK = 3U << 0;
inline constexpr uint32_t CR_TXSEND = 1U << 2;
inline constexpr uint32_t CR_TXHRST = 1U << 3;
inline constexpr uint32_t CR_RXMODE = 1U << 4;
inline constexpr uint32_t CR_PHYRXEN = 1U << 5;
inline constexpr uint32_t CR_PHYCCSEL = 1U << 6;
inline constexpr uint32_t CR_ANASUBMODE_MASK = 3U << 7;
inline constexpr uint32_t CR_ANAMODE = 1U << 9; /* set: sink */
inline constexpr uint32_t CR_CCENABLE_SHIFT = 10;
inline constexpr uint32_t CR_CCENABLE_MASK = 3U << 10;
inline constexpr uint32_t CR_FRSRXEN = 1U << 16;
inline constexpr uint32_t CR_FRSTX = 1U << 17;
inline constexpr uint32_t CR_CC1TCDIS = 1U << 20;
inline constexpr uint32_t CR_CC2TCDIS = 1U << 21;

/* SR, IMR (…IE) and ICR (…CF) share these positions. */
inline constexpr uint32_t SR_TXIS = 1U << 0;
inline constexpr uint32_t SR_TXMSGDISC = 1U << 1;
inline constexpr uint32_t SR_TXMSGSENT = 1U << 2;
inline constexpr uint32_t SR_TXMSGABT = 1U << 3;
inline constexpr uint32_t SR_HRSTDISC = 1U << 4;
inline constexpr uint32_t SR_HRSTSENT = 1U << 5;
inline constexpr uint32_t SR_TXUND = 1U << 6;
inline constexpr uint32_t SR_RXNE = 1U << 8;
inline constexpr uint32_t SR_RXORDDET = 1U << 9;
inline constexpr uint32_t SR_RXHRSTDET = 1U << 10;
inline constexpr uint32_t SR_RXOVR = 1U << 11;
inline constexpr uint32_t SR_RXMSGEND = 1U << 12;
inline constexpr uint32_t SR_RXERR = 1U << 13;
inline constexpr uint32_t SR_TYPECEVT1 = 1U << 14;
inline constexpr uint32_t SR_TYPECEVT2 = 1U << 15;
inline constexpr uint32_t SR_TYPEC_VSTATE_CC1_SHIFT = 16;
inline constexpr uint32_t SR_TYPEC_VSTATE_CC2_SHIFT = 18;
inline constexpr uint32_t SR_FRSEVT = 1U << 20;
/* The flags ICR clears. */
inline constexpr uint32_t ICR_MASK = SR_TXMSGDISC | SR_TXMSGSENT | SR_TXMSGABT | SR_HRSTDISC | SR_HRSTSENT | SR_TXUND |
                                     SR_RXORDDET | SR_RXHRSTDET | SR_RXOVR | SR_RXMSGEND | SR_TYPECEVT1 | SR_TYPECEVT2 |
                                     SR_FRSEVT;

inline constexpr uint32_t RX_ORDSET_RXORDSET_MASK = 7U << 0;
inline constexpr uint32_t RX_ORDSET_SOP = 0;

/* The power controller's UCPDR: the processor's dead-battery pull-downs off. */
inline constexpr uint32_t PWR_UCPDR_UCPD_DBDIS = 1U << 0;
} // namespace ucpd

} // namespace u5
