/**
 * @file tarn_hal_serial.h
 * Serial ports (USART1-3, UART4-5, USART6): line set-up, baud rate and automatic
 * baud detection, polled transmission, interrupt-driven reception.
 *
 * A port is used through the handle its user acquired from the serial control
 * (tarn_hal_serial_control.h); only the holder calls these operations on it, so
 * they take no lock. Every operation except init stops the system on a null handle
 * ("Serial: handle is NULL") or a port that is not initialised ("Serial: handle is
 * not initialized"). Callbacks run in interrupt context and must only move bytes.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    TarnHalSerialIdUsart1 = 0,
    TarnHalSerialIdUsart2 = 1, /**< the Wi-Fi co-processor */
    TarnHalSerialIdUsart3 = 2,
    TarnHalSerialIdUart4 = 3,
    TarnHalSerialIdUart5 = 4,
    TarnHalSerialIdUsart6 = 5, /**< the log */
    TarnHalSerialIdMax = 6,    /**< no port */
} TarnHalSerialId;

/** A port as its user holds it; the serial control owns one per port. */
typedef struct {
    TarnHalSerialId id;
    bool in_use;
} TarnHalSerialHandle;

typedef enum {
    TarnHalSerialDirectionNone = 0,
    TarnHalSerialDirectionTx = 1,
    TarnHalSerialDirectionRx = 2,
    TarnHalSerialDirectionTxRx = 3,
} TarnHalSerialDirection;

/** Word length; it includes the parity bit when parity is on. */
typedef enum {
    TarnHalSerialConfigDataBits7 = 0,
    TarnHalSerialConfigDataBits8 = 1,
    TarnHalSerialConfigDataBits9 = 2,
} TarnHalSerialConfigDataBits;

typedef enum {
    TarnHalSerialConfigParityNone = 0,
    TarnHalSerialConfigParityEven = 1,
    TarnHalSerialConfigParityOdd = 2,
} TarnHalSerialConfigParity;

typedef enum {
    TarnHalSerialConfigStopBits_0_5 = 0,
    TarnHalSerialConfigStopBits_1 = 1,
    TarnHalSerialConfigStopBits_1_5 = 2,
    TarnHalSerialConfigStopBits_2 = 3,
} TarnHalSerialConfigStopBits;

typedef enum {
    TarnHalSerialHwFlowControlNone = 0,
    TarnHalSerialHwFlowControlRts = 1,
    TarnHalSerialHwFlowControlCts = 2,
    TarnHalSerialHwFlowControlRtsCts = 3,
} TarnHalSerialHwFlowControl;

/** What the hardware measures to find the baud rate. */
typedef enum {
    TarnHalSerialAutoBaudRateModeStartBit = 0,    /**< the start bit of a character whose first bit is 1 */
    TarnHalSerialAutoBaudRateModeFallingEdge = 1, /**< start bit to the next falling edge ("10xx" characters) */
    TarnHalSerialAutoBaudRateMode0x7FFrame = 2,   /**< a 0x7F character */
    TarnHalSerialAutoBaudRateMode0x55Frame = 3,   /**< a 0x55 ("U") character */
} TarnHalSerialAutoBaudRateMode;

/** ABRMODE codes of control register 2, indexed by TarnHalSerialAutoBaudRateMode. */
extern const uint32_t tarn_hal_serial_auto_baundrate_mode[4];

/** Receive events, a bit set. */
typedef enum {
    TarnHalSerialRxEventData = 1,
    TarnHalSerialRxEventIdle = 2, /**< never raised */
    TarnHalSerialRxEventFrameError = 4,
    TarnHalSerialRxEventNoiseError = 8,
    TarnHalSerialRxEventParityError = 16,
    TarnHalSerialRxEventOverrunError = 32,
} TarnHalSerialRxEvent;

typedef enum {
    TarnHalSerialTxEventComplete = 1,
} TarnHalSerialTxEvent;

/** Interrupt context: read the bytes with tarn_hal_serial_rx_available/tarn_hal_serial_rx. */
typedef void (*TarnHalSerialRxCallback)(TarnHalSerialHandle* handle, TarnHalSerialRxEvent event, void* context);
typedef void (*TarnHalSerialTxCallback)(TarnHalSerialHandle* handle, TarnHalSerialTxEvent event, void* context);

/** Bring the port up at `baud_rate`, 8N1, both directions, FIFO on, both FIFOs empty.
 * The port must not be initialised; an id above USART6 stops the system ("Invalid serial id"). */
void tarn_hal_serial_init(TarnHalSerialHandle* handle, uint32_t baud_rate);
/** Tear the port down (pins released, clock off); nothing when it is not initialised. */
void tarn_hal_serial_deinit(TarnHalSerialHandle* handle);

/** Clear / set the peripheral enable, waiting until the hardware follows. */
void tarn_hal_serial_suspend(TarnHalSerialHandle* handle);
void tarn_hal_serial_resume(TarnHalSerialHandle* handle);
bool tarn_hal_serial_is_enabled(TarnHalSerialHandle* handle);

void tarn_hal_serial_set_config(TarnHalSerialHandle* handle, TarnHalSerialConfigDataBits data_bits,
    TarnHalSerialConfigParity parity, TarnHalSerialConfigStopBits stop_bits);
void tarn_hal_serial_set_transfer_direction(TarnHalSerialHandle* handle, TarnHalSerialDirection direction);

/** 10 to 20,000,000 baud. */
bool tarn_hal_serial_is_baud_rate_supported(TarnHalSerialHandle* handle, uint32_t baud_rate);
/** Program the divider for `baud_rate` (which must be supported). */
void tarn_hal_serial_set_baud_rate(TarnHalSerialHandle* handle, uint32_t baud_rate);
/** The rate the divider currently gives (the detected one after automatic detection). */
uint32_t tarn_hal_serial_get_baud_rate(TarnHalSerialHandle* handle);

/**
 * Let the hardware measure the baud rate on the next received character of the
 * kind `mode` names, waiting up to `timeout` ms (the calling thread yields while it
 * waits). True when the rate was measured; false when the character did not fit
 * the mode or nothing arrived in time (the rate is then unchanged).
 */
bool tarn_hal_serial_set_auto_baud_rate(
    TarnHalSerialHandle* handle, TarnHalSerialAutoBaudRateMode mode, uint32_t timeout);

/** RTS/CTS handshake; nothing on a port without those pins. */
void tarn_hal_serial_set_hw_flow_control(TarnHalSerialHandle* handle, TarnHalSerialHwFlowControl flow_control);

/** Store both callbacks and their context (null removes them). */
void tarn_hal_serial_set_callback(TarnHalSerialHandle* handle, TarnHalSerialTxCallback tx_callback,
    TarnHalSerialRxCallback rx_callback, void* context);

/**
 * Polled send: each byte goes into the transmit FIFO as soon as it has room. Returns
 * the bytes written, fewer when `timeout` ms (for the whole call; TarnWaitForever for
 * none) passed first. Returns once the last byte is in the FIFO, not once it is on the line.
 */
size_t tarn_hal_serial_tx(TarnHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout);

/** The receive FIFO holds a byte. */
bool tarn_hal_serial_rx_available(TarnHalSerialHandle* handle);
/** The next byte of the receive FIFO. */
uint8_t tarn_hal_serial_rx(TarnHalSerialHandle* handle);

/** Receive by interrupt: the RX callback gets every FIFO-not-empty event (and line
 * errors when `report_errors`). */
void tarn_hal_serial_async_rx_start(TarnHalSerialHandle* handle, bool report_errors);
void tarn_hal_serial_async_rx_stop(TarnHalSerialHandle* handle);

/** Flush the transmit and/or receive FIFO and wait until it is empty. */
void tarn_hal_serial_clear(TarnHalSerialHandle* handle, TarnHalSerialDirection direction);

#ifdef __cplusplus
}
#endif
