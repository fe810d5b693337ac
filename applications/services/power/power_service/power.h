/**
 * @file power.h
 * The power service ("PowerSrv", record "power"): runs the BQ25798 charger, watches
 * the battery and USB input, estimates the charge, keeps the battery state (normal,
 * low, critical) with hysteresis, publishes power events and hosts the USB-PD sink.
 * Every call below is a message to the service's thread; the caller waits for it.
 */
#pragma once

#include "power_usb_pd.h"

#include <bq25798.h>
#include <tarn/core/pubsub.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

typedef struct {
    uint8_t type; /**< PowerEventType */
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;               /**< percent */
    int32_t current_battery;      /**< mA, positive while charging */
    uint32_t current_usb;         /**< mA */
    float voltage_battery;        /**< mV, filtered */
    float voltage_usb;            /**< mV */
    float temperature_charger;    /**< degrees Celsius */
    float temperature_battery;    /**< percent of the thermistor bias */
    uint32_t charge_ilim_usb;     /**< mA */
    uint32_t charge_ilim_battery; /**< mA */
    struct __attribute__((packed)) {
        Bq25798ChargerStatus status;
        Bq25798ChargerFault fault;
    } debug;
} PowerInfo;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;
    uint32_t voltage_set;          /**< mV */
    uint32_t current_max;          /**< mA */
    uint32_t passive_mode_current; /**< mA */
    PowerUsbPdCapabilityRecord cap[POWER_USB_PD_CAPABILITIES_MAX];
} PowerPdInfo;

/** Thread entry. */
int32_t power_srv_app(void* p);

bool power_is_battery_ready(Power* power);
/** From the USB-PD sink: the contract (or passive supply) now in force. */
void power_on_usb_pd_update(Power* power, uint32_t voltage, uint32_t current);

/** Ship mode. */
bool power_off(Power* power);
void power_reboot(Power* power, PowerRebootMode mode);
bool power_is_usb_connected(Power* power);
void power_charge_enable(Power* power, bool enable);
void power_set_charge_current(Power* power, uint32_t current_ma);
void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* pd_info);
/** Ask the source for `voltage_mv` (once the battery is ready and USB-PD runs). */
void power_set_pd_mode(Power* power, uint32_t voltage_mv);
/** PowerEvent messages. */
TarnPubSub* power_get_pubsub(Power* power);

#ifdef __cplusplus
}
#endif
