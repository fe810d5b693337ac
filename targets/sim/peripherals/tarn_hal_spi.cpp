/*
 * SPI on the simulated board: SPI1 with the back display's handle (bytes go to the
 * device model behind it at 80 Mbit/s of bus time), and SPI2, whose transmit register
 * feeds the matrix's scan shift register model. With the chip drivers selected
 * (corvid_sim::chip_drivers().back_display for SPI1, .front_display for SPI2) every
 * call goes to the chip's driver over the register models, which feed the same
 * device models.
 */
#include "sim_peripherals.h"

#include <chip_drivers.h>
#include <sim_register_models.h>

#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_spi.h>

#include <sim_kernel.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>
#include <tarn/core/mutex.h>

namespace corvid_sim {

SimSpi& spi() {
    static SimSpi instance;
    return instance;
}

void SimSpi::reset() {
    scan_dma_enabled = false;
    scan_running = false;
    dma_scan_table = nullptr;
    dma_scan_length = 0;
}

} // namespace corvid_sim

namespace {

constexpr uint64_t kBackDisplayByteNs = 100; // 8 bits at 80 MHz

TarnMutex* bus_1_mutex = nullptr;
bool bus_1_clocked = false;
bool bus_1_configured = false;

void bus_1_event(TarnHalSpiBus* bus, TarnHalSpiBusEvent event) {
    switch(event) {
    case TarnHalSpiBusEventInit:
        bus_1_mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case TarnHalSpiBusEventDeinit:
        tarn_mutex_free(bus_1_mutex);
        bus_1_mutex = nullptr;
        break;
    case TarnHalSpiBusEventLock:
        tarn_check(tarn_mutex_acquire(bus_1_mutex, TarnWaitForever) == TarnStatusOk);
        break;
    case TarnHalSpiBusEventUnlock:
        tarn_check(tarn_mutex_release(bus_1_mutex) == TarnStatusOk);
        break;
    case TarnHalSpiBusEventActivate:
        tarn_check(!bus_1_clocked);
        bus_1_clocked = true;
        break;
    case TarnHalSpiBusEventDeactivate:
        tarn_check(bus_1_clocked);
        bus_1_clocked = false;
        bus_1_configured = false;
        break;
    }
}

void back_display_handle_event(TarnHalSpiBusHandle* handle, TarnHalSpiBusHandleEvent event) {
    corvid_sim::SpiDevice* device = corvid_sim::spi().back_display();
    switch(event) {
    case TarnHalSpiBusHandleEventInit:
        tarn_hal_gpio_write(handle->cs, true);
        tarn_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        tarn_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI1);
        tarn_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI1);
        break;
    case TarnHalSpiBusHandleEventDeinit:
        tarn_hal_gpio_write(handle->cs, true);
        tarn_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
        break;
    case TarnHalSpiBusHandleEventActivate:
        bus_1_configured = true;
        tarn_hal_gpio_write(handle->cs, false);
        if(device != nullptr) {
            sim::HostAllocScope host;
            device->spi_select(true);
        }
        break;
    case TarnHalSpiBusHandleEventDeactivate:
        tarn_hal_gpio_write(handle->cs, true);
        if(device != nullptr) {
            sim::HostAllocScope host;
            device->spi_select(false);
        }
        break;
    }
}

bool chip_back_display() {
    return corvid_sim::chip_drivers().back_display;
}

bool chip_scan() {
    return corvid_sim::chip_drivers().front_display;
}

/* The system holds the simulator's handle; the chip driver has its own. */
TarnHalSpiBusHandle* chip_handle(TarnHalSpiBusHandle* handle) {
    return handle == &tarn_hal_spi_bus_handle_back_display ? &tarn_hal_chip_spi_bus_handle_back_display : handle;
}

} // namespace

TarnHalSpiBus tarn_hal_spi_bus_1 = {nullptr, bus_1_event, nullptr};
TarnHalSpiBusHandle tarn_hal_spi_bus_handle_back_display = {
    &tarn_hal_spi_bus_1,
    back_display_handle_event,
    nullptr,
    &gpio_back_display_spi_sdin,
    &gpio_back_display_spi_sclk,
    &gpio_back_display_cs,
};

/* The chip's register encodings (SPI_CFG1/CFG2 fields). */
const TarnHalSpiBusCfg tarn_hal_spi_preset_back_display = {
    .mode = 1U << 22,         // master
    .transfer_dir = 1U << 17, // simplex transmitter
    .data_width = 7,          // 8-bit frames
    .clk_polarity = 1U << 25, // idle high
    .clk_phase = 1U << 24,    // capture on the second edge
    .nss_mode = 1U << 26,     // software slave select
    .baud_prescaller = 0,     // /2
    .bit_order = 0,           // MSB first
    .crc_mode = 0,
    .crc_poly = 7,
};

extern "C" void tarn_hal_spi_config_init_early(void) {
    if(chip_back_display()) return tarn_hal_chip_spi_config_init_early();
    bus_1_clocked = false;
    bus_1_configured = false;
    tarn_hal_spi_bus_1.callback(&tarn_hal_spi_bus_1, TarnHalSpiBusEventInit);
    TarnHalSpiBusHandle* handle = &tarn_hal_spi_bus_handle_back_display;
    handle->callback(handle, TarnHalSpiBusHandleEventInit);
}

extern "C" void tarn_hal_spi_config_init(void) {
    if(chip_back_display()) return tarn_hal_chip_spi_config_init();
    TARN_LOG_I("TarnHalSpiConfig", "Init OK");
}

extern "C" void tarn_hal_spi_acquire(TarnHalSpiBusHandle* handle) {
    if(chip_back_display()) return tarn_hal_chip_spi_acquire(chip_handle(handle));
    tarn_check(handle != nullptr);
    TarnHalSpiBus* bus = handle->bus;
    bus->callback(bus, TarnHalSpiBusEventLock);
    bus->callback(bus, TarnHalSpiBusEventActivate);
    tarn_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, TarnHalSpiBusHandleEventActivate);
}

extern "C" void tarn_hal_spi_release(TarnHalSpiBusHandle* handle) {
    if(chip_back_display()) return tarn_hal_chip_spi_release(chip_handle(handle));
    tarn_check(handle != nullptr);
    TarnHalSpiBus* bus = handle->bus;
    tarn_check(bus->current_handle == handle);
    handle->callback(handle, TarnHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, TarnHalSpiBusEventDeactivate);
    bus->callback(bus, TarnHalSpiBusEventUnlock);
}

extern "C" bool tarn_hal_spi_bus_tx(TarnHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    if(chip_back_display()) return tarn_hal_chip_spi_bus_tx(chip_handle(handle), buffer, size, timeout);
    (void)timeout;
    tarn_check(handle != nullptr && buffer != nullptr && size != 0);
    tarn_check(handle->bus->current_handle == handle && bus_1_configured);
    corvid_sim::SpiDevice* device = corvid_sim::spi().back_display();
    // The bytes leave over the transfer's bus time; a frame-sync edge can fall inside it.
    constexpr size_t kChunk = 256;
    for(size_t done = 0; done < size; done += kChunk) {
        size_t n = size - done < kChunk ? size - done : kChunk;
        if(device != nullptr) {
            sim::HostAllocScope host;
            for(size_t i = 0; i < n; i++) device->spi_byte(buffer[done + i]);
        }
        corvid_sim::busy_wait_ns(n * kBackDisplayByteNs);
    }
    return true;
}

extern "C" bool tarn_hal_spi_bus_end_txrx(TarnHalSpiBusHandle* handle, uint32_t timeout) {
    if(chip_back_display()) return tarn_hal_chip_spi_bus_end_txrx(chip_handle(handle), timeout);
    (void)timeout;
    tarn_check(handle != nullptr);
    return true; // the transfer already took its bus time
}

extern "C" void tarn_hal_spi_scan_init(void) {
    if(chip_scan()) return tarn_hal_chip_spi_scan_init();
    corvid_sim::SimSpi& s = corvid_sim::spi();
    tarn_check(!s.scan_running);
    tarn_hal_gpio_init_ex(
        &gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn5SPI2);
    tarn_hal_gpio_init_ex(
        &gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn3SPI2);
    s.scan_running = true;
    s.scan_dma_enabled = false;
    if(s.scan() != nullptr) {
        sim::HostAllocScope host;
        s.scan()->scan_spi_enabled(true);
    }
}

extern "C" void tarn_hal_spi_scan_deinit(void) {
    if(chip_scan()) return tarn_hal_chip_spi_scan_deinit();
    corvid_sim::SimSpi& s = corvid_sim::spi();
    s.scan_running = false;
    s.scan_dma_enabled = false;
    tarn_hal_gpio_init_simple(&gpio_front_display_scan_clk, GpioModeInput);
    tarn_hal_gpio_init_simple(&gpio_front_display_scan_sdi, GpioModeInput);
    if(s.scan() != nullptr) {
        sim::HostAllocScope host;
        s.scan()->scan_spi_enabled(false);
    }
}

extern "C" void tarn_hal_spi_scan_write(uint8_t byte) {
    if(chip_scan()) return tarn_hal_chip_spi_scan_write(byte);
    corvid_sim::SimSpi& s = corvid_sim::spi();
    tarn_check(s.scan_running);
    if(s.scan() != nullptr) {
        sim::HostAllocScope host;
        s.scan()->scan_spi_byte(byte);
    }
}

extern "C" void tarn_hal_spi_scan_enable_tx_dma(void) {
    if(chip_scan()) return tarn_hal_chip_spi_scan_enable_tx_dma();
    corvid_sim::SimSpi& s = corvid_sim::spi();
    tarn_check(s.scan_running);
    s.scan_dma_enabled = true;
}
