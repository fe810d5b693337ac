/*
 * Runs a USB Power Delivery sink on the UCPD peripheral. The interrupt handler turns hardware
 * events (CC changes, received frames, transmit completions, hard resets) into PdMessage events on
 * a queue. power_usb_pd_msg_handler takes one event per call on the owning event loop, so protocol
 * decisions are made on that one thread. Received frames arrive by DMA in rx_msg and are copied
 * into the queued event before the channel is re-armed. GoodCRC goes out straight from the
 * interrupt, while each other frame is built in tx_buf after pd_take_tx waits on tx_idle_sem.
 * Capabilities are parsed into caps under cap_mutex, and the contract in force reaches the power
 * service through pd_report.
 */
#include "power_usb_pd_i.h"

#include "power.h"

#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn/core/log.h>
#include <tarn/core/record.h>
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_interrupt.h>
#include <tarn_hal/tarn_hal_ucpd.h>

#include <stdlib.h>
#include <string.h>

#define TAG "UsbPD"

// PdMessage is a 4-byte event id plus a union whose largest member, rx_done, is 1 + 32 bytes;
// rounding to the union's 4-byte alignment gives 36, so 40 in all.
static_assert(sizeof(PdMessage) == 40, "the queue holds 16 x 40 bytes");

namespace {

// Period of the CC poll timer: each tick re-enables the Type-C detectors, which the interrupt
// switches off after one event, so CC changes are seen at most once per 500 ms.
constexpr uint32_t kCcPollMs = 500;
// A PPS request arms a one-shot timer of this length, and its event re-sends the same request,
// which arms it again, so a PPS contract is refreshed every 10 s while it lasts.
constexpr uint32_t kPpsKeepAliveMs = 10000;
// Voltage reported and first requested after attach, hard reset or fallback.
constexpr uint32_t kDefaultVoltageMv = 5000;
// Ceiling applied to the current of every parsed capability, whatever the source offers.
constexpr uint32_t kCurrentLimitMa = 3000;
// The handler falls back when hrst_count exceeds this, that is on the third hard reset with no CC
// change in between.
constexpr uint8_t kHardResetsBeforeFallback = 2;
/* No PD message takes more than about 1 ms on the line: a transmission not reported
 * done within this is lost, and the next one goes out regardless. */
constexpr uint32_t kTxIdleTimeoutMs = 20;
/* An attached source shows on the CC lines within a few ms of the PHY starting. */
constexpr uint32_t kTypeCEventTimeoutUs = 100000;

// Enabled only while a source is attached, by pd_cc_line_change, and masked again by
// pd_receiver_off.
constexpr uint32_t kRxInterrupts =
    TARN_HAL_UCPD_RXORDDET | TARN_HAL_UCPD_RXMSGEND | TARN_HAL_UCPD_TXMSGSENT | TARN_HAL_UCPD_TXMSGDISC;
// Set in ucpd_init and never masked by this code, so attach, detach and hard reset are seen even
// with the receiver off.
constexpr uint32_t kBaseInterrupts = TARN_HAL_UCPD_TYPECEVT1 | TARN_HAL_UCPD_TYPECEVT2 | TARN_HAL_UCPD_RXHRSTDET;
/* A transmission that ended without being sent (discarded for a frame arriving, or
 * aborted when the partner went away) gives the transmitter back too. */
constexpr uint32_t kTxEndInterrupts = TARN_HAL_UCPD_TXMSGSENT | TARN_HAL_UCPD_TXMSGDISC | TARN_HAL_UCPD_TXMSGABT;

// Sink PDOs sent, in this order, in answer to Get_Sink_Cap.
constexpr uint32_t kSinkPdoFixed5V3A = 0x0401912C;
constexpr uint32_t kSinkPdoFixed9V3A = 0x0402D12C;

// Builds the header of a frame this sink sends: sink power role and UFP data role are fixed, and
// revision, id and object count are cut to 2, 3 and 3 bits. Example: Request (2), revision 2, id
// 3, one object gives 2 | 2<<6 | 3<<9 | 1<<12 = 0x1682.
uint16_t pd_header(uint8_t type, uint8_t revision, uint8_t msg_id, uint8_t objects) {
    return (uint16_t)(type | PdDataRoleUFP << 5 | (revision & 3U) << 6 | PdPowerRoleSnk << 8 | (msg_id & 7U) << 9 |
                      (objects & 7U) << 12);
}

void put_u16(uint8_t* dst, uint16_t value) {
    dst[0] = (uint8_t)value;
    dst[1] = (uint8_t)(value >> 8);
}

void put_u32(uint8_t* dst, uint32_t value) {
    for(int i = 0; i < 4; i++) dst[i] = (uint8_t)(value >> (8 * i));
}

// Reads a data object, little-endian like put_u32 writes it.
uint32_t get_u32(const uint8_t* src) {
    return (uint32_t)src[0] | (uint32_t)src[1] << 8 | (uint32_t)src[2] << 16 | (uint32_t)src[3] << 24;
}

// Maps the CC level to the current a sink may draw without a contract; level 0 and the USB default
// level both give 500 mA.
uint32_t passive_current(uint8_t level) {
    switch(level) {
    case PdCClineLevel1500ma:
        return PdCClineCurrent1500ma;
    case PdCClineLevel3000ma:
        return PdCClineCurrent3000ma;
    default:
        return PdCClineCurrentUsb500ma;
    }
}

/* Exactly one line with a voltage is an attached source; none or both is nothing. */
void cc_decode(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if(cc1 != 0 && cc2 == 0) {
        *line = 1;
        *level = cc1;
    } else if(cc2 != 0 && cc1 == 0) {
        *line = 2;
        *level = cc2;
    } else {
        *line = 0;
        *level = 0;
    }
}

// Points the receive DMA at rx_msg.rx_done.data for at most PD_MESSAGE_BYTES, resetting the
// channel so each frame starts at byte 0. It must be re-armed after every frame, once its bytes
// have been copied out.
void rx_dma_arm(PowerUsbPd* pd) {
    TarnHalDmaTransfer transfer = {};
    transfer.request = TarnHalDmaRequestUcpd1Rx;
    transfer.direction = TarnHalDmaDirectionPeripheralToMemory;
    transfer.memory = pd->rx_msg.rx_done.data;
    transfer.length = PD_MESSAGE_BYTES;
    transfer.trigger = TARN_HAL_DMA_TRIGGER_NONE;
    transfer.burst = 1;
    transfer.priority = TarnHalDmaPriorityHigh;
    tarn_hal_dma_channel_reset(pd->rx_dma_ch);
    tarn_hal_dma_channel_setup(pd->rx_dma_ch, &transfer);
    tarn_hal_dma_channel_enable(pd->rx_dma_ch);
}

// buf must stay valid until the transmission ends, because the DMA reads it after this returns.
// tx_idle_sem is given back by the interrupt on TXMSGSENT, TXMSGDISC or TXMSGABT.
void ucpd_transmit(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* buf, uint8_t len) {
    tarn_check(ord_set == 0);
    TarnHalDmaTransfer transfer = {};
    transfer.request = TarnHalDmaRequestUcpd1Tx;
    transfer.direction = TarnHalDmaDirectionMemoryToPeripheral;
    transfer.memory = const_cast<uint8_t*>(buf);
    transfer.length = len;
    transfer.trigger = TARN_HAL_DMA_TRIGGER_NONE;
    transfer.burst = 1;
    transfer.priority = TarnHalDmaPriorityHigh;
    tarn_hal_dma_channel_reset(pd->tx_dma_ch);
    tarn_hal_dma_channel_setup(pd->tx_dma_ch, &transfer);
    tarn_hal_dma_channel_enable(pd->tx_dma_ch);
    pd->tx_ord_set = ord_set;
    pd->tx_len = len;
    tarn_hal_ucpd_transmit(TARN_HAL_UCPD_TX_ORDSET_SOP, len);
}

/* Thread side: wait for the transmitter, but not for ever. */
void pd_take_tx(PowerUsbPd* pd) {
    // On timeout the semaphore is not held and the frame still goes out; tx_timeouts counts such
    // frames.
    if(tarn_semaphore_acquire(pd->tx_idle_sem, kTxIdleTimeoutMs) != TarnStatusOk) {
        pd->tx_timeouts++;
        TARN_LOG_W(TAG, "Tx not done, sending anyway");
    }
}

// Serialises header and objects into the shared tx_buf, 2 + 4 * count bytes (10 for the two sink
// PDOs). Callers take the transmitter with pd_take_tx first, since tx_buf is in use until the send
// ends.
void pd_send(PowerUsbPd* pd, uint16_t header, const uint32_t* objects, uint8_t count) {
    put_u16(pd->tx_buf, header);
    for(uint8_t i = 0; i < count; i++) put_u32(&pd->tx_buf[2 + 4 * i], objects[i]);
    ucpd_transmit(pd, 0, pd->tx_buf, (uint8_t)(2 + 4 * count));
}

// Takes tx_idle_sem without waiting, so a thread send that follows waits for this GoodCRC's
// completion interrupt. The frame is sent even when the thread holds the semaphore. The id echoes
// the received message and the revision is the one pd_is_ack_required has just read from it.
void pd_send_goodcrc(PowerUsbPd* pd, uint8_t msg_id) {
    // From the interrupt: GoodCRC goes out at once, whatever the thread is doing.
    tarn_semaphore_acquire(pd->tx_idle_sem, 0);
    // Static because the DMA still reads it after this function returns.
    static uint8_t goodcrc[2];
    put_u16(goodcrc, pd_header(PdMsgGoodCrc, pd->src_rev_id, msg_id, 0));
    ucpd_transmit(pd, 0, goodcrc, sizeof(goodcrc));
}

// Revision 3.0 sources get Not_Supported; older revisions get Reject.
void pd_send_not_supported(PowerUsbPd* pd) {
    pd_take_tx(pd);
    uint8_t type = pd->src_rev_id == PdRevision30 ? PdMsgNotSupported : PdMsgReject;
    pd_send(pd, pd_header(type, pd->src_rev_id, pd->tx_msg_id, 0), nullptr, 0);
}

void pd_send_sink_caps(PowerUsbPd* pd) {
    pd_take_tx(pd);
    const uint32_t objects[] = {kSinkPdoFixed5V3A, kSinkPdoFixed9V3A};
    pd_send(pd, pd_header(PdMsgSinkCaps, pd->src_rev_id, pd->tx_msg_id, 2), objects, 2);
}

// Any running PPS keep-alive is stopped, since a fixed contract needs none. The current in 10 mA
// units fills both 10-bit current fields: 3000 mA gives 300, so for position 2 the object is 2<<28
// | 1<<25 | 1<<24 | 300<<10 | 300.
void pd_send_request_fixed(PowerUsbPd* pd, uint8_t cap_id, uint32_t current_ma) {
    tarn_timer_stop(pd->pps_keep_alive_timer);
    pd->pps_keep_alive = false;
    pd_take_tx(pd);
    uint32_t current = (current_ma / 10) & 0x3FF;
    uint32_t object = (uint32_t)(cap_id & 0xF) << 28 | 1U << 25 | 1U << 24 | current << 10 | current;
    pd_send(pd, pd_header(PdMsgRequest, pd->src_rev_id, pd->tx_msg_id, 1), &object, 1);
}

// Voltage goes in 20 mV units from bit 9 and current in 50 mA units in the low 7 bits: 9000 mV and
// 3000 mA give 450 and 60. The keep-alive timer is started after the frame and restarted by every
// keep-alive request.
void pd_send_request_pps(PowerUsbPd* pd, uint8_t cap_id, uint32_t voltage_mv, uint32_t current_ma) {
    pd_take_tx(pd);
    uint32_t object = (uint32_t)(cap_id & 0xF) << 28 | 1U << 25 | 1U << 24 | ((voltage_mv / 20) & 0xFFF) << 9 |
                      ((current_ma / 50) & 0x7F);
    pd_send(pd, pd_header(PdMsgRequest, pd->src_rev_id, pd->tx_msg_id, 1), &object, 1);
    tarn_check(tarn_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveMs) == TarnStatusOk);
}

// Hands the contract to the power service, opening and closing the record on each call.
void pd_report(uint32_t voltage, uint32_t current) {
    Power* power = static_cast<Power*>(tarn_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage, current);
    tarn_record_close(RECORD_POWER);
}

// Clears the parsed capabilities and the accepted position under cap_mutex and records the current
// CC line, then, with the mutex released, reports 5 V at the given passive current.
void pd_reset_caps(PowerUsbPd* pd, uint32_t passive) {
    tarn_check(tarn_mutex_acquire(pd->cap_mutex, TarnWaitForever) == TarnStatusOk);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = passive;
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    tarn_check(tarn_mutex_release(pd->cap_mutex) == TarnStatusOk);
    pd_report(kDefaultVoltageMv, passive);
}

// Stops reception (receiver, DMA and the receive and transmit interrupts); the Type-C and
// hard-reset interrupts stay on.
void pd_receiver_off(PowerUsbPd* pd) {
    tarn_hal_ucpd_set_rx(false);
    tarn_hal_dma_channel_disable(pd->rx_dma_ch);
    tarn_hal_ucpd_set_interrupt_mask(tarn_hal_ucpd_get_interrupt_mask() & ~kRxInterrupts);
    // A transmission cut off with the interrupts will never report its end.
    tarn_semaphore_release(pd->tx_idle_sem);
}

// On attach, prepares the chosen line for messages but leaves the receiver itself off; callers
// turn it on afterwards. Message ids restart at 0 and revision 3.0 is assumed until a source
// header says otherwise. On detach the receiver is stopped. Either way capabilities are cleared
// and 5 V at the passive current is reported, 500 mA when detached.
void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t passive = PdCClineCurrentUsb500ma;
    if(pd->cc_line != 0) {
        tarn_hal_ucpd_select_cc(pd->cc_line);
        pd->tx_msg_id = 0;
        pd->src_rev_id = PdRevision30;
        rx_dma_arm(pd);
        tarn_hal_ucpd_set_interrupt_mask(tarn_hal_ucpd_get_interrupt_mask() | kRxInterrupts | TARN_HAL_UCPD_TXMSGABT);
        passive = passive_current(pd->cc_line_level);
    } else {
        pd_receiver_off(pd);
    }
    pd_reset_caps(pd, passive);
}

// Used after repeated hard resets: messages stop but cc_line is kept, so only a CC change to
// another line, such as a detach, brings the receiver back through pd_cc_line_change.
void pd_fallback(PowerUsbPd* pd) {
    pd_receiver_off(pd);
    pd_reset_caps(pd, passive_current(pd->cc_line_level));
}

// Reads the CC state straight from the status register rather than waiting for an interrupt event.
void pd_reset_source(PowerUsbPd* pd) {
    uint32_t status = tarn_hal_ucpd_get_status();
    uint8_t cc1 = (uint8_t)TARN_HAL_UCPD_VSTATE_CC1(status);
    uint8_t cc2 = (uint8_t)TARN_HAL_UCPD_VSTATE_CC2(status);
    cc_decode(cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    // The interrupt reports changes from here on: a source present at start that
    // goes away must count as a change.
    pd->cc_irq_last = (uint8_t)(cc1 * 4 + cc2);
    pd_cc_line_change(pd);
    if(pd->cc_line != 0) {
        // The source starts over and sends its capabilities.
        tarn_hal_ucpd_send_hard_reset();
        tarn_hal_ucpd_set_rx(true);
    }
}

// Decides in the interrupt whether a frame earns a GoodCRC: only SOP frames from a source acting
// as DFP. msg_id is set for every SOP frame, and for source frames src_rev_id takes the header's
// revision, which later replies use. Control types from Goto_Min to Get_Revision are acked, so a
// received GoodCRC never is; data types from Source_Capabilities to Revision, and Vendor, are
// acked.
bool pd_is_ack_required(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* msg, uint8_t* msg_id) {
    if(ord_set != TARN_HAL_UCPD_ORDSET_SOP) return false;
    uint16_t header = (uint16_t)(msg[0] | msg[1] << 8);
    *msg_id = (uint8_t)PD_HEADER_MSG_ID(header);
    if(PD_HEADER_POWER_ROLE(header) != PdPowerRoleSrc || PD_HEADER_DATA_ROLE(header) != PdDataRoleDFP) return false;
    pd->src_rev_id = (uint8_t)PD_HEADER_REVISION(header);
    uint8_t type = (uint8_t)PD_HEADER_TYPE(header);
    if(PD_HEADER_OBJECTS(header) == 0) return type >= PdMsgGotoMin && type <= PdMsgGetRevision;
    return (type >= PdMsgSourceCaps && type <= PdMsgRevision) || type == PdMsgVendor;
}

// Posts events with a zero timeout, so a full queue drops the event rather than blocking. Only
// bits that are both set and enabled count as pending.
void ucpd_irq_handler(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    uint32_t status = tarn_hal_ucpd_get_status();
    uint32_t pending = status & tarn_hal_ucpd_get_interrupt_mask();

    if(pending & (TARN_HAL_UCPD_TYPECEVT1 | TARN_HAL_UCPD_TYPECEVT2)) {
        tarn_hal_ucpd_clear_flags(TARN_HAL_UCPD_TYPECEVT1 | TARN_HAL_UCPD_TYPECEVT2);
        uint8_t cc1 = (uint8_t)TARN_HAL_UCPD_VSTATE_CC1(status);
        uint8_t cc2 = (uint8_t)TARN_HAL_UCPD_VSTATE_CC2(status);
        // Seen at most once per CC poll: the poll turns the detectors back on.
        tarn_hal_ucpd_set_typec_detectors(false, false);
        // The pair is compared with the last one reported; an unchanged pair posts nothing.
        uint8_t pair = (uint8_t)(cc1 * 4 + cc2);
        if(pair != pd->cc_irq_last) {
            pd->cc_irq_last = pair;
            PdMessage msg = {};
            msg.event = PdEventIdCCState;
            msg.cc_state.cc1 = cc1;
            msg.cc_state.cc2 = cc2;
            tarn_message_queue_put(pd->message_queue, &msg, 0);
        }
    }
    if(pending & kTxEndInterrupts) {
        tarn_hal_ucpd_clear_flags(kTxEndInterrupts);
        // Frees the transmitter for pd_take_tx and for the non-blocking take in pd_send_goodcrc.
        tarn_semaphore_release(pd->tx_idle_sem);
    }
    if(pending & TARN_HAL_UCPD_RXORDDET) {
        tarn_hal_ucpd_clear_flags(TARN_HAL_UCPD_RXORDDET);
        // Handled before RXMSGEND, so a frame whose ordered set and end arrive in the same
        // interrupt is tagged with its own ordered set.
        pd->rx_irq_ord_set = (uint8_t)(tarn_hal_ucpd_get_rx_ordered_set() & 7U);
    }
    if(pending & TARN_HAL_UCPD_RXMSGEND) {
        tarn_hal_ucpd_clear_flags(TARN_HAL_UCPD_RXMSGEND);
        tarn_hal_dma_channel_disable(pd->rx_dma_ch);
        if(status & TARN_HAL_UCPD_RXOVR) tarn_hal_ucpd_clear_flags(TARN_HAL_UCPD_RXOVR);
        if(status & TARN_HAL_UCPD_RXERR) {
            tarn_hal_ucpd_clear_flags(TARN_HAL_UCPD_RXERR);
            PdMessage msg = {};
            msg.event = PdEventIdRxError;
            tarn_message_queue_put(pd->message_queue, &msg, 0);
        } else {
            // Copies all of rx_msg, whose data the DMA has just filled, before rx_dma_arm below
            // points the DMA at it again.
            PdMessage msg = pd->rx_msg;
            msg.event = PdEventIdRxDone;
            msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
            uint8_t msg_id = 0;
            // A frame the queue cannot take gets no GoodCRC: the source repeats it.
            if(tarn_message_queue_put(pd->message_queue, &msg, 0) == TarnStatusOk &&
                pd_is_ack_required(pd, pd->rx_irq_ord_set, msg.rx_done.data, &msg_id)) {
                pd_send_goodcrc(pd, msg_id);
            }
        }
        // Re-armed after errors as well, so the next frame always has a buffer.
        rx_dma_arm(pd);
    }
    if(pending & TARN_HAL_UCPD_RXHRSTDET) {
        tarn_hal_ucpd_clear_flags(TARN_HAL_UCPD_RXHRSTDET);
        PdMessage msg = {};
        // The handler, not the interrupt, resets the contract state and counts the reset.
        msg.event = PdEventIdHrst;
        tarn_message_queue_put(pd->message_queue, &msg, 0);
    }
}

// Configures the PHY, gets two GPDMA channels (channel number 0 counts as a failure), enables the
// base interrupts and the DMA requests, then polls every 50 us for up to 100 ms for the Type-C
// event an attached source raises. When seen, its flags are cleared before the handler is
// installed.
void ucpd_init(PowerUsbPd* pd) {
    TarnHalUcpdConfig config = {};
    config.prescaler = 1; // 8 MHz from the 16 MHz kernel clock
    config.transwin = 9;
    config.ifrgap = 14;
    config.hbitclkdiv = 13; // about 286 kbit/s
    config.rx_sop_only = true;
    tarn_hal_ucpd_init(&config);

    tarn_check(tarn_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch) && pd->rx_dma_ch != 0);
    tarn_check(tarn_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch) && pd->tx_dma_ch != 0);
    tarn_hal_ucpd_set_interrupt_mask(kBaseInterrupts);
    tarn_hal_ucpd_set_dma(true, true);

    // A source that is plugged in shows at once; with none there is nothing to wait for.
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kTypeCEventTimeoutUs);
    for(;;) {
        if(tarn_hal_ucpd_get_status() & (TARN_HAL_UCPD_TYPECEVT1 | TARN_HAL_UCPD_TYPECEVT2)) {
            tarn_hal_ucpd_clear_flags(TARN_HAL_UCPD_TYPECEVT1 | TARN_HAL_UCPD_TYPECEVT2);
            break;
        }
        if(tarn_hal_cortex_timer_is_expired(timer)) {
            TARN_LOG_D(TAG, "No Type-C event at start");
            break;
        }
        tarn_hal_cortex_delay_us(50);
    }
    tarn_hal_interrupt_set_isr_ex(TarnHalInterruptIdUCPD1, TarnHalInterruptPriorityHighest, ucpd_irq_handler, pd);
}

// The handler is installed by ucpd_init before pd_reset_source sends its hard reset, so the
// capabilities the source sends in answer are received. The detectors then stay off until the
// first poll tick. tarn_check stops a second start.
void pd_start(PowerUsbPd* pd) {
    tarn_check(!pd->started);
    ucpd_init(pd);
    pd_reset_source(pd);
    tarn_hal_ucpd_set_typec_detectors(false, false);
    tarn_check(tarn_timer_start(pd->cc_poll_timer, kCcPollMs) == TarnStatusOk);
    pd->req_voltage = kDefaultVoltageMv;
    pd->req_current = 0;
    pd->started = true;
}

// Handles one SOP frame on the thread. Frames not from a source acting as DFP are dropped
// silently; extended messages and data messages other than Source_Capabilities get Not_Supported
// or Reject. The 3-bit object count keeps the copy into pdos within its 7 entries.
void pd_msg_parse_sop0(PowerUsbPd* pd, const uint8_t* data) {
    uint16_t header = (uint16_t)(data[0] | data[1] << 8);
    if(PD_HEADER_POWER_ROLE(header) != PdPowerRoleSrc || PD_HEADER_DATA_ROLE(header) != PdDataRoleDFP) return;
    uint8_t type = (uint8_t)PD_HEADER_TYPE(header);
    uint8_t objects = (uint8_t)PD_HEADER_OBJECTS(header);

    if(PD_HEADER_EXTENDED(header)) {
        pd_send_not_supported(pd);
        TARN_LOG_W(TAG, "Unsupported ext msg %u", (unsigned)type);
        return;
    }
    if(objects > 0) {
        if(type == PdMsgSourceCaps) {
            uint32_t pdos[7];
            for(uint8_t i = 0; i < objects; i++) pdos[i] = get_u32(&data[2 + 4 * i]);
            // A usable list is answered with a 5 V request at the capability's full current,
            // queued as a Request event.
            if(pd_msg_parse_capabilities(pd, pdos, objects)) {
                PdMessage msg = {};
                msg.event = PdEventIdRequest;
                msg.request_power.voltage_mv = kDefaultVoltageMv;
                msg.request_power.current_ma = 0;
                // This thread drains the queue: when it is full, request at once
                // instead of waiting for a slot that only this thread can free.
                if(tarn_message_queue_put(pd->message_queue, &msg, 0) != TarnStatusOk) {
                    pd_send_request(pd, kDefaultVoltageMv, 0);
                }
            }
        } else {
            pd_send_not_supported(pd);
            TARN_LOG_W(TAG, "Unsupported data msg %u", (unsigned)type);
        }
        return;
    }
    switch(type) {
    case PdMsgGoodCrc:
        // The only place tx_msg_id advances, so a frame with no GoodCRC leaves the next id
        // unchanged; it wraps from 7 to 0.
        pd->tx_msg_id = (uint8_t)((pd->tx_msg_id + 1) % 8);
        break;
    case PdMsgAccept:
        tarn_check(tarn_mutex_acquire(pd->cap_mutex, TarnWaitForever) == TarnStatusOk);
        // Only an Accept moves cap_id_current to the requested position.
        pd->caps.cap_id_current = pd->req_cap_id;
        tarn_check(tarn_mutex_release(pd->cap_mutex) == TarnStatusOk);
        break;
    case PdMsgPsRdy:
        if(pd->pps_keep_alive) {
            // The answer to a keep-alive: the contract stands as reported.
            pd->pps_keep_alive = false;
        } else {
            // Reported on PS_RDY, when the new supply is in place, with the values pd_send_request
            // stored.
            pd_report(pd->req_voltage, pd->req_current);
        }
        break;
    case PdMsgGetSinkCaps:
        pd_send_sink_caps(pd);
        break;
    default:
        pd_send_not_supported(pd);
        TARN_LOG_W(TAG, "Unsupported control msg %u", (unsigned)type);
        break;
    }
}

// Runs in timer context and, unlike the interrupt, waits as long as needed for a queue slot.
void pd_cc_poll_callback(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg = {};
    msg.event = PdEventIdCCPoll;
    tarn_check(tarn_message_queue_put(pd->message_queue, &msg, TarnWaitForever) == TarnStatusOk);
}

// Posts an event instead of sending here, so the refresh goes out on the handler's thread.
void pd_pps_keep_alive_callback(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg = {};
    msg.event = PdEventIdPpsKeepAlive;
    tarn_check(tarn_message_queue_put(pd->message_queue, &msg, TarnWaitForever) == TarnStatusOk);
}

} // namespace

// Fills caps.cap from the PDO list, keeping fixed supplies and SPR PPS APDOs; pdo_id keeps the
// 1-based position so requests name the right object. Returns false only for an empty list; one
// with nothing usable returns true with cap_number 0. Example: battery, 5 V, 9 V gives two entries
// with pdo_id 2 and 3.
extern "C" bool pd_msg_parse_capabilities(PowerUsbPd* pd, const uint32_t* objects, uint8_t nb_objects) {
    if(nb_objects == 0) return false;
    tarn_check(tarn_mutex_acquire(pd->cap_mutex, TarnWaitForever) == TarnStatusOk);
    size_t filled = 0;
    for(uint8_t i = 0; i < nb_objects && filled < POWER_USB_PD_CAPABILITIES_MAX; i++) {
        uint32_t pdo = objects[i];
        uint32_t kind = pdo >> 30;
        // The slot at filled is written only by a kept object; a skipped one leaves it for the
        // next.
        PowerUsbPdCapabilityRecord& cap = pd->caps.cap[filled];
        if(kind == 0) {
            // Fixed PDO: voltage in 50 mV units from bit 10, current in 10 mA units; fields of 100
            // and 300 give 5000 mV and 3000 mA, and a 500 (5 A) field is capped to 3000.
            uint32_t voltage = ((pdo >> 10) & 0x3FF) * 50;
            uint32_t current = (pdo & 0x3FF) * 10;
            cap.voltage_min = cap.voltage_max = voltage;
            cap.current_max = current > kCurrentLimitMa ? kCurrentLimitMa : current;
            cap.is_fixed = true;
        } else if(kind == 3 && ((pdo >> 28) & 3) == 0) {
            // PPS APDO: voltages in 100 mV units and current in 50 mA units, so 33 and 110 give
            // 3300 to 11000 mV and 60 gives 3000 mA.
            uint32_t current = (pdo & 0x7F) * 50;
            cap.voltage_min = ((pdo >> 8) & 0xFF) * 100;
            cap.voltage_max = ((pdo >> 17) & 0xFF) * 100;
            cap.current_max = current > kCurrentLimitMa ? kCurrentLimitMa : current;
            cap.is_fixed = false;
        } else {
            // Battery, variable and other augmented supplies keep their position only.
            continue;
        }
        cap.pdo_id = (uint8_t)(i + 1);
        filled++;
    }
    // Counts kept objects only, at most POWER_USB_PD_CAPABILITIES_MAX even when the source lists
    // more.
    pd->caps.cap_number = filled;
    tarn_check(tarn_mutex_release(pd->cap_mutex) == TarnStatusOk);
    return true;
}

// A fixed supply of exactly the voltage with enough current is preferred, and only when none fits
// is a PPS range containing the voltage used; in each pass the last match wins. Example: fixed 5 V
// at 2 A and PPS 3.3 to 11 V at 3 A, asked for 9000 mV and 0 mA, picks PPS position 2 at 3000 mA.
extern "C" bool pd_send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    tarn_check(tarn_mutex_acquire(pd->cap_mutex, TarnWaitForever) == TarnStatusOk);
    const PowerUsbPdCapabilityRecord* chosen = nullptr;
    for(size_t i = 0; i < pd->caps.cap_number; i++) {
        const PowerUsbPdCapabilityRecord& cap = pd->caps.cap[i];
        if(cap.is_fixed && cap.voltage_max == voltage && cap.current_max >= current) chosen = &cap;
    }
    if(chosen == nullptr) {
        for(size_t i = 0; i < pd->caps.cap_number; i++) {
            const PowerUsbPdCapabilityRecord& cap = pd->caps.cap[i];
            if(!cap.is_fixed && cap.voltage_min <= voltage && voltage <= cap.voltage_max &&
                cap.current_max >= current) {
                chosen = &cap;
            }
        }
    }
    if(chosen == nullptr) {
        tarn_check(tarn_mutex_release(pd->cap_mutex) == TarnStatusOk);
        return false;
    }
    // Copied so cap_mutex is released before sending, which may wait up to kTxIdleTimeoutMs for
    // the transmitter.
    PowerUsbPdCapabilityRecord cap = *chosen;
    tarn_check(tarn_mutex_release(pd->cap_mutex) == TarnStatusOk);

    // Zero asks for the chosen capability's maximum.
    if(current == 0) current = cap.current_max;
    // Stored before sending: PS_RDY reports these, Accept uses req_cap_id and the keep-alive
    // re-sends them.
    pd->req_voltage = voltage;
    pd->req_current = current;
    pd->req_cap_id = cap.pdo_id;
    if(cap.is_fixed) {
        TARN_LOG_D(TAG, "Request fixed cap %u", (unsigned)cap.pdo_id);
        pd_send_request_fixed(pd, cap.pdo_id, current);
    } else {
        TARN_LOG_D(TAG, "Request PPS cap %u", (unsigned)cap.pdo_id);
        pd_send_request_pps(pd, cap.pdo_id, voltage, current);
    }
    return true;
}

// Creates the sink unstarted; calloc zeroes every field, including caps and the CC state. The
// semaphore starts at 1 for an idle transmitter. The queue is handed back so the caller can
// subscribe it to its event loop.
extern "C" PowerUsbPd* power_usb_pd_alloc(TarnMessageQueue** pd_queue) {
    tarn_check(pd_queue != nullptr);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(calloc(1, sizeof(PowerUsbPd)));
    pd->message_queue = tarn_message_queue_alloc(PD_QUEUE_SIZE, sizeof(PdMessage));
    pd->cc_poll_timer = tarn_timer_alloc(pd_cc_poll_callback, TarnTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = tarn_timer_alloc(pd_pps_keep_alive_callback, TarnTimerTypeOnce, pd);
    pd->tx_idle_sem = tarn_semaphore_alloc(1, 1);
    pd->cap_mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
    pd->started = false;
    *pd_queue = pd->message_queue;
    return pd;
}

extern "C" void power_usb_pd_msg_handler(TarnEventLoopObject* object, void* context) {
    tarn_assert(context != nullptr);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    tarn_assert(object == pd->message_queue);
    PdMessage msg;
    // The loop calls this while the queue is not empty, so a zero-wait get takes exactly one event
    // per call.
    tarn_check(tarn_message_queue_get(pd->message_queue, &msg, 0) == TarnStatusOk);

    switch(msg.event) {
    case PdEventIdCCState: {
        uint8_t line = 0, level = 0;
        cc_decode(msg.cc_state.cc1, msg.cc_state.cc2, &line, &level);
        // A level change on the same line is ignored, so cc_line_level keeps its value from
        // attach.
        if(line == pd->cc_line) break;
        pd->cc_line = line;
        pd->cc_line_level = level;
        TARN_LOG_D(TAG, "CC change line:%u level:%u", (unsigned)line, (unsigned)level);
        // A new attach or a detach forgets any PPS refresh, the reset count and the earlier
        // request.
        pd->pps_keep_alive = false;
        pd->hrst_count = 0;
        pd->req_voltage = kDefaultVoltageMv;
        pd->req_current = 0;
        pd_cc_line_change(pd);
        // The receiver is enabled only after pd_cc_line_change has armed the DMA and interrupts.
        if(pd->cc_line != 0) tarn_hal_ucpd_set_rx(true);
        break;
    }
    case PdEventIdRxDone:
        // Frames still queued after a detach are dropped.
        if(pd->cc_line == 0) break;
        if(msg.rx_done.ord_set_type != TARN_HAL_UCPD_ORDSET_SOP) {
            TARN_LOG_W(TAG, "Unknown Ordered Set type %u", (unsigned)msg.rx_done.ord_set_type);
            break;
        }
        pd_msg_parse_sop0(pd, msg.rx_done.data);
        break;
    case PdEventIdRxError:
        TARN_LOG_W(TAG, "Rx error");
        break;
    case PdEventIdHrst:
        // The source starts over and resends capabilities, so the request and the accepted
        // position return to their defaults.
        pd->req_voltage = kDefaultVoltageMv;
        pd->req_current = 0;
        pd->pps_keep_alive = false;
        tarn_timer_stop(pd->pps_keep_alive_timer);
        tarn_check(tarn_mutex_acquire(pd->cap_mutex, TarnWaitForever) == TarnStatusOk);
        pd->caps.cap_id_current = 0;
        tarn_check(tarn_mutex_release(pd->cap_mutex) == TarnStatusOk);
        TARN_LOG_W(TAG, "HRST");
        pd->hrst_count++;
        // Resets one and two are survived; the third falls back and the count restarts at 0.
        if(pd->hrst_count > kHardResetsBeforeFallback) {
            pd->hrst_count = 0;
            pd_fallback(pd);
            TARN_LOG_W(TAG, "Fallback to passive mode");
        }
        break;
    case PdEventIdCCPoll:
        // Re-arms the detectors the interrupt switched off, so at most one CC event per poll
        // period.
        tarn_hal_ucpd_set_typec_detectors(true, true);
        break;
    case PdEventIdStart:
        pd_start(pd);
        break;
    case PdEventIdRequest:
        pd_send_request(pd, msg.request_power.voltage_mv, msg.request_power.current_ma);
        break;
    case PdEventIdPpsKeepAlive:
        pd->pps_keep_alive = true;
        // Re-sends the stored request with pps_keep_alive set, so the PS_RDY it brings is not
        // reported again.
        pd_send_request(pd, pd->req_voltage, pd->req_current);
        break;
    default:
        break;
    }
}

// Only queues the start, so pd_start runs on the handler's thread.
extern "C" void power_usb_pd_start(PowerUsbPd* usb_pd) {
    tarn_check(usb_pd != nullptr);
    PdMessage msg = {};
    msg.event = PdEventIdStart;
    tarn_check(tarn_message_queue_put(usb_pd->message_queue, &msg, TarnWaitForever) == TarnStatusOk);
}

// Queued rather than sent, so the request is made on the handler's thread.
extern "C" void power_usb_pd_request_power(PowerUsbPd* usb_pd, uint32_t voltage_mv, uint32_t current_ma) {
    tarn_check(usb_pd != nullptr);
    PdMessage msg = {};
    msg.event = PdEventIdRequest;
    msg.request_power.voltage_mv = voltage_mv;
    msg.request_power.current_ma = current_ma;
    tarn_check(tarn_message_queue_put(usb_pd->message_queue, &msg, TarnWaitForever) == TarnStatusOk);
}

// Returns a copy taken under cap_mutex, so fields written by the handler are not seen
// half-updated.
extern "C" void power_usb_pd_get_capabilities(PowerUsbPd* usb_pd, PowerUsbPdCapability* caps) {
    tarn_check(usb_pd != nullptr && caps != nullptr);
    tarn_check(tarn_mutex_acquire(usb_pd->cap_mutex, TarnWaitForever) == TarnStatusOk);
    *caps = usb_pd->caps;
    tarn_check(tarn_mutex_release(usb_pd->cap_mutex) == TarnStatusOk);
}
