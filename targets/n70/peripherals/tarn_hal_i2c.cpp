/*
 * I2C1 on the chip: the bus lock, the handle's pin and peripheral set-up, and polled
 * transactions in chunks of at most 255 bytes (reload between chunks).
 */
#include "stm32u5_peripherals.h"

#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_i2c.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <tarn/core/log.h>
#include <tarn/core/mutex.h>

namespace {

#define I2C_CR1 U5_REG(U5_I2C1 + 0x00U)
#define I2C_CR2 U5_REG(U5_I2C1 + 0x04U)
#define I2C_OAR1 U5_REG(U5_I2C1 + 0x08U)
#define I2C_OAR2 U5_REG(U5_I2C1 + 0x0CU)
#define I2C_TIMINGR U5_REG(U5_I2C1 + 0x10U)
#define I2C_ISR U5_REG(U5_I2C1 + 0x18U)
#define I2C_ICR U5_REG(U5_I2C1 + 0x1CU)
#define I2C_RXDR U5_REG(U5_I2C1 + 0x24U)
#define I2C_TXDR U5_REG(U5_I2C1 + 0x28U)

constexpr uint32_t kIsrTxis = 1U << 1, kIsrRxne = 1U << 2, kIsrStopf = 1U << 5, kIsrTc = 1U << 6, kIsrTcr = 1U << 7,
                   kIsrBusy = 1U << 15;
constexpr uint32_t kCr2Rd = 1U << 10, kCr2Add10 = 1U << 11, kCr2Head10r = 1U << 12, kCr2Start = 1U << 13,
                   kCr2Reload = 1U << 24, kCr2Autoend = 1U << 25;
constexpr uint32_t kTiming400k = 0x10F02A89U;

TarnMutex* tarn_hal_i2c_bus_1_mutex = nullptr;

void bus_1_event(TarnHalI2cBus* bus, TarnHalI2cBusEvent event) {
    switch(event) {
    case TarnHalI2cBusEventInit:
        tarn_hal_i2c_bus_1_mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case TarnHalI2cBusEventDeinit:
        tarn_mutex_free(tarn_hal_i2c_bus_1_mutex);
        break;
    case TarnHalI2cBusEventLock:
        tarn_check(tarn_mutex_acquire(tarn_hal_i2c_bus_1_mutex, TarnWaitForever) == TarnStatusOk);
        break;
    case TarnHalI2cBusEventUnlock:
        tarn_check(tarn_mutex_release(tarn_hal_i2c_bus_1_mutex) == TarnStatusOk);
        break;
    case TarnHalI2cBusEventActivate: {
        TARN_CRITICAL_ENTER();
        U5_RCC_APB1ENR1 |= U5_RCC_APB1_I2C1;
        (void)U5_RCC_APB1ENR1;
        U5_RCC_APB1RSTR1 &= ~U5_RCC_APB1_I2C1;
        U5_RCC_CCIPR1 &= ~(3U << 10); // I2C1 from the APB1 clock
        TARN_CRITICAL_EXIT();
        break;
    }
    case TarnHalI2cBusEventDeactivate: {
        TARN_CRITICAL_ENTER();
        U5_RCC_APB1RSTR1 |= U5_RCC_APB1_I2C1;
        U5_RCC_APB1ENR1 &= ~U5_RCC_APB1_I2C1;
        TARN_CRITICAL_EXIT();
        break;
    }
    }
}

void handle_1_event(TarnHalI2cBusHandle* handle, TarnHalI2cBusHandleEvent event) {
    (void)handle;
    if(event == TarnHalI2cBusHandleEventActivate) {
        tarn_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        tarn_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        I2C_CR1 = 0;
        I2C_TIMINGR = kTiming400k;
        I2C_OAR1 = 0;
        I2C_OAR2 = 0;
        // Analog filter on (ANFOFF clear), no digital filter, stretching on, no general call.
        I2C_CR1 = 1U << 0;
        I2C_CR2 |= kCr2Autoend;
    } else {
        I2C_CR1 = 0;
        tarn_hal_gpio_write(&gpio_i2c_sda, true);
        tarn_hal_gpio_write(&gpio_i2c_scl, true);
        tarn_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAnalog, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
        tarn_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAnalog, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
    }
}

bool wait_flag(uint32_t flag, TarnHalCortexTimer timer) {
    while(!(I2C_ISR & flag)) {
        if(tarn_hal_cortex_timer_is_expired(timer)) return false;
    }
    return true;
}

bool transaction(
    TarnHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    bool read,
    uint8_t* rx,
    const uint8_t* tx,
    size_t size,
    TarnHalI2cBegin begin,
    TarnHalI2cEnd end,
    uint32_t timeout) {
    tarn_check(handle != nullptr && handle->bus->current_handle == handle);
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(timeout * 1000U);
    if(begin == TarnHalI2cBeginStart) {
        while(I2C_ISR & kIsrBusy) {
            if(tarn_hal_cortex_timer_is_expired(timer)) return false;
        }
    }
    bool first = true;
    size_t done = 0;
    do {
        size_t remaining = size - done;
        size_t chunk = remaining >= 256 ? 255 : remaining;
        uint32_t cr2 = I2C_CR2 & ~(0x3FFU | kCr2Rd | kCr2Add10 | kCr2Head10r | kCr2Start | (0xFFU << 16) | kCr2Reload | kCr2Autoend);
        cr2 |= (uint32_t)address & (ten_bit ? 0x3FFU : 0xFEU);
        if(ten_bit) cr2 |= kCr2Add10;
        if(read) cr2 |= kCr2Rd;
        if(ten_bit && read && begin == TarnHalI2cBeginRestart) cr2 |= kCr2Head10r;
        cr2 |= (uint32_t)chunk << 16;
        TarnHalI2cEnd chunk_end = remaining >= 256 ? TarnHalI2cEndPause : end;
        if(chunk_end == TarnHalI2cEndStop) cr2 |= kCr2Autoend;
        if(chunk_end == TarnHalI2cEndPause) cr2 |= kCr2Reload;
        if(first && begin != TarnHalI2cBeginResume) cr2 |= kCr2Start;
        I2C_CR2 = cr2;
        first = false;

        size_t moved = 0;
        while(moved < chunk) {
            uint32_t isr = I2C_ISR;
            bool expired = tarn_hal_cortex_timer_is_expired(timer);
            bool aborted = (isr & kIsrStopf) && !(isr & (kIsrTc | kIsrTcr));
            if(read && (isr & kIsrRxne)) {
                rx[done + moved++] = (uint8_t)I2C_RXDR;
            } else if(!read && (isr & kIsrTxis)) {
                I2C_TXDR = tx[done + moved++];
            } else if(expired || aborted) {
                break;
            }
        }
        bool ok = moved == chunk &&
                  wait_flag(chunk_end == TarnHalI2cEndStop ? kIsrStopf : (kIsrTc | kIsrTcr), timer);
        I2C_ICR = kIsrStopf;
        if(!ok) return false;
        done += chunk;
    } while(done < size);
    return true;
}

} // namespace

TarnHalI2cBus tarn_hal_i2c_bus_1 = {(TarnHalI2cPeripheral*)(uintptr_t)U5_I2C1, nullptr, bus_1_event};
TarnHalI2cBusHandle tarn_hal_i2c_handle_1 = {&tarn_hal_i2c_bus_1, handle_1_event};

extern "C" void tarn_hal_i2c_init_early(void) {
    tarn_hal_i2c_bus_1.callback(&tarn_hal_i2c_bus_1, TarnHalI2cBusEventInit);
}

extern "C" void tarn_hal_i2c_deinit_early(void) {
    tarn_hal_i2c_bus_1.callback(&tarn_hal_i2c_bus_1, TarnHalI2cBusEventDeinit);
}

extern "C" void tarn_hal_i2c_init(void) {
    TARN_LOG_I("TarnHalI2c", "Init OK");
}

extern "C" void tarn_hal_i2c_acquire(TarnHalI2cBusHandle* handle) {
    tarn_check(handle != nullptr);
    TarnHalI2cBus* bus = handle->bus;
    bus->callback(bus, TarnHalI2cBusEventLock);
    tarn_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, TarnHalI2cBusEventActivate);
    handle->callback(handle, TarnHalI2cBusHandleEventActivate);
}

extern "C" void tarn_hal_i2c_release(TarnHalI2cBusHandle* handle) {
    tarn_check(handle != nullptr);
    TarnHalI2cBus* bus = handle->bus;
    tarn_check(bus->current_handle == handle);
    handle->callback(handle, TarnHalI2cBusHandleEventDeactivate);
    bus->callback(bus, TarnHalI2cBusEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, TarnHalI2cBusEventUnlock);
}

extern "C" bool tarn_hal_i2c_tx_ext(TarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                                    size_t size, TarnHalI2cBegin begin, TarnHalI2cEnd end, uint32_t timeout) {
    return transaction(handle, address, ten_bit, false, nullptr, data, size, begin, end, timeout);
}

extern "C" bool tarn_hal_i2c_rx_ext(TarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                                    size_t size, TarnHalI2cBegin begin, TarnHalI2cEnd end, uint32_t timeout) {
    return transaction(handle, address, ten_bit, true, data, nullptr, size, begin, end, timeout);
}

extern "C" bool tarn_hal_i2c_tx(TarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                                uint32_t timeout) {
    tarn_check(timeout != 0);
    return tarn_hal_i2c_tx_ext(handle, address, false, data, size, TarnHalI2cBeginStart, TarnHalI2cEndStop, timeout);
}

extern "C" bool tarn_hal_i2c_trx(TarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                                 uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    if(!tarn_hal_i2c_tx(handle, address, tx_data, tx_size, timeout)) return false;
    return tarn_hal_i2c_rx_ext(handle, address, false, rx_data, rx_size, TarnHalI2cBeginStart, TarnHalI2cEndStop, timeout);
}

extern "C" bool tarn_hal_i2c_read_reg_8(TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                                        uint32_t timeout) {
    tarn_check(handle != nullptr);
    return tarn_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout);
}

extern "C" bool tarn_hal_i2c_read_mem(TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data,
                                      size_t len, uint32_t timeout) {
    tarn_check(handle != nullptr);
    return tarn_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

extern "C" bool tarn_hal_i2c_write_reg_8(TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                                         uint32_t timeout) {
    tarn_check(handle != nullptr);
    uint8_t bytes[2] = {reg_addr, data};
    return tarn_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}

extern "C" bool tarn_hal_i2c_write_reg_16(TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                                          uint16_t data, uint32_t timeout) {
    tarn_check(handle != nullptr);
    uint8_t bytes[3] = {reg_addr, (uint8_t)(data >> 8), (uint8_t)data};
    return tarn_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}
