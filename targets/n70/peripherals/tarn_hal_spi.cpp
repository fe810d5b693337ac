/*
 * SPI on the chip: SPI1 with the back display's handle (polled transmit), and SPI2,
 * the transmit-only master that shifts the matrix's scan byte per line (DMA fed).
 */
#include "stm32u5_peripherals.h"

#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_spi.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <tarn/core/log.h>
#include <tarn/core/mutex.h>

namespace {

#define SPI(base, offset) U5_REG((base) + (offset))

TarnMutex* tarn_hal_spi_bus_1_mutex = nullptr;

void bus_1_event(TarnHalSpiBus* bus, TarnHalSpiBusEvent event) {
    switch(event) {
    case TarnHalSpiBusEventInit:
        tarn_hal_spi_bus_1_mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case TarnHalSpiBusEventDeinit:
        tarn_mutex_free(tarn_hal_spi_bus_1_mutex);
        break;
    case TarnHalSpiBusEventLock:
        tarn_check(tarn_mutex_acquire(tarn_hal_spi_bus_1_mutex, TarnWaitForever) == TarnStatusOk);
        break;
    case TarnHalSpiBusEventUnlock:
        tarn_check(tarn_mutex_release(tarn_hal_spi_bus_1_mutex) == TarnStatusOk);
        break;
    case TarnHalSpiBusEventActivate: {
        TARN_CRITICAL_ENTER();
        U5_RCC_APB2ENR |= U5_RCC_APB2_SPI1;
        (void)U5_RCC_APB2ENR;
        U5_RCC_APB2RSTR &= ~U5_RCC_APB2_SPI1;
        TARN_CRITICAL_EXIT();
        break;
    }
    case TarnHalSpiBusEventDeactivate: {
        TARN_CRITICAL_ENTER();
        U5_RCC_APB2RSTR |= U5_RCC_APB2_SPI1;
        U5_RCC_APB2ENR &= ~U5_RCC_APB2_SPI1;
        TARN_CRITICAL_EXIT();
        break;
    }
    }
}

void configure(uint32_t base, const TarnHalSpiBusCfg* cfg) {
    SPI(base, U5_SPI_CR1) = U5_SPI_CR1_SSI; // software slave select held inactive
    SPI(base, U5_SPI_CFG1) = cfg->data_width | cfg->baud_prescaller << 28 | cfg->crc_mode;
    SPI(base, U5_SPI_CFG2) =
        cfg->mode | cfg->transfer_dir | cfg->clk_polarity | cfg->clk_phase | cfg->nss_mode | cfg->bit_order;
}

void back_display_handle_event(TarnHalSpiBusHandle* handle, TarnHalSpiBusHandleEvent event) {
    uint32_t base = (uint32_t)(uintptr_t)handle->bus->spi;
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
        if(!(SPI(base, U5_SPI_CR1) & U5_SPI_CR1_SPE)) configure(base, &tarn_hal_spi_preset_back_display);
        SPI(base, U5_SPI_CR1) |= U5_SPI_CR1_SPE;
        SPI(base, U5_SPI_CR1) |= U5_SPI_CR1_CSTART;
        tarn_hal_gpio_write(handle->cs, false);
        break;
    case TarnHalSpiBusHandleEventDeactivate:
        tarn_hal_gpio_write(handle->cs, true);
        SPI(base, U5_SPI_CR1) &= ~U5_SPI_CR1_SPE;
        break;
    }
}

} // namespace

TarnHalSpiBus tarn_hal_spi_bus_1 = {(TarnHalSpiPeripheral*)(uintptr_t)U5_SPI1, bus_1_event, nullptr};
TarnHalSpiBusHandle tarn_hal_spi_bus_handle_back_display = {
    &tarn_hal_spi_bus_1,
    back_display_handle_event,
    nullptr,
    &gpio_back_display_spi_sdin,
    &gpio_back_display_spi_sclk,
    &gpio_back_display_cs,
};

const TarnHalSpiBusCfg tarn_hal_spi_preset_back_display = {
    .mode = 1U << 22, // master
    .transfer_dir = 1U << 17, // simplex transmitter
    .data_width = 7, // 8-bit frames
    .clk_polarity = 1U << 25, // idle high
    .clk_phase = 1U << 24, // capture on the second edge
    .nss_mode = 1U << 26, // software slave select
    .baud_prescaller = 0, // /2
    .bit_order = 0, // MSB first
    .crc_mode = 0,
    .crc_poly = 7,
};

extern "C" void tarn_hal_spi_config_init_early(void) {
    tarn_check(tarn_hal_spi_bus_1.callback != nullptr);
    tarn_hal_spi_bus_1.callback(&tarn_hal_spi_bus_1, TarnHalSpiBusEventInit);
    TarnHalSpiBusHandle* handle = &tarn_hal_spi_bus_handle_back_display;
    handle->callback(handle, TarnHalSpiBusHandleEventInit);
}

extern "C" void tarn_hal_spi_config_init(void) {
    TARN_LOG_I("TarnHalSpiConfig", "Init OK");
}

extern "C" void tarn_hal_spi_acquire(TarnHalSpiBusHandle* handle) {
    tarn_check(handle != nullptr);
    TarnHalSpiBus* bus = handle->bus;
    bus->callback(bus, TarnHalSpiBusEventLock);
    bus->callback(bus, TarnHalSpiBusEventActivate);
    tarn_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, TarnHalSpiBusHandleEventActivate);
}

extern "C" void tarn_hal_spi_release(TarnHalSpiBusHandle* handle) {
    tarn_check(handle != nullptr);
    TarnHalSpiBus* bus = handle->bus;
    tarn_check(bus->current_handle == handle);
    handle->callback(handle, TarnHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, TarnHalSpiBusEventDeactivate);
    bus->callback(bus, TarnHalSpiBusEventUnlock);
}

// Polls a status flag until it is set or the timer expires (false).
bool wait_status(uint32_t base, uint32_t flag, TarnHalCortexTimer timer) {
    while(!(SPI(base, U5_SPI_SR) & flag)) {
        if(tarn_hal_cortex_timer_is_expired(timer)) return false;
    }
    return true;
}

extern "C" bool tarn_hal_spi_bus_end_txrx(TarnHalSpiBusHandle* handle, uint32_t timeout) {
    tarn_check(handle != nullptr);
    uint32_t base = (uint32_t)(uintptr_t)handle->bus->spi;
    return wait_status(base, U5_SPI_SR_TXC, tarn_hal_cortex_timer_get(timeout * 1000U));
}

extern "C" bool tarn_hal_spi_bus_tx(TarnHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    tarn_check(handle != nullptr && buffer != nullptr && size != 0);
    tarn_check(handle->bus->current_handle == handle);
    uint32_t base = (uint32_t)(uintptr_t)handle->bus->spi;
    // One limit for the whole transfer: a stuck bus is a failed transfer, not a hang.
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(timeout * 1000U);
    bool sent = true;
    for(size_t i = 0; i < size && sent; i++) {
        sent = wait_status(base, U5_SPI_SR_TXP, timer);
        if(sent) *(volatile uint8_t*)(uintptr_t)(base + U5_SPI_TXDR) = buffer[i];
    }
    if(sent) sent = wait_status(base, U5_SPI_SR_TXC, timer);
    SPI(base, U5_SPI_IFCR) = U5_SPI_IFCR_OVRC;
    return sent;
}

extern "C" void tarn_hal_spi_scan_init(void) {
    TARN_CRITICAL_ENTER();
    U5_RCC_APB1ENR1 |= U5_RCC_APB1_SPI2;
    (void)U5_RCC_APB1ENR1;
    U5_RCC_APB1RSTR1 &= ~U5_RCC_APB1_SPI2;
    TARN_CRITICAL_EXIT();
    tarn_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn5SPI2);
    tarn_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn3SPI2);
    // Master, simplex transmit, 8 bits, MSB first, clock idle low, first edge, /8.
    TarnHalSpiBusCfg cfg = {};
    cfg.mode = 1U << 22;
    cfg.transfer_dir = 1U << 17;
    cfg.data_width = 7;
    cfg.nss_mode = 1U << 26;
    cfg.baud_prescaller = 2;
    configure(U5_SPI2, &cfg);
    SPI(U5_SPI2, U5_SPI_CR1) |= U5_SPI_CR1_SPE;
    SPI(U5_SPI2, U5_SPI_CR1) |= U5_SPI_CR1_CSTART;
}

extern "C" void tarn_hal_spi_scan_deinit(void) {
    TARN_CRITICAL_ENTER();
    U5_RCC_APB1RSTR1 |= U5_RCC_APB1_SPI2;
    U5_RCC_APB1ENR1 &= ~U5_RCC_APB1_SPI2;
    TARN_CRITICAL_EXIT();
    tarn_hal_gpio_init_simple(&gpio_front_display_scan_clk, GpioModeInput);
    tarn_hal_gpio_init_simple(&gpio_front_display_scan_sdi, GpioModeInput);
}

extern "C" void tarn_hal_spi_scan_write(uint8_t byte) {
    *(volatile uint8_t*)(uintptr_t)(U5_SPI2 + U5_SPI_TXDR) = byte;
}

extern "C" void tarn_hal_spi_scan_enable_tx_dma(void) {
    // TXDMAEN may change only while the peripheral is off.
    SPI(U5_SPI2, U5_SPI_CR1) &= ~U5_SPI_CR1_SPE;
    SPI(U5_SPI2, U5_SPI_CFG1) |= U5_SPI_CFG1_TXDMAEN;
    SPI(U5_SPI2, U5_SPI_CR1) |= U5_SPI_CR1_SPE;
    SPI(U5_SPI2, U5_SPI_CR1) |= U5_SPI_CR1_CSTART;
}
