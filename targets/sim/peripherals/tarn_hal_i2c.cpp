/*
 * The I2C bus on the simulated board. The bus and handle events follow the chip's
 * pattern (a lock per bus, the peripheral clocked only while a handle holds it); a
 * transaction goes byte by byte to the device model at the address, and costs the
 * bus time of 400 kHz (9 clocks per byte, address included). With the chip drivers
 * selected (corvid_sim::chip_drivers().i2c) every call goes to the chip's I2C driver
 * over the I2C1 register model, in front of the same devices; the facade's handle
 * stands for the chip driver's.
 */
#include "sim_peripherals.h"

#include <tarn_hal/tarn_hal_i2c.h>

#include <chip_drivers.h>
#include <sim_kernel.h>
#include <sim_register_models.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>
#include <tarn/core/mutex.h>

namespace corvid_sim {

SimI2c& i2c() {
    static SimI2c instance;
    return instance;
}

void SimI2c::attach(uint8_t address, I2cDevice* device) {
    for(auto& entry : devices_) {
        if(entry.first == address) {
            entry.second = device;
            return;
        }
    }
    devices_.emplace_back(address, device);
}

I2cDevice* SimI2c::device(uint8_t address) const {
    for(const auto& entry : devices_) {
        if(entry.first == address) return entry.second;
    }
    return nullptr;
}

void SimI2c::reset() {
    stats_ = I2cStats{};
}

} // namespace corvid_sim

namespace {

constexpr uint64_t kByteNs = 9ULL * 2500ULL; // 9 clocks at 400 kHz

TarnMutex* bus_1_mutex = nullptr;
bool bus_1_clocked = false;

void bus_1_event(TarnHalI2cBus* bus, TarnHalI2cBusEvent event) {
    switch(event) {
    case TarnHalI2cBusEventInit:
        bus_1_mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case TarnHalI2cBusEventDeinit:
        tarn_mutex_free(bus_1_mutex);
        bus_1_mutex = nullptr;
        break;
    case TarnHalI2cBusEventLock:
        tarn_check(tarn_mutex_acquire(bus_1_mutex, TarnWaitForever) == TarnStatusOk);
        break;
    case TarnHalI2cBusEventUnlock:
        tarn_check(tarn_mutex_release(bus_1_mutex) == TarnStatusOk);
        break;
    case TarnHalI2cBusEventActivate:
        tarn_check(!bus_1_clocked);
        bus_1_clocked = true;
        break;
    case TarnHalI2cBusEventDeactivate:
        tarn_check(bus_1_clocked);
        bus_1_clocked = false;
        break;
    }
}

void handle_1_event(TarnHalI2cBusHandle* handle, TarnHalI2cBusHandleEvent event) {
    (void)handle;
    (void)event;
}

/* One transaction: `begin` decides whether the device is addressed, `end` whether it
 * sees a stop. False on a NACK. */
bool transaction(TarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* rx, const uint8_t* tx,
    size_t size, TarnHalI2cBegin begin, TarnHalI2cEnd end) {
    tarn_check(handle != nullptr && handle->bus != nullptr);
    tarn_check(handle->bus->current_handle == handle);
    tarn_check(!ten_bit);
    corvid_sim::SimI2c& bus = corvid_sim::i2c();
    corvid_sim::I2cDevice* device = bus.device((uint8_t)address);
    bus.stats().transactions++;
    bool read = rx != nullptr;
    bool ok = true;
    if(begin != TarnHalI2cBeginResume) {
        corvid_sim::busy_wait_ns(kByteNs);
        sim::HostAllocScope host;
        ok = device != nullptr && device->i2c_start(read);
    }
    for(size_t i = 0; ok && i < size; i++) {
        corvid_sim::busy_wait_ns(kByteNs);
        sim::HostAllocScope host;
        if(read) {
            rx[i] = device->i2c_read();
        } else {
            ok = device->i2c_write(tx[i]);
        }
        bus.stats().bytes++;
    }
    if(!ok) bus.stats().nacks++;
    if(device != nullptr && (end == TarnHalI2cEndStop || !ok)) {
        sim::HostAllocScope host;
        device->i2c_stop();
    }
    return ok;
}

} // namespace

TarnHalI2cBus tarn_hal_i2c_bus_1 = {nullptr, nullptr, bus_1_event};
TarnHalI2cBusHandle tarn_hal_i2c_handle_1 = {&tarn_hal_i2c_bus_1, handle_1_event};

namespace {

bool chip() {
    return corvid_sim::chip_drivers().i2c;
}

/* The chip driver's handle for the facade's (any other pointer, null included, goes
 * through as it is, for the chip driver's checks). */
TarnHalI2cBusHandle* chip_handle(TarnHalI2cBusHandle* handle) {
    return handle == &tarn_hal_i2c_handle_1 ? &tarn_hal_chip_i2c_handle_1 : handle;
}

} // namespace

extern "C" void tarn_hal_i2c_init_early(void) {
    if(chip()) return tarn_hal_chip_i2c_init_early();
    bus_1_clocked = false;
    tarn_hal_i2c_bus_1.callback(&tarn_hal_i2c_bus_1, TarnHalI2cBusEventInit);
}

extern "C" void tarn_hal_i2c_deinit_early(void) {
    if(chip()) return tarn_hal_chip_i2c_deinit_early();
    tarn_hal_i2c_bus_1.callback(&tarn_hal_i2c_bus_1, TarnHalI2cBusEventDeinit);
}

extern "C" void tarn_hal_i2c_init(void) {
    if(chip()) return tarn_hal_chip_i2c_init();
    TARN_LOG_I("TarnHalI2c", "Init OK");
}

extern "C" void tarn_hal_i2c_acquire(TarnHalI2cBusHandle* handle) {
    if(chip()) return tarn_hal_chip_i2c_acquire(chip_handle(handle));
    tarn_check(handle != nullptr);
    TarnHalI2cBus* bus = handle->bus;
    bus->callback(bus, TarnHalI2cBusEventLock);
    tarn_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, TarnHalI2cBusEventActivate);
    handle->callback(handle, TarnHalI2cBusHandleEventActivate);
}

extern "C" void tarn_hal_i2c_release(TarnHalI2cBusHandle* handle) {
    if(chip()) return tarn_hal_chip_i2c_release(chip_handle(handle));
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
    if(chip()) return tarn_hal_chip_i2c_tx_ext(chip_handle(handle), address, ten_bit, data, size, begin, end, timeout);
    (void)timeout;
    return transaction(handle, address, ten_bit, nullptr, data, size, begin, end);
}

extern "C" bool tarn_hal_i2c_rx_ext(TarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
    size_t size, TarnHalI2cBegin begin, TarnHalI2cEnd end, uint32_t timeout) {
    if(chip()) return tarn_hal_chip_i2c_rx_ext(chip_handle(handle), address, ten_bit, data, size, begin, end, timeout);
    (void)timeout;
    tarn_check(data != nullptr || size == 0);
    static uint8_t none;
    return transaction(handle, address, ten_bit, data != nullptr ? data : &none, nullptr, size, begin, end);
}

extern "C" bool tarn_hal_i2c_tx(
    TarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout) {
    if(chip()) return tarn_hal_chip_i2c_tx(chip_handle(handle), address, data, size, timeout);
    tarn_check(timeout != 0);
    return tarn_hal_i2c_tx_ext(handle, address, false, data, size, TarnHalI2cBeginStart, TarnHalI2cEndStop, timeout);
}

extern "C" bool tarn_hal_i2c_trx(TarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
    uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    if(chip()) return tarn_hal_chip_i2c_trx(chip_handle(handle), address, tx_data, tx_size, rx_data, rx_size, timeout);
    if(!tarn_hal_i2c_tx(handle, address, tx_data, tx_size, timeout)) return false;
    return tarn_hal_i2c_rx_ext(
        handle, address, false, rx_data, rx_size, TarnHalI2cBeginStart, TarnHalI2cEndStop, timeout);
}

extern "C" bool tarn_hal_i2c_read_reg_8(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data, uint32_t timeout) {
    if(chip()) return tarn_hal_chip_i2c_read_reg_8(chip_handle(handle), i2c_addr, reg_addr, data, timeout);
    tarn_check(handle != nullptr);
    return tarn_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout);
}

extern "C" bool tarn_hal_i2c_read_mem(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len, uint32_t timeout) {
    if(chip()) return tarn_hal_chip_i2c_read_mem(chip_handle(handle), i2c_addr, mem_addr, data, len, timeout);
    tarn_check(handle != nullptr);
    return tarn_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

extern "C" bool tarn_hal_i2c_write_reg_8(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data, uint32_t timeout) {
    if(chip()) return tarn_hal_chip_i2c_write_reg_8(chip_handle(handle), i2c_addr, reg_addr, data, timeout);
    tarn_check(handle != nullptr);
    uint8_t bytes[2] = {reg_addr, data};
    return tarn_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}

extern "C" bool tarn_hal_i2c_write_reg_16(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data, uint32_t timeout) {
    if(chip()) return tarn_hal_chip_i2c_write_reg_16(chip_handle(handle), i2c_addr, reg_addr, data, timeout);
    tarn_check(handle != nullptr);
    uint8_t bytes[3] = {reg_addr, (uint8_t)(data >> 8), (uint8_t)data};
    return tarn_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout);
}
