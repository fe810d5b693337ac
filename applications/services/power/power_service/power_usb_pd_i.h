/**
 * @file power_usb_pd_i.h
 * The USB-PD sink's record, events and message formats, for the sink and its tests.
 */
#pragma once

#include "power_usb_pd.h"

#include <tarn/core/mutex.h>
#include <tarn/core/semaphore.h>
#include <tarn/core/timer.h>

#ifdef __cplusplus
extern "C" {
#endif

/* When all 16 slots are full the interrupt drops the event, and a dropped frame gets no GoodCRC,
   so the source repeats it. */
#define PD_QUEUE_SIZE 16U
/* A 2-byte header plus the most objects a 3-bit count allows, 7 x 4, is 30 bytes, so every
   non-extended message fits. */
#define PD_MESSAGE_BYTES 32U

/* Ids 0 to 3 are posted by the UCPD interrupt, 4 and 7 by timers, 5 and 6 by the public calls, and
   6 also by the handler after parsing capabilities. */
typedef enum {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

/* Level decoded from a CC line's state; passive_current maps 2 and 3 to 1500 and 3000 mA and the
   rest to 500. */
typedef enum {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
} PdCClineLevel;

typedef enum {
    PdCClineCurrentUsb500ma = 500,
    PdCClineCurrent1500ma = 1500,
    PdCClineCurrent3000ma = 3000,
} PdCClineCurrent;

typedef enum {
    PdRevision10 = 0,
    PdRevision20 = 1,
    PdRevision30 = 2,
} PdRevision;

typedef enum {
    PdPowerRoleSnk = 0,
    PdPowerRoleSrc = 1,
} PdPowerRole;

typedef enum {
    PdDataRoleUFP = 0,
    PdDataRoleDFP = 1,
} PdDataRole;

/* Control and data types share numbers (1 is both GoodCRC and Source_Capabilities); the header's
   object count says which set applies. */
typedef enum {
    PdMsgGoodCrc = 1,
    PdMsgGotoMin = 2,
    PdMsgAccept = 3,
    PdMsgReject = 4,
    PdMsgPing = 5,
    PdMsgPsRdy = 6,
    PdMsgGetSourceCap = 7,
    PdMsgGetSinkCaps = 8,
    PdMsgDrSwap = 9,
    PdMsgPrSwap = 10,
    PdMsgVconnSwap = 11,
    PdMsgWait = 12,
    PdMsgSoftReset = 13,
    PdMsgDataReset = 14,
    PdMsgDataResetComplete = 15,
    PdMsgNotSupported = 16,
    PdMsgGetSourceCapExtended = 17,
    PdMsgGetStatus = 18,
    PdMsgFrSwap = 19,
    PdMsgGetPpsStatus = 20,
    PdMsgGetCountryCodes = 21,
    PdMsgGetSinkCapExtended = 22,
    PdMsgGetSourceInfo = 23,
    PdMsgGetRevision = 24,
} PdControlMessageType;

typedef enum {
    PdMsgSourceCaps = 1,
    PdMsgRequest = 2,
    PdMsgBist = 3,
    PdMsgSinkCaps = 4,
    PdMsgBatteryStatus = 5,
    PdMsgAlert = 6,
    PdMsgGetCountryInfo = 7,
    PdMsgEnterUsb = 8,
    PdMsgEprRequest = 9,
    PdMsgEprMode = 10,
    PdMsgSourceInfo = 11,
    PdMsgRevision = 12,
    PdMsgVendor = 15,
} PdDataMessageType;

/** Header fields (16 bits, little-endian on the wire). */
#define PD_HEADER_TYPE(h) ((h)&0x1FU)
/* Example: header 0x1682 gives type 2, data role 0, revision 2, power role 0, id 3, one object,
   not extended. */
#define PD_HEADER_DATA_ROLE(h) (((h) >> 5) & 1U)
#define PD_HEADER_REVISION(h) (((h) >> 6) & 3U)
#define PD_HEADER_POWER_ROLE(h) (((h) >> 8) & 1U)
#define PD_HEADER_MSG_ID(h) (((h) >> 9) & 7U)
#define PD_HEADER_OBJECTS(h) (((h) >> 12) & 7U)
#define PD_HEADER_EXTENDED(h) (((h) >> 15) & 1U)

/* The event id decides which union member is valid; rx_done.data is also the receive DMA target
   inside PowerUsbPd.rx_msg. */
typedef struct {
    uint32_t event; /**< PdEventId */
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[PD_MESSAGE_BYTES];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

struct PowerUsbPd {
    TarnMessageQueue* message_queue;
    TarnTimer* cc_poll_timer;
    TarnTimer* pps_keep_alive_timer;
    TarnSemaphore* tx_idle_sem;
    TarnMutex* cap_mutex;
    /* Read and written only under cap_mutex, including by power_usb_pd_get_capabilities. */
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;
    uint8_t cc_line;
    uint8_t cc_line_level;
    /* Last CC pair the interrupt reported, cc1 * 4 + cc2; seeded by pd_reset_source. */
    uint8_t cc_irq_last;
    /* Receive DMA target, copied into each RxDone event by the interrupt. */
    PdMessage rx_msg;
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[PD_MESSAGE_BYTES];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    /* Id for the next frame; advanced only by a received GoodCRC and reset to 0 on attach. */
    uint8_t tx_msg_id;
    /* Revision from the latest source header the interrupt checked; stamps every header this sink
       sends. */
    uint8_t src_rev_id;
    /* Hard resets since the last CC change or fallback. */
    uint8_t hrst_count;
    bool started;
    /* Set while a keep-alive request is outstanding, so its PS_RDY is not reported again. */
    bool pps_keep_alive;
    uint32_t tx_timeouts; /**< transmissions that went out after a lost completion */
};

/** Fills the capabilities from a Source_Capabilities message's objects; false for none. */
bool pd_msg_parse_capabilities(PowerUsbPd* pd, const uint32_t* objects, uint8_t nb_objects);
/** Choose a capability for the request and send it; false when none fits. */
bool pd_send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current);

#ifdef __cplusplus
}
#endif
