/**
 * @file front_display_i.h
 * The front display service's record and messages, for the service and its tests.
 */
#pragma once

#include "front_display.h"

#include <power.h>
#include <tarn/core/api_lock.h>
#include <tarn/core/event_loop.h>
#include <tarn/core/message_queue.h>
#include <tarn/core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_QUEUE_SIZE 8U
#define FRONT_DISPLAY_BRIGHTNESS_SENSOR 255

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    TarnApiLock api_lock;
    uint32_t type; /**< FrontDisplayMessageType */
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    uint32_t sensor_level;
    int brightness_override;
    Power* power;
    TarnEventLoop* event_loop;
    TarnMessageQueue* message_queue;
    TarnPubSub* light_sensor_pubsub;
    bool enabled;
    bool send_in_progress;
    bool need_update;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_BYTES];
};

/** Start-up on the calling thread, up to the record "front_display". */
FrontDisplaySrv* front_display_alloc(void);

#ifdef __cplusplus
}
#endif
