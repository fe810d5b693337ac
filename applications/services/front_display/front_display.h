/**
 * @file front_display.h
 * The front display service ("FrontDisplaySrv", record "front_display"): takes whole
 * 72 x 16 RGB888 frames from the GUI and keeps the LED matrix running. Frames that
 * arrive during a transfer are merged: only the latest goes out when it ends.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

#define FRONT_DISPLAY_WIDTH 72U
#define FRONT_DISPLAY_HEIGHT 16U
/** Bytes of a frame: blue, green, red per pixel, rows from the top. */
#define FRONT_DISPLAY_FRAME_BYTES (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3U)

typedef struct FrontDisplaySrv FrontDisplaySrv;

/** Thread entry. */
int32_t front_display_srv(void* p);

/** Hand a whole frame over; on return the service has copied it. */
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer);

/** The brightness in force: the setting, or the light sensor's when the setting is 255. */
uint32_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level);
/** Light level 0..10 (above: 10) to brightness 25..100. */
uint8_t front_display_light_sensor_level_to_brightness(uint8_t light_level);

/** Change the setting (255: follow the light sensor) and store it in "/data/config.json". */
void front_display_set_brightness(FrontDisplaySrv* instance, uint8_t brightness);
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* instance);

#ifdef __cplusplus
}
#endif
