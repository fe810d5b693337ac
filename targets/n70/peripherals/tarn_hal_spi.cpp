/*
 * SPI on the chip: SPI1 with the back display's handle (polled transmit), and SPI2,
 * the transmit-only master that shifts the matrix's scan byte per line (DMA fed).
 */
#include <u5_spi.h>

#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_spi.h>

#include <tarn/core/check.h>
#include <tarn/core/log.h>
#include <tarn/core/mutex.h>

namespace {

using namespace u5::spi;

TarnMutex* tarn_hal_spi_bus_1_mutex = nullptr;

u5::Spi* regs(const TarnHalSpiBus* bus) {
    return reinterpret_cast<u5::Spi*>(bus->spi);
}

void bus_1_event(TarnHalSpiBus* bus, TarnHalSpiBusEvent event) {
    switch(event) {
    case TarnHalSpiBusEventInit:
        tarn_hal_spi_bus_1_mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case TarnHalSpiBusEventDeinit:
        tarn_mutex_free(tarn_hal_spi_bus_1_mutex);
        tarn_hal_spi_bus_1_mutex = nullptr;
        break;
    case TarnHalSpiBusEventLock:
        tarn_check(tarn_mutex_acquire(tarn_hal_spi_bus_1_mutex, TarnWaitForever) == TarnStatusOk);
        break;
    case TarnHalSpiBusEventUnlock:
        tarn_check(tarn_mutex_release(tarn_hal_spi_bus_1_mutex) == TarnStatusOk);
        break;
    case TarnHalSpiBusEventActivate:
        tarn_hal_bus_enable(TarnHalBusSPI1);
        break;
    case TarnHalSpiBusEventDeactivate:
        tarn_hal_bus_disable(TarnHalBusSPI1);
        break;
    }
}

/* The configuration registers take a preset only while the peripheral is off. */
void configure(u5::Spi* spi, const TarnHalSpiBusCfg* cfg) {
    // A master with software slave select must see its own select inactive (SSI set)
    // before it is enabled, or it reports a mode fault and drops out of master mode.
    if((cfg->mode & CFG2_MASTER) && (cfg->nss_mode & CFG2_SSM)) spi->CR1 = CR1_SSI;
    spi->CFG1 =
        (cfg->data_width & CFG1_DSIZE_MASK) | (cfg->baud_prescaller << CFG1_MBR_SHIFT & CFG1_MBR_MASK) | cfg->crc_mode;
    spi->CFG2 = cfg->mode | cfg->transfer_dir | cfg->clk_polarity | cfg->clk_phase | cfg->nss_mode | cfg->bit_order;
    if(cfg->crc_mode & CFG1_CRCEN) spi->CRCPOLY = cfg->crc_poly;
}

void start(u5::Spi* spi) {
    spi->CR1 |= CR1_SPE;
    if(spi->CFG2 & CFG2_MASTER) spi->CR1 |= CR1_CSTART;
}

void back_display_handle_event(TarnHalSpiBusHandle* handle, TarnHalSpiBusHandleEvent event) {
    u5::Spi* spi = regs(handle->bus);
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
        if(!(spi->CR1 & CR1_SPE)) configure(spi, &tarn_hal_spi_preset_back_display);
        start(spi);
        tarn_hal_gpio_write(handle->cs, false);
        break;
    case TarnHalSpiBusHandleEventDeactivate:
        tarn_hal_gpio_write(handle->cs, true);
        spi->CR1 &= ~CR1_SPE;
        break;
    }
}

/* Polls a status flag until it is set; false when the timer expires first. */
bool wait_status(const u5::Spi* spi, uint32_t flag, TarnHalCortexTimer timer) {
    while(!(spi->SR & flag)) {
        if(tarn_hal_cortex_timer_is_expired(timer)) return false;
    }
    return true;
}

void tarn_hal_spi_bus_init(TarnHalSpiBus* bus) {
    tarn_check(bus != nullptr && bus->callback != nullptr);
    bus->callback(bus, TarnHalSpiBusEventInit);
}

void tarn_hal_spi_bus_handle_init(TarnHalSpiBusHandle* handle) {
    tarn_check(handle != nullptr && handle->callback != nullptr);
    handle->callback(handle, TarnHalSpiBusHandleEventInit);
}

} // namespace

TarnHalSpiBus tarn_hal_spi_bus_1 = {reinterpret_cast<TarnHalSpiPeripheral*>(u5::kSpi1), bus_1_event, nullptr};
TarnHalSpiBusHandle tarn_hal_spi_bus_handle_back_display = {
    &tarn_hal_spi_bus_1,
    back_display_handle_event,
    nullptr,
    &gpio_back_display_spi_sdin,
    &gpio_back_display_spi_sclk,
    &gpio_back_display_cs,
};

const TarnHalSpiBusCfg tarn_hal_spi_preset_back_display = {
    .mode = CFG2_MASTER,
    .transfer_dir = CFG2_COMM_SIMPLEX_TX,
    .data_width = 7,           // 8-bit frames
    .clk_polarity = CFG2_CPOL, // idle high
    .clk_phase = CFG2_CPHA,    // capture on the second edge
    .nss_mode = CFG2_SSM,      // software slave select
    .baud_prescaller = 0,      // kernel clock / 2
    .bit_order = 0,            // MSB first
    .crc_mode = 0,
    .crc_poly = 7,
};

extern "C" void tarn_hal_spi_config_init_early(void) {
    tarn_hal_spi_bus_init(&tarn_hal_spi_bus_1);
    tarn_hal_spi_bus_handle_init(&tarn_hal_spi_bus_handle_back_display);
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

extern "C" bool tarn_hal_spi_bus_end_txrx(TarnHalSpiBusHandle* handle, uint32_t timeout) {
    tarn_check(handle != nullptr);
    return wait_status(regs(handle->bus), SR_TXC, tarn_hal_cortex_timer_get(timeout * 1000U));
}

extern "C" bool tarn_hal_spi_bus_tx(TarnHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    tarn_check(handle != nullptr && buffer != nullptr && size != 0);
    tarn_check(handle->bus->current_handle == handle);
    u5::Spi* spi = regs(handle->bus);
    // One limit for the whole transfer: a stuck bus is a failed transfer, not a hang
    // and not a success.
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(timeout * 1000U);
    bool sent = true;
    for(size_t i = 0; i < size && sent; i++) {
        sent = wait_status(spi, SR_TXP, timer);
        // An 8-bit access: a wider one would pack several frames into the FIFO.
        if(sent) u5::write8(reinterpret_cast<uintptr_t>(&spi->TXDR), buffer[i]);
    }
    if(sent) sent = wait_status(spi, SR_TXC, timer);
    spi->IFCR = IFCR_OVRC;
    return sent;
}

extern "C" void tarn_hal_spi_scan_init(void) {
    tarn_hal_bus_enable(TarnHalBusSPI2);
    tarn_hal_gpio_init_ex(
        &gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn5SPI2);
    tarn_hal_gpio_init_ex(
        &gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn3SPI2);
    // Master, simplex transmit, 8 bits, MSB first, clock idle low, first edge, /8.
    TarnHalSpiBusCfg cfg = {};
    cfg.mode = CFG2_MASTER;
    cfg.transfer_dir = CFG2_COMM_SIMPLEX_TX;
    cfg.data_width = 7;
    cfg.nss_mode = CFG2_SSM;
    cfg.baud_prescaller = 2;
    configure(U5_SPI2, &cfg);
    start(U5_SPI2);
}

extern "C" void tarn_hal_spi_scan_deinit(void) {
    tarn_hal_bus_disable(TarnHalBusSPI2);
    tarn_hal_gpio_init_simple(&gpio_front_display_scan_clk, GpioModeInput);
    tarn_hal_gpio_init_simple(&gpio_front_display_scan_sdi, GpioModeInput);
}

extern "C" void tarn_hal_spi_scan_write(uint8_t byte) {
    u5::write8(reinterpret_cast<uintptr_t>(&U5_SPI2->TXDR), byte);
}

extern "C" void tarn_hal_spi_scan_enable_tx_dma(void) {
    // TXDMAEN is a configuration bit: it changes only while the peripheral is off.
    U5_SPI2->CR1 &= ~CR1_SPE;
    U5_SPI2->CFG1 |= CFG1_TXDMAEN;
    start(U5_SPI2);
}
