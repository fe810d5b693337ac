/*
 * I2C1 on the chip: the bus lock, the handle's pin and peripheral set-up, and polled
 * transactions in chunks of at most 255 bytes (reload between chunks).
 */
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_i2c.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <tarn/core/log.h>
#include <tarn/core/mutex.h>
#include <u5_i2c.h>
#include <u5_rcc.h>

namespace {

using namespace u5::i2c;

// Fast mode from the 160 MHz APB1 clock: prescaler 2, SCL low 138 and high 43 steps.
constexpr uint32_t kTiming400k = 0x10F02A89U;
constexpr size_t kChunkMax = 255;

TarnMutex* tarn_hal_i2c_bus_1_mutex = nullptr;

u5::I2c* regs() {
    return u5::i2c1();
}

void bus_1_event(TarnHalI2cBus* bus, TarnHalI2cBusEvent event) {
    switch(event) {
    case TarnHalI2cBusEventInit:
        tarn_hal_i2c_bus_1_mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case TarnHalI2cBusEventDeinit:
        tarn_mutex_free(tarn_hal_i2c_bus_1_mutex);
        tarn_hal_i2c_bus_1_mutex = nullptr;
        break;
    case TarnHalI2cBusEventLock:
        tarn_check(tarn_mutex_acquire(tarn_hal_i2c_bus_1_mutex, TarnWaitForever) == TarnStatusOk);
        break;
    case TarnHalI2cBusEventUnlock:
        tarn_check(tarn_mutex_release(tarn_hal_i2c_bus_1_mutex) == TarnStatusOk);
        break;
    case TarnHalI2cBusEventActivate: {
        TARN_CRITICAL_ENTER();
        tarn_hal_bus_enable(TarnHalBusI2C1);
        U5_RCC->CCIPR1.modify(RCC_CCIPR1_I2C1SEL_MASK, RCC_CCIPR1_I2C1SEL_PCLK1);
        TARN_CRITICAL_EXIT();
        break;
    }
    case TarnHalI2cBusEventDeactivate:
        tarn_hal_bus_disable(TarnHalBusI2C1);
        break;
    }
}

void handle_1_event(TarnHalI2cBusHandle* handle, TarnHalI2cBusHandleEvent event) {
    (void)handle;
    u5::I2c* i2c = regs();
    if(event == TarnHalI2cBusHandleEventActivate) {
        tarn_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        tarn_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        // Configured while disabled: I2C (not SMBus), analog filter on, no digital
        // filter, own address 0 (7-bit), acknowledge on.
        i2c->CR1 = 0;
        i2c->TIMINGR = kTiming400k;
        i2c->OAR1 = 0;
        i2c->CR2.modify(CR2_NACK | CR2_ADD10, 0);
        i2c->CR1 = CR1_PE;
        // STOP after the last byte, no second own address, no general call,
        // clock stretching on.
        i2c->CR2 |= CR2_AUTOEND;
        i2c->OAR2 = 0;
        i2c->CR1.modify(CR1_GCEN | CR1_NOSTRETCH, 0);
    } else {
        i2c->CR1 = 0;
        tarn_hal_gpio_write(&gpio_i2c_sda, true);
        tarn_hal_gpio_write(&gpio_i2c_scl, true);
        tarn_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAnalog, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
        tarn_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAnalog, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
    }
}

bool wait_flag(u5::I2c* i2c, uint32_t flags, TarnHalCortexTimer timer) {
    while(!(i2c->ISR & flags)) {
        if(tarn_hal_cortex_timer_is_expired(timer)) return false;
    }
    return true;
}

/* The control word of one chunk: address, count, ending and (first chunk) start. */
uint32_t chunk_control(uint32_t cr2, uint16_t address, bool ten_bit, bool read, size_t chunk, TarnHalI2cBegin begin,
    TarnHalI2cEnd chunk_end, bool first) {
    cr2 &= ~(CR2_SADD_MASK | CR2_RD_WRN | CR2_ADD10 | CR2_HEAD10R | CR2_START | CR2_STOP | CR2_NBYTES_MASK |
             CR2_RELOAD | CR2_AUTOEND);
    cr2 |= (uint32_t)address & (ten_bit ? 0x3FFU : 0xFEU);
    if(ten_bit) cr2 |= CR2_ADD10;
    if(read) cr2 |= CR2_RD_WRN;
    cr2 |= (uint32_t)chunk << CR2_NBYTES_SHIFT;
    if(chunk_end == TarnHalI2cEndStop) cr2 |= CR2_AUTOEND;
    if(chunk_end == TarnHalI2cEndPause) cr2 |= CR2_RELOAD;
    if(first && begin != TarnHalI2cBeginResume) {
        cr2 |= CR2_START;
        // A 10-bit read after a write to the same device repeats only the header.
        if(ten_bit && read && begin == TarnHalI2cBeginRestart) cr2 |= CR2_HEAD10R;
    }
    return cr2;
}

bool transaction(TarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, bool read, uint8_t* rx, const uint8_t* tx,
    size_t size, TarnHalI2cBegin begin, TarnHalI2cEnd end, uint32_t timeout) {
    tarn_check(handle != nullptr && handle->bus->current_handle == handle);
    u5::I2c* i2c = regs();
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(timeout * 1000U);
    if(begin == TarnHalI2cBeginStart) {
        while(i2c->ISR & ISR_BUSY) {
            if(tarn_hal_cortex_timer_is_expired(timer)) return false;
        }
    } else if(tarn_hal_cortex_timer_is_expired(timer)) {
        return false;
    }
    bool first = true;
    size_t done = 0;
    do {
        size_t remaining = size - done;
        size_t chunk = remaining > kChunkMax ? kChunkMax : remaining;
        TarnHalI2cEnd chunk_end = remaining > kChunkMax ? TarnHalI2cEndPause : end;
        i2c->CR2 = chunk_control(i2c->CR2, address, ten_bit, read, chunk, begin, chunk_end, first);
        first = false;

        size_t moved = 0;
        while(moved < chunk) {
            // Note the time-out and an abort (STOP without a transfer end, as after a
            // NACK) first, then move a byte if one is ready.
            uint32_t isr = i2c->ISR;
            bool expired = tarn_hal_cortex_timer_is_expired(timer);
            bool aborted = (isr & ISR_STOPF) && !(isr & (ISR_TC | ISR_TCR));
            if(read && (isr & ISR_RXNE)) {
                rx[done + moved++] = (uint8_t)i2c->RXDR;
            } else if(!read && (isr & ISR_TXIS)) {
                i2c->TXDR = tx[done + moved++];
            }
            if(expired || aborted) break;
        }
        bool ok =
            moved == chunk && wait_flag(i2c, chunk_end == TarnHalI2cEndStop ? ISR_STOPF : (ISR_TC | ISR_TCR), timer);
        // The next transaction starts clean.
        i2c->ICR = ICR_STOPCF;
        if(!ok) return false;
        done += chunk;
    } while(done < size);
    return true;
}

} // namespace

TarnHalI2cBus tarn_hal_i2c_bus_1 = {reinterpret_cast<TarnHalI2cPeripheral*>(u5::kI2c1), nullptr, bus_1_event};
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

extern "C" bool tarn_hal_i2c_tx(
    TarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout) {
    tarn_check(timeout != 0);
    return tarn_hal_i2c_tx_ext(handle, address, false, data, size, TarnHalI2cBeginStart, TarnHalI2cEndStop, timeout);
}

extern "C" bool tarn_hal_i2c_trx(TarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
    uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    if(!tarn_hal_i2c_tx(handle, address, tx_data, tx_size, timeout)) return false;
    return tarn_hal_i2c_rx_ext(
        handle, address, false, rx_data, rx_size, TarnHalI2cBeginStart, TarnHalI2cEndStop, timeout);
}

extern "C" bool tarn_hal_i2c_read_reg_8(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data, uint32_t timeout) {
    tarn_check(handle != nullptr);
    return tarn_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout);
}

extern "C" bool tarn_hal_i2c_read_mem(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len, uint32_t timeout) {
    tarn_check(handle != nullptr);
    return tarn_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

extern "C" bool tarn_hal_i2c_write_reg_8(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data, uint32_t timeout) {
    tarn_check(handle != nullptr);
    uint8_t bytes[2] = {reg_addr, data};
    return tarn_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}

extern "C" bool tarn_hal_i2c_write_reg_16(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data, uint32_t timeout) {
    tarn_check(handle != nullptr);
    uint8_t bytes[3] = {reg_addr, (uint8_t)(data >> 8), (uint8_t)data};
    return tarn_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}
