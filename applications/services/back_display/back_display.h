/**
 * @file back_display.h
 * The back display service ("BackDisplaySrv", record "back_display"): takes whole
 * 160 x 80 L8 frames, converts them to the controller's 4-bit format and writes the
 * newest at the controller's next frame-sync pulse, so the picture never tears.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

/** Thread entry: starts the service and runs its loop. */
int32_t back_display_srv(void* arg);

size_t back_display_get_width(void);
size_t back_display_get_height(void);

/** Convert a whole L8 frame (width x height bytes) for the next frame-sync; the caller
 * may reuse its buffer on return. */
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);

/** Brightness 0..100 (above: 100) to contrast 1..118. */
uint8_t back_display_brightness_to_contrast(uint8_t brightness);
/** Light-sensor level 0..10 (above: 10) to contrast 7..118. */
uint8_t back_display_sensor_level_to_contrast(uint8_t level);

/** The brightness setting (255: follow the light sensor). */
uint8_t back_display_get_brightness(BackDisplaySrv* instance);
/** Change the setting, apply it and store it in "/data/config.json". */
void back_display_set_brightness(BackDisplaySrv* instance, uint8_t brightness);
/** Take (true) or give back (false) one hold on the panel's sleep. */
void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep);

#ifdef __cplusplus
}
#endif
