/**
 * @file power_usb_pd.h
 * The USB Power Delivery sink on UCPD1: finds the source's CC line and Type-C current,
 * takes its capabilities (fixed PDOs and SPR PPS APDOs), requests a supply and tells
 * the power service the contract in force. It runs in the power service's event loop
 * (its queue is subscribed there); its hardware events come from the UCPD interrupt.
 */
#pragma once

#include <tarn/core/event_loop.h>
#include <tarn/core/message_queue.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_USB_PD_CAPABILITIES_MAX 7U

typedef struct {
    uint32_t voltage_min; /**< mV */
    uint32_t voltage_max; /**< mV; equal to voltage_min for a fixed supply */
    uint32_t current_max; /**< mA, at most 3000 */
    uint8_t pdo_id;       /**< 1-based position of the PDO in the source's message */
    bool is_fixed;
} PowerUsbPdCapabilityRecord;

typedef struct {
    uint32_t passive_mode_current; /**< mA allowed by the Type-C level alone */
    size_t cap_number;
    uint8_t cc_line;        /**< 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id_current; /**< pdo_id of the accepted request, 0 for none */
    PowerUsbPdCapabilityRecord cap[POWER_USB_PD_CAPABILITIES_MAX];
} PowerUsbPdCapability;

typedef struct PowerUsbPd PowerUsbPd;

/** Allocates the sink (not started) and hands back its queue for the caller's loop. */
PowerUsbPd* power_usb_pd_alloc(TarnMessageQueue** pd_queue);
/** The queue's event-loop callback. */
void power_usb_pd_msg_handler(TarnEventLoopObject* object, void* context);
/** Start the PHY and look for a source (once). */
void power_usb_pd_start(PowerUsbPd* usb_pd);
/** Ask for a supply of `voltage_mv` at `current_ma` (0: the capability's maximum). */
void power_usb_pd_request_power(PowerUsbPd* usb_pd, uint32_t voltage_mv, uint32_t current_ma);
/** A copy of the capabilities as the sink knows them. */
void power_usb_pd_get_capabilities(PowerUsbPd* usb_pd, PowerUsbPdCapability* caps);

#ifdef __cplusplus
}
#endif
