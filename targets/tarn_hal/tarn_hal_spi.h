/**
 * @file tarn_hal_spi.h
 * The shared SPI bus (SPI1) with its device handle (the back display), and the
 * plain transmit-only SPI peripheral that shifts the front matrix's scan lines (SPI2).
 *
 * Bus handles follow the I2C pattern: tarn_hal_spi_acquire locks the bus (no time
 * limit), configures the peripheral with the handle's preset and drives its chip
 * select low; tarn_hal_spi_release raises it and unlocks. Transfers are polled.
 * Misuse (null arguments, a transfer by a handle that does not hold the bus, a size
 * of 0) stops the system. Thread context.
 */
#pragma once

#include <tarn_hal/tarn_hal_gpio.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnHalSpiBusEventInit = 0,
    TarnHalSpiBusEventDeinit = 1,
    TarnHalSpiBusEventLock = 2,
    TarnHalSpiBusEventUnlock = 3,
    TarnHalSpiBusEventActivate = 4,
    TarnHalSpiBusEventDeactivate = 5,
} TarnHalSpiBusEvent;

typedef enum {
    TarnHalSpiBusHandleEventInit = 0,
    TarnHalSpiBusHandleEventDeinit = 1,
    TarnHalSpiBusHandleEventActivate = 2,
    TarnHalSpiBusHandleEventDeactivate = 3,
} TarnHalSpiBusHandleEvent;

/** The peripheral's register block; opaque above the hardware layer. */
typedef struct TarnHalSpiPeripheral TarnHalSpiPeripheral;

typedef struct TarnHalSpiBus TarnHalSpiBus;
typedef struct TarnHalSpiBusHandle TarnHalSpiBusHandle;

typedef void (*TarnHalSpiBusEventCallback)(TarnHalSpiBus* bus, TarnHalSpiBusEvent event);
typedef void (*TarnHalSpiBusHandleEventCallback)(TarnHalSpiBusHandle* handle, TarnHalSpiBusHandleEvent event);

struct TarnHalSpiBus {
    TarnHalSpiPeripheral* spi;
    TarnHalSpiBusEventCallback callback;
    TarnHalSpiBusHandle* current_handle;
};

struct TarnHalSpiBusHandle {
    TarnHalSpiBus* bus;
    TarnHalSpiBusHandleEventCallback callback;
    const GpioPin* miso; /**< may be NULL */
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

/** A peripheral preset, each field in the peripheral's own register encoding. */
typedef struct {
    uint32_t mode;
    uint32_t transfer_dir;
    uint32_t data_width;
    uint32_t clk_polarity;
    uint32_t clk_phase;
    uint32_t nss_mode;
    uint32_t baud_prescaller;
    uint32_t bit_order;
    uint32_t crc_mode;
    uint32_t crc_poly;
} TarnHalSpiBusCfg;

extern TarnHalSpiBus tarn_hal_spi_bus_1;
/** The back display's handle on SPI1: no MISO, MOSI gpio_back_display_spi_sdin, SCK
 * gpio_back_display_spi_sclk, CS gpio_back_display_cs. */
extern TarnHalSpiBusHandle tarn_hal_spi_bus_handle_back_display;
/** Master, transmit only, 8-bit, clock idle high, capture on the second edge,
 * software chip select, prescaler 2, MSB first, no CRC. */
extern const TarnHalSpiBusCfg tarn_hal_spi_preset_back_display;

/** Bus Init, then the back display handle's Init. Before the scheduler. */
void tarn_hal_spi_config_init_early(void);
/** Logs "Init OK". */
void tarn_hal_spi_config_init(void);

void tarn_hal_spi_acquire(TarnHalSpiBusHandle* handle);
void tarn_hal_spi_release(TarnHalSpiBusHandle* handle);

/** Send `size` bytes and wait until the last has left, within `timeout` ms for the
 * whole transfer; false when the bus did not take them in time. */
bool tarn_hal_spi_bus_tx(TarnHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);
/** Wait up to `timeout` ms until the peripheral reports its transmission complete;
 * false when it did not. */
bool tarn_hal_spi_bus_end_txrx(TarnHalSpiBusHandle* handle, uint32_t timeout);

/**
 * The scan shift register's SPI (SPI2): transmit-only master, 8-bit frames, MSB
 * first, clock idle low, capture on the first edge, system clock / 8, software slave
 * select, on the pins gpio_front_display_scan_clk and gpio_front_display_scan_sdi.
 * Its transmit register is fed by DMA (TarnHalDmaRequestSpi2Tx) or written directly.
 */
void tarn_hal_spi_scan_init(void);
/** Peripheral reset and clock off, pins back to inputs. */
void tarn_hal_spi_scan_deinit(void);
/** One byte into the transmit register. */
void tarn_hal_spi_scan_write(uint8_t byte);
/** Let the DMA request of the transmit register pace a channel. */
void tarn_hal_spi_scan_enable_tx_dma(void);

#ifdef __cplusplus
}
#endif
