#include "bq25798.h"

#include <tarn/core/check.h>
#include <tarn/core/log.h>

#define TAG "bq25798"

static_assert(sizeof(Bq25798ChargerStatus) == 5, "status is registers 0x1B..0x1F");
static_assert(sizeof(Bq25798ChargerFault) == 2, "fault is registers 0x20..0x21");

namespace {

constexpr uint8_t kRegChargeVoltageLimit = 0x01;
constexpr uint8_t kRegChargeCurrentLimit = 0x03;
constexpr uint8_t kRegInputCurrentLimit = 0x06;
constexpr uint8_t kRegTerminationControl = 0x09;
constexpr uint8_t kRegChargerControl0 = 0x0F;
constexpr uint8_t kRegChargerControl1 = 0x10;
constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kRegChargerControl3 = 0x12;
constexpr uint8_t kRegChargerControl5 = 0x14;
constexpr uint8_t kRegNtcControl0 = 0x17;
constexpr uint8_t kRegNtcControl1 = 0x18;
constexpr uint8_t kRegChargerStatus0 = 0x1B;
constexpr uint8_t kRegFault0 = 0x20;
constexpr uint8_t kRegFlag0 = 0x22;
constexpr uint8_t kRegMask0 = 0x28;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbusAdc = 0x31;
constexpr uint8_t kRegVbatAdc = 0x3B;
constexpr uint8_t kRegPartInformation = 0x48;

constexpr uint8_t kRegRst = 1U << 6;
constexpr uint8_t kWdRst = 1U << 3;
constexpr uint8_t kWatchdogMask = 0x07;
constexpr uint8_t kEnChg = 1U << 5;
constexpr uint8_t kSdrvDly = 1U << 0;
constexpr uint8_t kSdrvCtrlShift = 1;
constexpr uint8_t kSdrvCtrlMask = 3U << kSdrvCtrlShift;
constexpr uint8_t kPfmFwdDis = 1U << 4;
constexpr uint8_t kEnExtIlim = 1U << 1;
constexpr uint8_t kEnIbat = 1U << 5;
constexpr uint8_t kSfetPresent = 1U << 7;
constexpr uint8_t kAdcContinuous = 0x80; // ADC_EN, continuous, 15-bit, no averaging
constexpr uint8_t kPartNumber = 3;

uint16_t big_endian(const uint8_t* bytes) {
    return (uint16_t)(bytes[0] << 8 | bytes[1]);
}

/* Read a register, change it and write it back; nothing is written when the read failed. */
bool modify_reg_8(TarnHalI2cBusHandle* handle, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    if(!bq25798_read_reg_8(handle, reg, &value)) return false;
    value = (uint8_t)((value & ~clear) | set);
    return bq25798_write_reg_8(handle, reg, value);
}

} // namespace

extern "C" bool bq25798_read_mem(TarnHalI2cBusHandle* handle, uint8_t mem_addr, uint8_t* data, uint8_t len) {
    tarn_assert(handle != nullptr);
    return tarn_hal_i2c_read_mem(handle, BQ25798_ADDRESS, mem_addr, data, len, BQ25798_TIMEOUT_MS);
}

extern "C" bool bq25798_read_reg_8(TarnHalI2cBusHandle* handle, uint8_t reg_addr, uint8_t* data) {
    tarn_assert(handle != nullptr);
    return tarn_hal_i2c_read_reg_8(handle, BQ25798_ADDRESS, reg_addr, data, BQ25798_TIMEOUT_MS);
}

extern "C" bool bq25798_write_reg_8(TarnHalI2cBusHandle* handle, uint8_t reg_addr, uint8_t data) {
    tarn_assert(handle != nullptr);
    return tarn_hal_i2c_write_reg_8(handle, BQ25798_ADDRESS, reg_addr, data, BQ25798_TIMEOUT_MS);
}

extern "C" bool bq25798_write_reg_16(TarnHalI2cBusHandle* handle, uint8_t reg_addr, uint16_t data) {
    tarn_assert(handle != nullptr);
    return tarn_hal_i2c_write_reg_16(handle, BQ25798_ADDRESS, reg_addr, data, BQ25798_TIMEOUT_MS);
}

extern "C" bool bq25798_init(TarnHalI2cBusHandle* handle) {
    uint8_t info = 0;
    bool ret = bq25798_read_reg_8(handle, kRegPartInformation, &info);
    unsigned pn = (info >> 3) & 0x7;
    unsigned rev = info & 0x7;
    TARN_LOG_I(TAG, "ret: %u pn: %u rev: %u", (unsigned)ret, pn, rev);
    return ret && pn == kPartNumber;
}

extern "C" bool bq25798_reset(TarnHalI2cBusHandle* handle) {
    return bq25798_write_reg_8(handle, kRegTerminationControl, kRegRst);
}

extern "C" bool bq25798_set_cfg(TarnHalI2cBusHandle* handle) {
    bool ok = true;
    // Watchdog reset and off: the system does not service it.
    ok = modify_reg_8(handle, kRegChargerControl1, kWatchdogMask, kWdRst) && ok;
    // Only a change of VBUS presence interrupts.
    ok = bq25798_write_reg_8(handle, kRegMask0, 0xFE) && ok;
    ok = bq25798_write_reg_8(handle, kRegMask0 + 1, 0xFF) && ok;
    ok = bq25798_write_reg_8(handle, kRegMask0 + 2, 0xFF) && ok;
    ok = bq25798_write_reg_8(handle, kRegMask0 + 3, 0xFF) && ok;
    ok = bq25798_write_reg_8(handle, kRegAdcControl, kAdcContinuous) && ok;
    // No high-voltage adapter detection, no 9 V or 12 V request, power switch idle.
    ok = bq25798_write_reg_8(handle, kRegChargerControl2, 0x00) && ok;
    ok = modify_reg_8(handle, kRegChargerControl3, 0, kPfmFwdDis) && ok;
    ok = modify_reg_8(handle, kRegChargerControl5, kEnExtIlim, kEnIbat | kSfetPresent) && ok;
    // JEITA_VSET 3, JEITA_ISETH 2, JEITA_ISETC 1.
    ok = bq25798_write_reg_8(handle, kRegNtcControl0, 0x72) && ok;
    // TS_COOL 0, TS_WARM 3, BHOT 1, BCOLD 0, TS_IGNORE 0.
    ok = bq25798_write_reg_8(handle, kRegNtcControl1, 0x34) && ok;
    ok = bq25798_set_input_current_limit(handle, 500) && ok;
    return ok;
}

extern "C" bool bq25798_adc_enable(TarnHalI2cBusHandle* handle, bool enabled) {
    return bq25798_write_reg_8(handle, kRegAdcControl, enabled ? kAdcContinuous : 0x00);
}

extern "C" bool bq25798_get_charger_status(TarnHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    tarn_assert(status != nullptr);
    return bq25798_read_mem(handle, kRegChargerStatus0, (uint8_t*)status, sizeof(*status));
}

extern "C" bool bq25798_get_charger_fault(TarnHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    tarn_assert(fault != nullptr);
    return bq25798_read_mem(handle, kRegFault0, (uint8_t*)fault, sizeof(*fault));
}

extern "C" bool bq25798_get_charger_irq_flags(TarnHalI2cBusHandle* handle, uint32_t* flags) {
    tarn_assert(flags != nullptr);
    uint8_t bytes[4] = {};
    bool ok = bq25798_read_mem(handle, kRegFlag0, bytes, sizeof(bytes));
    if(ok) *flags = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
    return ok;
}

extern "C" bool bq25798_get_adc_values(TarnHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    tarn_assert(values != nullptr);
    uint8_t currents[6];
    if(!bq25798_read_mem(handle, kRegIbusAdc, currents, sizeof(currents))) return false;
    values->usb_i = big_endian(&currents[0]);
    values->bat_i = (int16_t)big_endian(&currents[2]);
    values->usb_v = big_endian(&currents[4]);
    uint8_t voltages[8];
    if(!bq25798_read_mem(handle, kRegVbatAdc, voltages, sizeof(voltages))) return false;
    values->bat_v = big_endian(&voltages[0]);
    values->sys_v = big_endian(&voltages[2]);
    values->temp_bat_pct = (float)big_endian(&voltages[4]) * 0.0976563f;
    // The die temperature is two's complement: below 0 degrees it reads negative.
    values->temp_charger = (float)(int16_t)big_endian(&voltages[6]) * 0.5f;
    return true;
}

extern "C" bool bq25798_set_input_current_limit(TarnHalI2cBusHandle* handle, uint32_t value_ma) {
    tarn_assert(value_ma <= 3300);
    return bq25798_write_reg_16(handle, kRegInputCurrentLimit, (uint16_t)(value_ma / 10));
}

extern "C" bool bq25798_set_charge_current_limit(TarnHalI2cBusHandle* handle, uint32_t value_ma) {
    tarn_assert(value_ma <= 5000);
    return bq25798_write_reg_16(handle, kRegChargeCurrentLimit, (uint16_t)((value_ma / 10) & 0x1FF));
}

extern "C" bool bq25798_set_charge_voltage_limit(TarnHalI2cBusHandle* handle, uint32_t value_mv) {
    tarn_assert(value_mv <= 4200);
    return bq25798_write_reg_16(handle, kRegChargeVoltageLimit, (uint16_t)((value_mv / 10) & 0x7FF));
}

extern "C" bool bq25798_charge_enable(TarnHalI2cBusHandle* handle, bool enabled) {
    return modify_reg_8(handle, kRegChargerControl0, kEnChg, enabled ? kEnChg : 0);
}

extern "C" bool bq25798_power_switch(TarnHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    tarn_assert((unsigned)mode <= Bq25798PowerReset);
    // SDRV_DLY: act now, without the chip's 10 s delay.
    return modify_reg_8(handle, kRegChargerControl2, kSdrvCtrlMask, (uint8_t)(kSdrvDly | mode << kSdrvCtrlShift));
}
