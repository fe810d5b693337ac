/**
 * @file tarn_hal_i2c.h
 * The shared I2C bus (I2C1) and its device handle (the charger).
 *
 * A handle is used between tarn_hal_i2c_acquire and tarn_hal_i2c_release: acquire
 * waits for the bus lock without limit, then clocks and configures the peripheral for
 * the handle; release switches it off and unlocks. Transfers are polled byte by byte
 * under a time-out and return false on a time-out or a NACK (no retry here). Device
 * addresses are in the 8-bit form (7-bit address shifted left by one). Transfers by a
 * handle that does not hold the bus, null handles and a time-out of 0 in
 * tarn_hal_i2c_tx stop the system. Thread context.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnHalI2cBusEventInit = 0,
    TarnHalI2cBusEventDeinit = 1,
    TarnHalI2cBusEventLock = 2,
    TarnHalI2cBusEventUnlock = 3,
    TarnHalI2cBusEventActivate = 4,
    TarnHalI2cBusEventDeactivate = 5,
} TarnHalI2cBusEvent;

typedef enum {
    TarnHalI2cBusHandleEventActivate = 0,
    TarnHalI2cBusHandleEventDeactivate = 1,
} TarnHalI2cBusHandleEvent;

typedef struct TarnHalI2cBus TarnHalI2cBus;
typedef struct TarnHalI2cBusHandle TarnHalI2cBusHandle;

typedef void (*TarnHalI2cBusEventCallback)(TarnHalI2cBus* bus, TarnHalI2cBusEvent event);
typedef void (*TarnHalI2cBusHandleEventCallback)(TarnHalI2cBusHandle* handle, TarnHalI2cBusHandleEvent event);

/** The peripheral's register block; opaque above the hardware layer. */
typedef struct TarnHalI2cPeripheral TarnHalI2cPeripheral;

struct TarnHalI2cBus {
    TarnHalI2cPeripheral* i2c;
    TarnHalI2cBusHandle* current_handle;
    TarnHalI2cBusEventCallback callback;
};

struct TarnHalI2cBusHandle {
    TarnHalI2cBus* bus;
    TarnHalI2cBusHandleEventCallback callback;
};

typedef enum {
    TarnHalI2cBeginStart = 0,
    TarnHalI2cBeginRestart = 1,
    TarnHalI2cBeginResume = 2,
} TarnHalI2cBegin;

typedef enum {
    TarnHalI2cEndStop = 0,
    TarnHalI2cEndAwaitRestart = 1,
    TarnHalI2cEndPause = 2,
} TarnHalI2cEnd;

extern TarnHalI2cBus tarn_hal_i2c_bus_1;
/** The charger's handle on I2C1 (pins gpio_i2c_sda, gpio_i2c_scl). */
extern TarnHalI2cBusHandle tarn_hal_i2c_handle_1;

/** Bus event Init (creates the bus lock). Before the scheduler. */
void tarn_hal_i2c_init_early(void);
void tarn_hal_i2c_deinit_early(void);
/** Logs "Init OK". */
void tarn_hal_i2c_init(void);

void tarn_hal_i2c_acquire(TarnHalI2cBusHandle* handle);
void tarn_hal_i2c_release(TarnHalI2cBusHandle* handle);

bool tarn_hal_i2c_tx_ext(TarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data, size_t size,
    TarnHalI2cBegin begin, TarnHalI2cEnd end, uint32_t timeout);

bool tarn_hal_i2c_rx_ext(TarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
    TarnHalI2cBegin begin, TarnHalI2cEnd end, uint32_t timeout);

/** Start, the bytes, Stop (7-bit address). */
bool tarn_hal_i2c_tx(TarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout);

/** A complete write, then (if it succeeded) a complete read, each with `timeout`. */
bool tarn_hal_i2c_trx(TarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
    uint8_t* rx_data, size_t rx_size, uint32_t timeout);

bool tarn_hal_i2c_read_reg_8(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data, uint32_t timeout);

bool tarn_hal_i2c_read_mem(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len, uint32_t timeout);

bool tarn_hal_i2c_write_reg_8(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data, uint32_t timeout);

/** Register address, then the high byte, then the low byte. */
bool tarn_hal_i2c_write_reg_16(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data, uint32_t timeout);

#ifdef __cplusplus
}
#endif
