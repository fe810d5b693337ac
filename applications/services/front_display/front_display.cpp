#include "front_display_i.h"

#include "front_display_driver.h"
#include "front_display_scan.h"

#include <toolbox/json_config.h>
#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn/core/log.h>
#include <tarn/core/record.h>
#include <tarn_hal/tarn_hal_display.h>

#include <stdlib.h>
#include <string.h>

#define TAG "FrontDisplaySrv"
#define CONFIG_PATH "/data/config.json"
#define CONFIG_KEY_BRIGHTNESS "brightness"

namespace {

constexpr uint32_t kPowerSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;

void post_from_isr(FrontDisplaySrv* instance, FrontDisplayMessageType type) {
    FrontDisplayMessage msg = {};
    msg.type = type;
    tarn_check(tarn_message_queue_put(instance->message_queue, &msg, 0) == TarnStatusOk);
}

/* Interrupt context: the supply line moved. */
void front_display_power_irq_callback(void* context) {
    FrontDisplaySrv* instance = static_cast<FrontDisplaySrv*>(context);
    post_from_isr(instance, tarn_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff);
}

/* Interrupt context: a frame transfer ended. */
void front_display_update_done_callback(void* context) {
    post_from_isr(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

uint8_t current_brightness(const FrontDisplaySrv* instance) {
    return (uint8_t)front_display_get_brightness(
        (uint32_t)instance->brightness_override, (uint8_t)instance->sensor_level);
}

void front_display_power_pin_init(FrontDisplaySrv* instance) {
    tarn_hal_display_power_pin_init();
    tarn_hal_display_power_enable();
    tarn_hal_display_power_pin_attach_callback(front_display_power_irq_callback, instance);
    tarn_delay_ms(kPowerSettleMs);
}

void front_display_power_reset(void) {
    tarn_hal_display_power_pin_interrupt_disable();
    tarn_hal_display_power_disable();
    tarn_delay_ms(kPowerSettleMs);
    tarn_hal_display_power_enable();
    tarn_delay_ms(kPowerSettleMs);
    tarn_hal_display_power_pin_interrupt_enable();
}

void front_display_start(FrontDisplaySrv* instance) {
    front_display_scan_init();
    front_display_driver_init(current_brightness(instance));
    front_display_driver_set_update_callback(front_display_update_done_callback, instance);
    front_display_scan_start();
    front_display_driver_start();
    tarn_delay_ms(kStartSettleMs);
}

void front_display_stop(void) {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

void front_display_send(FrontDisplaySrv* instance) {
    instance->need_update = false;
    instance->send_in_progress = true;
    front_display_driver_send_frame(instance->last_frame);
}

void front_display_message_queue_callback(TarnEventLoopObject* object, void* context) {
    tarn_check(object != nullptr && context != nullptr);
    FrontDisplaySrv* instance = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage msg;
    if(tarn_message_queue_get(instance->message_queue, &msg, 0) != TarnStatusOk) {
        tarn_crash("FrontDisplaySrv: Failed to get message from queue");
    }

    switch(msg.type) {
    case FrontDisplayMessageTypeDraw:
        tarn_check(msg.frame_buffer != nullptr);
        memcpy(instance->last_frame, msg.frame_buffer, sizeof(instance->last_frame));
        if(instance->enabled && !instance->send_in_progress) {
            front_display_send(instance);
        } else {
            instance->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeDrawEnd:
        instance->send_in_progress = false;
        break;
    case FrontDisplayMessageTypeBrightness:
        instance->brightness_override = msg.brightness;
        json_config_write_single_int(CONFIG_PATH, CONFIG_KEY_BRIGHTNESS, instance->brightness_override);
        front_display_driver_set_brightness(current_brightness(instance));
        instance->need_update = true;
        break;
    case FrontDisplayMessageTypeLightSensor:
        instance->sensor_level = msg.brightness;
        front_display_driver_set_brightness(current_brightness(instance));
        instance->need_update = true;
        break;
    case FrontDisplayMessageTypeOn:
        if(!instance->enabled) {
            front_display_power_reset();
            front_display_start(instance);
            instance->enabled = true;
            instance->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeOff:
        if(instance->enabled) front_display_stop();
        instance->enabled = false;
        instance->send_in_progress = false;
        break;
    default:
        break;
    }

    if(msg.api_lock != nullptr) api_lock_unlock(msg.api_lock);

    if(instance->enabled && !instance->send_in_progress && instance->need_update) front_display_send(instance);
}

} // namespace

extern "C" uint8_t front_display_light_sensor_level_to_brightness(uint8_t light_level) {
    uint32_t l = light_level > 10 ? 10 : light_level;
    uint32_t brightness = 25 + 75 * l * l / 100;
    if(brightness < 25) brightness = 25;
    if(brightness > 100) brightness = 100;
    return (uint8_t)brightness;
}

extern "C" uint32_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level) {
    if(brightness_override != FRONT_DISPLAY_BRIGHTNESS_SENSOR) return brightness_override;
    return front_display_light_sensor_level_to_brightness(sensor_level);
}

extern "C" FrontDisplaySrv* front_display_alloc(void) {
    FrontDisplaySrv* instance = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));

    int brightness = FRONT_DISPLAY_BRIGHTNESS_SENSOR;
    const int default_brightness = FRONT_DISPLAY_BRIGHTNESS_SENSOR;
    json_config_read_single_int(CONFIG_PATH, CONFIG_KEY_BRIGHTNESS, &brightness, &default_brightness);
    instance->brightness_override = brightness;

    instance->sensor_level = 0;
    instance->event_loop = tarn_event_loop_alloc();
    instance->message_queue = tarn_message_queue_alloc(FRONT_DISPLAY_QUEUE_SIZE, sizeof(FrontDisplayMessage));
    tarn_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue, TarnEventLoopEventIn,
        front_display_message_queue_callback, instance);

    instance->power = static_cast<Power*>(tarn_record_open(RECORD_POWER));

    front_display_power_pin_init(instance);

    if(power_is_battery_ready(instance->power)) {
        front_display_start(instance);
        instance->enabled = true;
    }

    tarn_record_create(RECORD_FRONT_DISPLAY, instance);
    return instance;
}

extern "C" int32_t front_display_srv(void* p) {
    (void)p;
    FrontDisplaySrv* instance = front_display_alloc();
    TARN_LOG_I(TAG, "Front Display Service started");
    tarn_event_loop_run(instance->event_loop);
    return 0;
}

extern "C" void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    tarn_check(instance != nullptr && frame_buffer != nullptr);
    FrontDisplayMessage msg = {};
    msg.api_lock = api_lock_alloc_locked();
    msg.type = FrontDisplayMessageTypeDraw;
    msg.frame_buffer = frame_buffer;
    tarn_check(tarn_message_queue_put(instance->message_queue, &msg, TarnWaitForever) == TarnStatusOk);
    api_lock_wait_unlock_and_free(msg.api_lock);
}

extern "C" void front_display_set_brightness(FrontDisplaySrv* instance, uint8_t brightness) {
    tarn_check(instance != nullptr);
    FrontDisplayMessage msg = {};
    msg.api_lock = api_lock_alloc_locked();
    msg.type = FrontDisplayMessageTypeBrightness;
    msg.brightness = brightness;
    tarn_check(tarn_message_queue_put(instance->message_queue, &msg, TarnWaitForever) == TarnStatusOk);
    api_lock_wait_unlock_and_free(msg.api_lock);
}

extern "C" uint8_t front_display_get_brightness_setting(FrontDisplaySrv* instance) {
    tarn_check(instance != nullptr);
    return (uint8_t)instance->brightness_override;
}
