/**
 * @file gui_display_api.h
 * What the GUI calls on the records it opens: the two display services' frame operations and
 * the power service's handle. The services' own headers declare the same functions; these
 * declarations keep the GUI free of the services' other headers.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"
#define RECORD_FRONT_DISPLAY "front_display"
#define RECORD_BACK_DISPLAY "back_display"

typedef struct Power Power;
typedef struct FrontDisplaySrv FrontDisplaySrv;
typedef struct BackDisplaySrv BackDisplaySrv;

/** Takes a whole 72 x 16 RGB888 frame (3456 bytes, blue, green, red); done with it on return. */
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer);

/** Takes a whole L8 frame of width x height bytes; done with it on return. */
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);

/** The back panel's size in pixels (160 x 80). */
size_t back_display_get_width(void);
size_t back_display_get_height(void);

#ifdef __cplusplus
}
#endif
