#include "back_display_i.h"

#include <toolbox/json_config.h>
#include <ssd1320.h>
#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn/core/record.h>
#include <tarn/core/thread.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <math.h>
#include <stdlib.h>

#define CONFIG_PATH "/data/config.json"
#define CONFIG_KEY_BRIGHTNESS "brightness"

namespace {

uint8_t current_contrast(const BackDisplaySrv* instance) {
    if(instance->brightness_override == BACK_DISPLAY_BRIGHTNESS_SENSOR) return instance->sensor_contrast;
    return back_display_brightness_to_contrast((uint8_t)instance->brightness_override);
}

void back_display_update_brightness(BackDisplaySrv* instance) {
    ssd1320_set_contrast(current_contrast(instance));
}

/* Interrupt context: the controller started a frame. */
void back_display_tearing_callback(void* context) {
    BackDisplaySrv* instance = static_cast<BackDisplaySrv*>(context);
    tarn_event_loop_set_custom_event(instance->event_loop, BackDisplayEventTearing);
}

void back_display_event_callback(uint32_t events, void* context) {
    tarn_check(context != nullptr);
    BackDisplaySrv* instance = static_cast<BackDisplaySrv*>(context);

    if(events & BackDisplayEventDraw) {
        tarn_check(tarn_mutex_acquire(instance->buffers_mutex, TarnWaitForever) == TarnStatusOk);
        uint8_t* newest = instance->draw_buffer;
        instance->draw_buffer = instance->send_buffer;
        instance->send_buffer = newest;
        instance->dirty = true;
        tarn_check(tarn_mutex_release(instance->buffers_mutex) == TarnStatusOk);
    }
    // Only this thread swaps, so the send buffer is stable without the mutex.
    if((events & BackDisplayEventTearing) && instance->dirty) {
        ssd1320_draw(instance->send_buffer);
        instance->dirty = false;
    }

    tarn_check(tarn_mutex_acquire(instance->property_mutex, TarnWaitForever) == TarnStatusOk);
    if(events & BackDisplayEventLightLevelUpdate) back_display_update_brightness(instance);
    if(events & BackDisplayEventUpdateSleep) ssd1320_sleep_mode(instance->sleep_holders != 0);
    if(events & BackDisplayEventSaveConfig) {
        json_config_write_single_int(CONFIG_PATH, CONFIG_KEY_BRIGHTNESS, instance->brightness_override);
    }
    tarn_check(tarn_mutex_release(instance->property_mutex) == TarnStatusOk);
}

} // namespace

extern "C" void buffer_l8_to_l4(uint8_t* dst_l4, const uint8_t* src_l8) {
    for(size_t i = 0; i < BACK_DISPLAY_L4_BYTES; i++) {
        dst_l4[i] = (uint8_t)((src_l8[2 * i + 1] & 0xF0) | (src_l8[2 * i] >> 4));
    }
}

extern "C" size_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

extern "C" size_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

extern "C" uint8_t back_display_brightness_to_contrast(uint8_t brightness) {
    uint32_t b = brightness > 100 ? 100 : brightness;
    return (uint8_t)(b * 117 / 100 + 1);
}

extern "C" uint8_t back_display_sensor_level_to_contrast(uint8_t level) {
    float l = (float)(level > 10 ? 10 : level);
    uint32_t value = (uint32_t)(powf(1.3242648f, (l / 10.0f) * 10.0f) * 7.1433773f);
    uint8_t contrast = (uint8_t)value;
    if(contrast == 0) contrast = 1;
    if(contrast > 118) contrast = 118;
    return contrast;
}

extern "C" void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    tarn_check(instance != nullptr && data != nullptr);
    tarn_check(tarn_mutex_acquire(instance->buffers_mutex, TarnWaitForever) == TarnStatusOk);
    buffer_l8_to_l4(instance->draw_buffer, data);
    tarn_check(tarn_mutex_release(instance->buffers_mutex) == TarnStatusOk);
    tarn_event_loop_set_custom_event(instance->event_loop, BackDisplayEventDraw);
}

extern "C" uint8_t back_display_get_brightness(BackDisplaySrv* instance) {
    tarn_check(instance != nullptr);
    tarn_check(tarn_mutex_acquire(instance->property_mutex, TarnWaitForever) == TarnStatusOk);
    uint8_t brightness = (uint8_t)instance->brightness_override;
    tarn_check(tarn_mutex_release(instance->property_mutex) == TarnStatusOk);
    return brightness;
}

extern "C" void back_display_set_brightness(BackDisplaySrv* instance, uint8_t brightness) {
    tarn_check(instance != nullptr);
    tarn_check(tarn_mutex_acquire(instance->property_mutex, TarnWaitForever) == TarnStatusOk);
    instance->brightness_override = brightness;
    tarn_check(tarn_mutex_release(instance->property_mutex) == TarnStatusOk);
    tarn_event_loop_set_custom_event(
        instance->event_loop, BackDisplayEventLightLevelUpdate | BackDisplayEventSaveConfig);
}

extern "C" void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep) {
    tarn_check(instance != nullptr);
    tarn_check(tarn_mutex_acquire(instance->property_mutex, TarnWaitForever) == TarnStatusOk);
    if(sleep) {
        instance->sleep_holders++;
    } else {
        // Giving back a hold nobody took is a caller's fault.
        tarn_check(instance->sleep_holders > 0);
        instance->sleep_holders--;
    }
    tarn_check(tarn_mutex_release(instance->property_mutex) == TarnStatusOk);
    tarn_event_loop_set_custom_event(instance->event_loop, BackDisplayEventUpdateSleep);
}

extern "C" BackDisplaySrv* back_display_alloc(void) {
    BackDisplaySrv* instance = static_cast<BackDisplaySrv*>(calloc(1, sizeof(BackDisplaySrv)));
    tarn_check(instance != nullptr);
    instance->event_loop = tarn_event_loop_alloc();
    instance->buffers_mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
    instance->send_buffer = instance->data[0];
    instance->draw_buffer = instance->data[1];
    instance->dirty = false;
    instance->property_mutex = tarn_mutex_alloc(TarnMutexTypeNormal);

    int brightness = BACK_DISPLAY_BRIGHTNESS_SENSOR;
    const int default_brightness = BACK_DISPLAY_BRIGHTNESS_SENSOR;
    json_config_read_single_int(CONFIG_PATH, CONFIG_KEY_BRIGHTNESS, &brightness, &default_brightness);
    instance->brightness_override = brightness;
    instance->sensor_contrast = back_display_sensor_level_to_contrast(0);

    tarn_event_loop_set_custom_event_callback(instance->event_loop, back_display_event_callback, instance);

    ssd1320_init();
    back_display_update_brightness(instance);

    tarn_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    tarn_hal_gpio_add_int_callback(&gpio_back_display_fr, back_display_tearing_callback, instance);

    // The write must start soon after the frame-sync pulse.
    tarn_thread_set_current_priority(TarnThreadPriorityHigh);

    tarn_record_create(RECORD_BACK_DISPLAY, instance);
    return instance;
}

extern "C" int32_t back_display_srv(void* arg) {
    (void)arg;
    BackDisplaySrv* instance = back_display_alloc();
    tarn_event_loop_run(instance->event_loop);
    return 0;
}
