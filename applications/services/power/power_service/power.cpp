#include "power_i.h"

#include "power_battery.h"

#include <toolbox/dsp.h>
#include <tarn/core/check.h>
#include <tarn/core/event_flag.h>
#include <tarn/core/kernel.h>
#include <tarn/core/log.h>
#include <tarn/core/record.h>
#include <tarn/core/thread.h>
#include <tarn_hal/tarn_hal.h>
#include <tarn_hal/tarn_hal_i2c.h>

#include <stdlib.h>
#include <string.h>

#define TAG "Power"

static_assert(sizeof(PowerInfo) == 44, "GetInfo copies 44 bytes");
static_assert(sizeof(PowerPdInfo) == 128, "PdGetInfo copies 128 bytes");

namespace {

constexpr uint32_t kInputCurrentLimitMa = 500;
constexpr uint32_t kChargeCurrentLimitMa = 1500;
constexpr uint32_t kChargeVoltageLimitMv = 4200;
constexpr float kVoltageFilterAlpha = 0.9f;
constexpr float kVoltageFilterFloorMv = 2500.0f;
constexpr uint32_t kBatteryCriticalMv = 3100;
constexpr uint32_t kBatteryLowMv = 3300;
constexpr uint32_t kBatteryNormalMv = 3500;
constexpr uint32_t kPdHigherVoltageMv = 9000;

TarnHalI2cBusHandle* const charger_bus = &tarn_hal_i2c_handle_1;

void power_publish(Power* power, PowerEventType type) {
    PowerEvent event = {(uint8_t)type};
    tarn_pubsub_publish(power->event_pubsub, &event);
}

/* Interrupt context: the charger pulled its line. */
void power_gpio_isr(void* context) {
    tarn_assert(context != nullptr);
    Power* power = static_cast<Power*>(context);
    tarn_semaphore_release(power->gpio_semaphore);
}

void power_print_interrupt_flags(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* text;
    } names[] = {
        {Bq25798ChargerFlagVbusPresent, "\tVbus present"},
        {Bq25798ChargerFlagAc1Present, "\tAC1 present"},
        {Bq25798ChargerFlagAc2Present, "\tAC2 present"},
        {Bq25798ChargerFlagPowerGood, "\tPower good"},
        {Bq25798ChargerFlagPoorSource, "\tPoor source"},
        {Bq25798ChargerFlagWatchdog, "\tWatchdog"},
        {Bq25798ChargerFlagVindpmVotg, "\tVindpm Votg"},
        {Bq25798ChargerFlagIindpmIotg, "\tIindpm Iotg"},
        {Bq25798ChargerFlagBc12Done, "\tBC1.2 done"},
        {Bq25798ChargerFlagVbatPresent, "\tVbat present"},
        {Bq25798ChargerFlagThermalRegulation, "\tThermal regulation"},
        {Bq25798ChargerFlagVbusStatus, "\tVbus status"},
        {Bq25798ChargerFlagIcoStatus, "\tICO status"},
        {Bq25798ChargerFlagChargeStatus, "\tCharge status"},
        {Bq25798ChargerFlagTopOffTimer, "\tTop off timer"},
        {Bq25798ChargerFlagPreChargeTimer, "\tPre charge timer"},
        {Bq25798ChargerFlagTrickleChargeTimer, "\tTrickle charge timer"},
        {Bq25798ChargerFlagFastChargeTimer, "\tFast charge timer"},
        {Bq25798ChargerFlagVsysMinRegulation, "\tVsys min regulation"},
        {Bq25798ChargerFlagAdcDone, "\tADC done"},
        {Bq25798ChargerFlagDpDmDone, "\tDP DM done"},
        {Bq25798ChargerFlagThermalShutdown, "\tThermal shutdown"},
        {Bq25798ChargerFlagThermalWarm, "\tThermal warm"},
        {Bq25798ChargerFlagThermalCool, "\tThermal cool"},
        {Bq25798ChargerFlagThermalCold, "\tThermal cold"},
        {Bq25798ChargerFlagVbatOtgLow, "\tVbat OTG low"},
    };
    TARN_LOG_D(TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
    for(const auto& name : names) {
        if(flags & name.bit) TARN_LOG_D(TAG, "%s", name.text);
    }
}

void power_on_interrupt(TarnEventLoopObject* object, void* context) {
    tarn_assert(context != nullptr);
    Power* power = static_cast<Power*>(context);
    tarn_assert(object == power->gpio_semaphore);
    tarn_check(tarn_semaphore_acquire(power->gpio_semaphore, 0) == TarnStatusOk);
    if(!power->state.charger_alive) return;

    tarn_hal_i2c_acquire(charger_bus);
    uint32_t flags = 0;
    Bq25798ChargerStatus status = {};
    if(!bq25798_get_charger_irq_flags(charger_bus, &flags) || !bq25798_get_charger_status(charger_bus, &status)) {
        tarn_hal_i2c_release(charger_bus);
        TARN_LOG_W(TAG, "Charger interrupt: read failed");
        return;
    }
    power_print_interrupt_flags(flags);
    if(flags & Bq25798ChargerFlagVbusPresent) {
        if(status.vbus_present) bq25798_set_input_current_limit(charger_bus, power->input_current_limit);
        bool connected = status.vbus_present;
        if(connected != power->state.usb_connected) {
            power->state.usb_connected = connected;
            power_publish(power, PowerEventUsbConnectionStateUpdate);
        }
    }
    bq25798_adc_enable(charger_bus, true);
    tarn_hal_i2c_release(charger_bus);
}

const char* power_battery_state_name(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    }
    return "Unknown";
}

void power_battery_state_transition(Power* power, PowerBatteryState next) {
    PowerBatteryState current = power->battery_state;
    if(current == next) return;
    TARN_LOG_D(
        TAG, "Battery state transition: %s -> %s", power_battery_state_name(current), power_battery_state_name(next));
    static const PowerEventType stop[] = {
        PowerEventBatteryNormalStop, PowerEventBatteryLowStop, PowerEventBatteryCriticalStop};
    static const PowerEventType start[] = {
        PowerEventBatteryNormalStart, PowerEventBatteryLowStart, PowerEventBatteryCriticalStart};
    power_publish(power, stop[current]);
    power->battery_state = next;
    power_publish(power, start[next]);
}

bool power_charger_is_charging(const Bq25798ChargerStatus* status) {
    switch(status->chg_stat) {
    case Bq25798ChargerStatusChargeStatTrickle:
    case Bq25798ChargerStatusChargeStatPre:
    case Bq25798ChargerStatusChargeStatFast:
    case Bq25798ChargerStatusChargeStatTaper:
    case Bq25798ChargerStatusChargeStatTopOff:
        return true;
    default:
        return false;
    }
}

bool power_charger_is_charged(const Bq25798ChargerStatus* status) {
    return status->chg_stat == Bq25798ChargerStatusChargeStatTermination;
}

bool power_charger_wants_pd(const Bq25798ChargerStatus* status) {
    switch(status->chg_stat) {
    case Bq25798ChargerStatusChargeStatFast:
    case Bq25798ChargerStatusChargeStatTaper:
    case Bq25798ChargerStatusChargeStatTopOff:
    case Bq25798ChargerStatusChargeStatTermination:
        return true;
    default:
        return false;
    }
}

void power_tick_callback(void* context) {
    power_update_info(static_cast<Power*>(context));
}

void power_dump_pd_capabilities(const PowerUsbPdCapability* caps) {
    TARN_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", (unsigned)caps->cap_number,
        (double)caps->passive_mode_current / 1000.0);
    for(size_t i = 0; i < caps->cap_number; i++) {
        const PowerUsbPdCapabilityRecord& cap = caps->cap[i];
        if(cap.is_fixed) {
            TARN_LOG_I(TAG, "[%u] fixed %.3fV %.3fA", (unsigned)cap.pdo_id, (double)cap.voltage_max / 1000.0,
                (double)cap.current_max / 1000.0);
        } else {
            TARN_LOG_I(TAG, "[%u] PPS %.3f-%.3fV %.3fA", (unsigned)cap.pdo_id, (double)cap.voltage_min / 1000.0,
                (double)cap.voltage_max / 1000.0, (double)cap.current_max / 1000.0);
        }
    }
}

void power_handle_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    TARN_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", (double)voltage / 1000.0, (double)current / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    power_dump_pd_capabilities(&caps);

    PowerPdInfo* info = &power->pd_info;
    info->voltage_set = voltage;
    info->current_max = current;
    info->cc_line = caps.cc_line;
    info->cap_id = caps.cap_id_current;
    info->passive_mode_current = caps.passive_mode_current;
    info->cap_number = (uint8_t)caps.cap_number;
    memcpy(info->cap, caps.cap, sizeof(info->cap));

    if(voltage == 5000 && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, kPdHigherVoltageMv, 0);
    }

    power->input_current_limit = current;
    if(!power->state.charger_alive) return;
    tarn_hal_i2c_acquire(charger_bus);
    if(!bq25798_set_input_current_limit(charger_bus, current)) {
        TARN_LOG_W(TAG, "Input current limit not written");
    }
    tarn_hal_i2c_release(charger_bus);
}

void power_handle_shutdown(Power* power, bool full_shutdown) {
    if(!power->state.charger_alive) {
        TARN_LOG_E(TAG, "No charger to switch the power off");
        return;
    }
    tarn_hal_i2c_acquire(charger_bus);
    bool ok = bq25798_power_switch(charger_bus, full_shutdown ? Bq25798PowerShutdown : Bq25798PowerOff);
    tarn_hal_i2c_release(charger_bus);
    if(!ok) TARN_LOG_E(TAG, "Power switch not written");
}

void power_handle_reboot(PowerRebootMode mode) {
    switch(mode) {
    case PowerRebootHardware:
        tarn_hal_i2c_acquire(charger_bus);
        bq25798_power_switch(charger_bus, Bq25798PowerReset);
        tarn_hal_i2c_release(charger_bus);
        tarn_delay_ms(100);
        tarn_crash("Should never happen");
        break;
    case PowerRebootNormal:
        tarn_hal_power_reset_917(false);
        tarn_hal_cortex_system_reset();
        break;
    case PowerRebootNormalU5:
        tarn_hal_cortex_system_reset();
        break;
    case PowerRebootNormal917:
        tarn_hal_power_reset_917(false);
        break;
    case PowerRebootDfuU5:
        tarn_hal_deinit_early();
        tarn_hal_cortex_jump(TarnHalCortexJumpDFU);
        break;
    case PowerRebootDfu917:
        tarn_hal_power_reset_917(true);
        break;
    default:
        tarn_crash("Invalid reboot mode");
    }
}

void power_message_callback(TarnEventLoopObject* object, void* context) {
    tarn_assert(context != nullptr);
    Power* power = static_cast<Power*>(context);
    tarn_assert(object == power->message_queue);
    PowerMessage msg;
    tarn_check(tarn_message_queue_get(power->message_queue, &msg, 0) == TarnStatusOk);

    switch(msg.type) {
    case PowerMessageTypeOff:
        power_handle_shutdown(power, false);
        break;
    case PowerMessageTypeReboot:
        power_handle_reboot(msg.reboot_mode);
        break;
    case PowerMessageTypeGetInfo:
        tarn_assert(msg.power_info != nullptr);
        memcpy(msg.power_info, &power->info, sizeof(PowerInfo));
        break;
    case PowerMessageTypeIsUsbConnected:
        *msg.param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        *msg.param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable:
        power->charger_enabled = *msg.param_bool;
        if(power->state.charger_alive) {
            tarn_hal_i2c_acquire(charger_bus);
            if(!bq25798_charge_enable(charger_bus, power->charger_enabled))
                TARN_LOG_W(TAG, "Charge enable not written");
            tarn_hal_i2c_release(charger_bus);
        }
        break;
    case PowerMessageTypeSetChargeCurrent:
        power->charger_current_limit = (uint32_t)*msg.param_int;
        if(power->state.charger_alive) {
            tarn_hal_i2c_acquire(charger_bus);
            if(!bq25798_set_charge_current_limit(charger_bus, power->charger_current_limit)) {
                TARN_LOG_W(TAG, "Charge current limit not written");
            }
            tarn_hal_i2c_release(charger_bus);
        }
        break;
    case PowerMessageTypePdGetInfo:
        tarn_assert(msg.pd_info != nullptr);
        memcpy(msg.pd_info, &power->pd_info, sizeof(PowerPdInfo));
        break;
    case PowerMessageTypePdRequest:
        if(power->state.battery_ready && power->state.pd_initialized) {
            power_usb_pd_request_power(power->usb_pd, (uint32_t)*msg.param_int, 0);
        }
        break;
    case PowerMessageTypeUsbPdUpdate:
        power_handle_pd_update(power, msg.pd_mode.voltage, msg.pd_mode.current);
        break;
    default:
        tarn_crash("Fatal Error");
    }
    if(msg.lock != nullptr) api_lock_unlock(msg.lock);
}

/* Post a message and wait until the service has handled it. */
void power_call(Power* power, PowerMessage* msg) {
    tarn_check(power != nullptr);
    msg->lock = api_lock_alloc_locked();
    tarn_check(tarn_message_queue_put(power->message_queue, msg, TarnWaitForever) == TarnStatusOk);
    api_lock_wait_unlock_and_free(msg->lock);
}

} // namespace

extern "C" void power_process_battery_state(Power* power, uint32_t voltage_mv, bool charging) {
    tarn_assert(power != nullptr);
    PowerBatteryState next = power->battery_state;
    if(charging) {
        next = PowerBatteryStateNormal;
    } else {
        switch(power->battery_state) {
        case PowerBatteryStateNormal:
            if(voltage_mv < kBatteryCriticalMv) {
                next = PowerBatteryStateCritical;
            } else if(voltage_mv < kBatteryLowMv) {
                next = PowerBatteryStateLow;
            }
            break;
        case PowerBatteryStateLow:
            if(voltage_mv > kBatteryNormalMv) {
                next = PowerBatteryStateNormal;
            } else if(voltage_mv < kBatteryCriticalMv) {
                next = PowerBatteryStateCritical;
            }
            break;
        case PowerBatteryStateCritical:
            if(voltage_mv > kBatteryNormalMv) {
                next = PowerBatteryStateNormal;
            } else if(voltage_mv > kBatteryLowMv) {
                next = PowerBatteryStateLow;
            }
            break;
        }
    }
    power_battery_state_transition(power, next);
}

extern "C" void power_update_info(Power* power) {
    tarn_assert(power != nullptr);
    // Without a charger there is nothing to read: the battery state stays as it was.
    if(!power->state.charger_alive) return;

    Bq25798ChargerStatus status = {};
    Bq25798ChargerFault fault = {};
    Bq25798AdcValues adc = {};
    tarn_hal_i2c_acquire(charger_bus);
    bool ok = bq25798_get_charger_status(charger_bus, &status) && bq25798_get_charger_fault(charger_bus, &fault) &&
              bq25798_get_adc_values(charger_bus, &adc);
    tarn_hal_i2c_release(charger_bus);
    if(!ok) {
        // A charger that misses one reading is retried at the next tick.
        TARN_LOG_W(TAG, "Charger read failed, update skipped");
        return;
    }
    PowerInfo* info = &power->info;
    info->debug.status = status;
    info->debug.fault = fault;

    if(!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        TARN_LOG_I(TAG, "Battery is ready");
    } else if(power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        TARN_LOG_I(TAG, "Battery is not present");
    }

    power->state.usb_connected = status.vbus_present;

    if(info->voltage_battery < kVoltageFilterFloorMv) {
        info->voltage_battery = adc.bat_v;
    } else {
        info->voltage_battery = dsp_low_pass((float)adc.bat_v, info->voltage_battery, kVoltageFilterAlpha);
    }

    bool charging = power_charger_is_charging(&status);
    if(charging != info->is_charging) {
        info->is_charging = charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }

    uint8_t charge = power_get_battery_charge(adc.bat_v, adc.bat_i, charging);
    if(charge != info->charge) {
        info->charge = charge;
        power_publish(power, PowerEventChargeAmountUpdate);
    }

    info->is_full_charged = power_charger_is_charged(&status);
    info->current_battery = adc.bat_i;
    info->current_usb = adc.usb_i;
    info->voltage_usb = adc.usb_v;
    info->temperature_charger = adc.temp_charger;
    info->temperature_battery = adc.temp_bat_pct;

    uint32_t filtered_mv = (uint32_t)info->voltage_battery;
    info->charge = power_get_battery_charge(filtered_mv, adc.bat_i, charging);
    info->charge_ilim_usb = power->input_current_limit;
    info->charge_ilim_battery = power->charger_current_limit;
    info->charge_enabled = power->charger_enabled;

    if(power_charger_wants_pd(&status) && !power->state.pd_initialized) {
        TARN_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    power_process_battery_state(power, filtered_mv, charging);
}

extern "C" Power* power_alloc(void) {
    Power* power = static_cast<Power*>(calloc(1, sizeof(Power)));
    power->event_loop = tarn_event_loop_alloc();
    power->gpio_semaphore = tarn_semaphore_alloc(1, 0);
    power->message_queue = tarn_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));
    power->input_current_limit = kInputCurrentLimitMa;
    power->charger_current_limit = kChargeCurrentLimitMa;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    power->thread = tarn_thread_get_current_id();
    tarn_event_loop_subscribe_message_queue(
        power->event_loop, power->message_queue, TarnEventLoopEventIn, power_message_callback, power);
    TarnMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    tarn_event_loop_subscribe_message_queue(
        power->event_loop, pd_queue, TarnEventLoopEventIn, power_usb_pd_msg_handler, power->usb_pd);
    tarn_event_loop_tick_set(power->event_loop, POWER_TICK_MS, power_tick_callback, power);
    power->event_pubsub = tarn_pubsub_alloc();
    return power;
}

extern "C" void power_run(Power* power) {
    TARN_LOG_I(TAG, "Configuring interrupt source");
    tarn_event_loop_subscribe_semaphore(
        power->event_loop, power->gpio_semaphore, TarnEventLoopEventIn, power_on_interrupt, power);
    tarn_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    tarn_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_gpio_isr, power);

    TARN_LOG_I(TAG, "Initializing charger");
    tarn_hal_i2c_acquire(charger_bus);
    power->state.charger_alive = bq25798_init(charger_bus);
    if(power->state.charger_alive) {
        TARN_LOG_I(TAG, "Charger is ready");
        bq25798_reset(charger_bus);
        if(!bq25798_set_cfg(charger_bus)) TARN_LOG_W(TAG, "Charger configuration incomplete");
    } else {
        TARN_LOG_E(TAG, "Charger is absent");
    }

    Bq25798ChargerStatus status = {};
    if(power->state.charger_alive && !bq25798_get_charger_status(charger_bus, &status)) {
        status = Bq25798ChargerStatus{};
    }
    power->state.usb_connected = status.vbus_present;
    if(status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        TARN_LOG_I(TAG, "Battery is present");
    } else {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        TARN_LOG_I(TAG, "Battery is not present");
    }

    power->state.pd_initialized = false;
    power->info.voltage_battery = 0;

    if(power->state.charger_alive) {
        bq25798_set_charge_current_limit(charger_bus, power->charger_current_limit);
        bq25798_set_charge_voltage_limit(charger_bus, kChargeVoltageLimitMv);
    }
    tarn_hal_i2c_release(charger_bus);

    tarn_record_create(RECORD_POWER, power);
    TARN_LOG_I(TAG, "Running event loop");
    tarn_event_loop_run(power->event_loop);
}

extern "C" int32_t power_srv_app(void* p) {
    (void)p;
    power_run(power_alloc());
    return 0;
}

extern "C" bool power_is_battery_ready(Power* power) {
    bool ready = false;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeIsBatteryReady;
    msg.param_bool = &ready;
    power_call(power, &msg);
    return ready;
}

extern "C" void power_on_usb_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    tarn_check(power != nullptr);
    if(tarn_thread_get_current_id() == power->thread) {
        // The sink runs in this service's own loop: a post to our own queue could wait
        // for ever on a full queue, so the update is handled at once.
        power_handle_pd_update(power, voltage, current);
        return;
    }
    PowerMessage msg = {};
    msg.type = PowerMessageTypeUsbPdUpdate;
    msg.pd_mode.voltage = voltage;
    msg.pd_mode.current = current;
    tarn_check(tarn_message_queue_put(power->message_queue, &msg, TarnWaitForever) == TarnStatusOk);
}

extern "C" bool power_off(Power* power) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeOff;
    power_call(power, &msg);
    return true;
}

extern "C" void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeReboot;
    msg.reboot_mode = mode;
    power_call(power, &msg);
}

extern "C" bool power_is_usb_connected(Power* power) {
    bool connected = false;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeIsUsbConnected;
    msg.param_bool = &connected;
    power_call(power, &msg);
    return connected;
}

extern "C" void power_charge_enable(Power* power, bool enable) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeChargeEnable;
    msg.param_bool = &enable;
    power_call(power, &msg);
}

extern "C" void power_set_charge_current(Power* power, uint32_t current_ma) {
    int32_t value = (int32_t)current_ma;
    PowerMessage msg = {};
    msg.type = PowerMessageTypeSetChargeCurrent;
    msg.param_int = &value;
    power_call(power, &msg);
}

extern "C" void power_get_info(Power* power, PowerInfo* info) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypeGetInfo;
    msg.power_info = info;
    power_call(power, &msg);
}

extern "C" void power_get_pd_info(Power* power, PowerPdInfo* pd_info) {
    PowerMessage msg = {};
    msg.type = PowerMessageTypePdGetInfo;
    msg.pd_info = pd_info;
    power_call(power, &msg);
}

extern "C" void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    int32_t value = (int32_t)voltage_mv;
    PowerMessage msg = {};
    msg.type = PowerMessageTypePdRequest;
    msg.param_int = &value;
    power_call(power, &msg);
}

extern "C" TarnPubSub* power_get_pubsub(Power* power) {
    tarn_check(power != nullptr);
    return power->event_pubsub;
}
