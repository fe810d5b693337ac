/**
 * @file tarn_hal_ucpd.h
 * The USB Type-C / Power Delivery PHY (UCPD1): CC line sensing, BMC transmission and
 * reception of PD messages (payload through DMA on TarnHalDmaRequestUcpd1Tx and
 * TarnHalDmaRequestUcpd1Rx) and hard resets. Its interrupt is TarnHalInterruptIdUCPD1.
 *
 * The operations are those of the peripheral's registers; status and interrupt
 * masks use the bits below. Interrupt safe, except tarn_hal_ucpd_init.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Status (SR), interrupt mask (IMR) and clear (ICR) bits. */
#define TARN_HAL_UCPD_TXIS (1U << 0)
#define TARN_HAL_UCPD_TXMSGDISC (1U << 1)
#define TARN_HAL_UCPD_TXMSGSENT (1U << 2)
#define TARN_HAL_UCPD_TXMSGABT (1U << 3)
#define TARN_HAL_UCPD_HRSTDISC (1U << 4)
#define TARN_HAL_UCPD_HRSTSENT (1U << 5)
#define TARN_HAL_UCPD_TXUND (1U << 6)
#define TARN_HAL_UCPD_RXNE (1U << 8)
#define TARN_HAL_UCPD_RXORDDET (1U << 9)
#define TARN_HAL_UCPD_RXHRSTDET (1U << 10)
#define TARN_HAL_UCPD_RXOVR (1U << 11)
#define TARN_HAL_UCPD_RXMSGEND (1U << 12)
#define TARN_HAL_UCPD_RXERR (1U << 13)
#define TARN_HAL_UCPD_TYPECEVT1 (1U << 14)
#define TARN_HAL_UCPD_TYPECEVT2 (1U << 15)
/** Status only: voltage state of CC1 (bits 16-17) and CC2 (bits 18-19), 0 .. 3. */
#define TARN_HAL_UCPD_VSTATE_CC1(sr) (((sr) >> 16) & 3U)
#define TARN_HAL_UCPD_VSTATE_CC2(sr) (((sr) >> 18) & 3U)

/** Received ordered sets: SOP is 0, Hard Reset is reported through RXHRSTDET. */
#define TARN_HAL_UCPD_ORDSET_SOP 0U
/** The SOP ordered set as the transmitter takes it (Sync-1 x3, Sync-2). */
#define TARN_HAL_UCPD_TX_ORDSET_SOP 0x8E318U

typedef struct {
    uint32_t prescaler;  /**< PSC_UCPDCLK field */
    uint32_t transwin;   /**< TRANSWIN field */
    uint32_t ifrgap;     /**< IFRGAP field */
    uint32_t hbitclkdiv; /**< HBITCLKDIV field */
    bool rx_sop_only;    /**< receive SOP and Hard Reset only */
} TarnHalUcpdConfig;

/** Pins gpio_ucpd_cc1/cc2 analog, UCPD1 and CRC clocks on, configured while disabled
 * (fast-role-swap detection off, dead-battery pull-downs off), then enabled with both
 * CC lines in sink role. */
void tarn_hal_ucpd_init(const TarnHalUcpdConfig* config);
void tarn_hal_ucpd_set_dma(bool tx, bool rx);

uint32_t tarn_hal_ucpd_get_status(void);
void tarn_hal_ucpd_clear_flags(uint32_t flags);
void tarn_hal_ucpd_set_interrupt_mask(uint32_t mask);
uint32_t tarn_hal_ucpd_get_interrupt_mask(void);

/** The line the PHY transmits and receives on (1 or 2). */
void tarn_hal_ucpd_select_cc(uint8_t line);
/** Receiver on or off. */
void tarn_hal_ucpd_set_rx(bool enabled);
/** Type-C event detectors of each line on or off. */
void tarn_hal_ucpd_set_typec_detectors(bool cc1, bool cc2);

/** Send `size` payload bytes (already set up on the transmit DMA channel) after the
 * ordered set. */
void tarn_hal_ucpd_transmit(uint32_t ordered_set, uint32_t size);
void tarn_hal_ucpd_send_hard_reset(void);
/** Ordered-set type of the last frame received (3 bits). */
uint32_t tarn_hal_ucpd_get_rx_ordered_set(void);

#ifdef __cplusplus
}
#endif
