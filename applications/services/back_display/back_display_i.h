/**
 * @file back_display_i.h
 * The back display service's record and start-up, for the service and its tests.
 */
#pragma once

#include "back_display.h"

#include <tarn/core/event_loop.h>
#include <tarn/core/mutex.h>
#include <tarn/core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BACK_DISPLAY_WIDTH 160U
#define BACK_DISPLAY_HEIGHT 80U
#define BACK_DISPLAY_L4_BYTES (BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT / 2U)
#define BACK_DISPLAY_BRIGHTNESS_SENSOR 255

typedef enum {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventLightLevelUpdate = 4,
    BackDisplayEventSaveConfig = 8,
    BackDisplayEventUpdateSleep = 16,
} BackDisplayEvent;

struct BackDisplaySrv {
    TarnEventLoop* event_loop;
    uint8_t data[2][BACK_DISPLAY_L4_BYTES];
    TarnMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    bool dirty;
    TarnPubSub* light_sensor_events;
    TarnMutex* property_mutex;
    uint8_t sensor_contrast;
    int brightness_override;
    size_t sleep_holders;
};

/** Allocates and starts the service on the calling thread (controller, frame-sync, record). */
BackDisplaySrv* back_display_alloc(void);

/** dst[i] = (src[2i + 1] & 0xF0) | (src[2i] >> 4) over the whole frame. */
void buffer_l8_to_l4(uint8_t* dst_l4, const uint8_t* src_l8);

#ifdef __cplusplus
}
#endif
