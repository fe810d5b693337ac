/**
 * @file front_display_driver.h
 * The LED driver layer of the front matrix: three daisy-chained driver chips (16 RGB
 * channels and 24 scan lines each) fed through the octal-SPI link in dual-line mode
 * (SDI and latch enable) by DMA. Frames are encoded with a brightness-scaled gamma
 * table and sent on the scan's schedule (front_display_scan.h).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_STREAM_BYTES 13824U
#define FRONT_DISPLAY_GAMMA 0.35f

/** A command is LE high during the last N data clocks of a word. */
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

typedef void (*FrontDisplayCallback)(void* context);

typedef struct {
    uint8_t spi_buf[FRONT_DISPLAY_STREAM_BYTES];
    uint16_t gamma_lut[256];
    uint16_t index_lut[1152];
    uint32_t dma_channel;
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

/** Link up and chips configured; the gamma table for `initial_brightness`. */
void front_display_driver_init(uint8_t initial_brightness);
void front_display_driver_deinit(void);
/** Ten black frames with VSYNC, the eleventh in flight turns the scan output on. */
void front_display_driver_start(void);
/** Encode and send a frame (72 x 16, blue, green, red). */
void front_display_driver_send_frame(const uint8_t* frame_buf);
/** Rebuild the gamma table; the next encoded frame uses it. */
void front_display_driver_set_brightness(uint8_t brightness);
/** Called (interrupt context) at the end of each transfer once the start-up is over. */
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
/** Scan interrupt: VSYNC for the first ten transfers after a start. */
void front_display_driver_vsync_trig(void);
/** Scan interrupt: start the prepared transfer. */
void front_display_driver_send_buf_start(void);

/* Encoding steps, for the tests. */
void led_driver_encode_cmd_16(uint8_t* tx_buf, uint8_t cmd, uint16_t data);
void led_driver_encode_buffer(FrontDisplayDriver* driver, const uint8_t* frame_buf);
void front_display_gamma_lut_generate(uint16_t* table, uint8_t brightness, float gamma);
void front_display_index_lut_generate(uint16_t* table);
/** The driver's state (the static object led_driver). */
FrontDisplayDriver* front_display_driver_get(void);

#ifdef __cplusplus
}
#endif
