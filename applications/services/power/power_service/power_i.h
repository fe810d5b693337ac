/**
 * @file power_i.h
 * The power service's record, messages and steps, for the service and its tests.
 */
#pragma once

#include "power.h"

#include <tarn/core/api_lock.h>
#include <tarn/core/event_loop.h>
#include <tarn/core/message_queue.h>
#include <tarn/core/semaphore.h>
#include <tarn/core/thread.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_MESSAGE_QUEUE_SIZE 4U
#define POWER_TICK_MS 1000U

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

typedef struct {
    uint32_t type; /**< PowerMessageType */
    TarnApiLock lock;
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
    };
} PowerMessage;

struct Power {
    TarnEventLoop* event_loop;
    TarnMessageQueue* message_queue;
    TarnSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    TarnPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    TarnThreadId thread;
};

Power* power_alloc(void);
/** Charger start-up, record "power", then the loop (never returns). */
void power_run(Power* power);
/** The 1 s update: charger readings, battery, USB-PD start. */
void power_update_info(Power* power);
void power_process_battery_state(Power* power, uint32_t voltage_mv, bool charging);

#ifdef __cplusplus
}
#endif
