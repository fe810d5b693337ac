/**
 * @file bq25798.h
 * The BQ25798 battery charger on the I2C bus: identification, reset, the device's
 * configuration, status, faults, interrupt flags, ADC readings, limits and the power
 * switch.
 *
 * Every function takes the bus handle (a null one stops the system) and expects the
 * caller to hold the bus (tarn_hal_i2c_acquire). Each returns whether the chip
 * answered; a read-modify-write never writes after a failed read.
 */
#pragma once

#include <tarn_hal/tarn_hal_i2c.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25798_ADDRESS 0xD6U
#define BQ25798_TIMEOUT_MS 50U

/** Registers 0x1B to 0x1F, bit 0 of the first byte first. */
typedef struct __attribute__((packed)) {
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t reserved_4 : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;

    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4; /**< Bq25798ChargerStatusVbusStat */
    uint8_t chg_stat : 3;  /**< Bq25798ChargerStatusChargeStat */

    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t reserved_19_21 : 3;
    uint8_t ico_stat : 2;

    uint8_t reserved_24 : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;

    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t reserved_37_39 : 3;
} Bq25798ChargerStatus;

typedef enum {
    Bq25798ChargerStatusVbusStatNone = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHvdcp = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatDirect = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

/** Registers 0x20 and 0x21. */
typedef struct __attribute__((packed)) {
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;

    uint8_t reserved_8_9 : 2;
    uint8_t therm_shut : 1;
    uint8_t reserved_11 : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

/** Interrupt flags of registers 0x22 (bits 0-7) to 0x25 (bits 24-31). */
typedef enum {
    Bq25798ChargerFlagVbusPresent = 0x1,
    Bq25798ChargerFlagAc1Present = 0x2,
    Bq25798ChargerFlagAc2Present = 0x4,
    Bq25798ChargerFlagPowerGood = 0x8,
    Bq25798ChargerFlagPoorSource = 0x10,
    Bq25798ChargerFlagWatchdog = 0x20,
    Bq25798ChargerFlagVindpmVotg = 0x40,
    Bq25798ChargerFlagIindpmIotg = 0x80,
    Bq25798ChargerFlagBc12Done = 0x100,
    Bq25798ChargerFlagVbatPresent = 0x200,
    Bq25798ChargerFlagThermalRegulation = 0x400,
    Bq25798ChargerFlagVbusStatus = 0x1000,
    Bq25798ChargerFlagIcoStatus = 0x4000,
    Bq25798ChargerFlagChargeStatus = 0x8000,
    Bq25798ChargerFlagTopOffTimer = 0x10000,
    Bq25798ChargerFlagPreChargeTimer = 0x20000,
    Bq25798ChargerFlagTrickleChargeTimer = 0x40000,
    Bq25798ChargerFlagFastChargeTimer = 0x80000,
    Bq25798ChargerFlagVsysMinRegulation = 0x100000,
    Bq25798ChargerFlagAdcDone = 0x200000,
    Bq25798ChargerFlagDpDmDone = 0x400000,
    Bq25798ChargerFlagThermalShutdown = 0x1000000,
    Bq25798ChargerFlagThermalWarm = 0x2000000,
    Bq25798ChargerFlagThermalCool = 0x4000000,
    Bq25798ChargerFlagThermalCold = 0x8000000,
    Bq25798ChargerFlagVbatOtgLow = 0x10000000,
} Bq25798ChargerFlag;

typedef struct {
    uint16_t bat_v;     /**< mV */
    int16_t bat_i;      /**< mA, positive while charging */
    uint16_t usb_v;     /**< mV */
    uint16_t usb_i;     /**< mA */
    uint16_t sys_v;     /**< mV */
    float temp_bat_pct; /**< thermistor voltage, percent of its bias */
    float temp_charger; /**< die temperature, degrees Celsius */
} Bq25798AdcValues;

/** SDRV_CTRL: what the ship FET does. */
typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,   /**< ship mode */
    Bq25798PowerReset = 3, /**< system power reset */
} Bq25798PowerSwitch;

bool bq25798_read_mem(TarnHalI2cBusHandle* handle, uint8_t mem_addr, uint8_t* data, uint8_t len);
bool bq25798_read_reg_8(TarnHalI2cBusHandle* handle, uint8_t reg_addr, uint8_t* data);
bool bq25798_write_reg_8(TarnHalI2cBusHandle* handle, uint8_t reg_addr, uint8_t data);
/** Most significant byte first. */
bool bq25798_write_reg_16(TarnHalI2cBusHandle* handle, uint8_t reg_addr, uint16_t data);

/** Reads the part information; true when it answered and is a BQ25798 (PN 3). */
bool bq25798_init(TarnHalI2cBusHandle* handle);
/** REG_RST: every register back to its default. */
bool bq25798_reset(TarnHalI2cBusHandle* handle);
/** The device's configuration (watchdog off, interrupts, ADC, control bits, NTC,
 * 500 mA input limit); true when every step went through. */
bool bq25798_set_cfg(TarnHalI2cBusHandle* handle);
bool bq25798_adc_enable(TarnHalI2cBusHandle* handle, bool enabled);
bool bq25798_get_charger_status(TarnHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(TarnHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
/** Reading clears the chip's flags. */
bool bq25798_get_charger_irq_flags(TarnHalI2cBusHandle* handle, uint32_t* flags);
/** Currents and voltages; then thermistor and die temperature. On a failed second read
 * the first group is filled and the second left as it was. */
bool bq25798_get_adc_values(TarnHalI2cBusHandle* handle, Bq25798AdcValues* values);
/** At most 3300 mA. */
bool bq25798_set_input_current_limit(TarnHalI2cBusHandle* handle, uint32_t value_ma);
/** At most 5000 mA. */
bool bq25798_set_charge_current_limit(TarnHalI2cBusHandle* handle, uint32_t value_ma);
/** At most 4200 mV. */
bool bq25798_set_charge_voltage_limit(TarnHalI2cBusHandle* handle, uint32_t value_mv);
bool bq25798_charge_enable(TarnHalI2cBusHandle* handle, bool enabled);
bool bq25798_power_switch(TarnHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

#ifdef __cplusplus
}
#endif
