/**
 * Displays and their refresh: a display owns its screens and layers, a draw buffer, a flush
 * callback and a refresh timer. A refresh renders the invalidated areas and flushes them.
 */
#ifndef LV_DISPLAY_H
#define LV_DISPLAY_H

#include "../core/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /* Render into a buffer smaller than the screen, part by part. */
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    /* The buffer is the screen's size and each pixel sits at its own place; only invalidated
     * areas are rendered, so the buffer always holds the whole current picture. */
    LV_DISPLAY_RENDER_MODE_DIRECT,
    /* Redraw the whole screen on every refresh. */
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);
typedef void (*lv_display_flush_wait_cb_t)(lv_display_t* disp);

/** Create a display; the first one becomes the default. Creates its active screen and its
 *  bottom, top and system layers, and a refresh timer of LV_DEF_REFR_PERIOD ms. */
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
lv_display_t* lv_display_get_next(lv_display_t* disp);
void lv_display_set_resolution(lv_display_t* disp, int32_t hor_res, int32_t ver_res);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
void lv_display_set_dpi(lv_display_t* disp, int32_t dpi);
int32_t lv_display_get_dpi(const lv_display_t* disp);
/** Pixels to render into: buf_size bytes; buf2 optional (PARTIAL/FULL only alternate buffers). */
void lv_display_set_buffers(
    lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size, lv_display_render_mode_t render_mode);
void lv_display_set_draw_buffers(lv_display_t* disp, lv_draw_buf_t* buf1, lv_draw_buf_t* buf2);
void lv_display_set_render_mode(lv_display_t* disp, lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_flush_wait_cb(lv_display_t* disp, lv_display_flush_wait_cb_t wait_cb);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
/** Tell the library the flush callback is done with the pixels (from the callback or later). */
void lv_display_flush_ready(lv_display_t* disp);
/** True in the flush callback of the last area of a refresh. */
bool lv_display_flush_is_last(lv_display_t* disp);
lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
void lv_display_set_driver_data(lv_display_t* disp, void* driver_data);
void* lv_display_get_driver_data(lv_display_t* disp);
void lv_display_set_antialiasing(lv_display_t* disp, bool en);
bool lv_display_get_antialiasing(lv_display_t* disp);
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
void lv_screen_load(lv_obj_t* scr);
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);
/** Attach a theme; objects created afterwards get its styles. While the display has no other
 *  content, its active screen is restyled with the new theme at once. */
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
void lv_display_delete_refr_timer(lv_display_t* disp);
void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);
void lv_display_enable_invalidation(lv_display_t* disp, bool en);
bool lv_display_is_invalidation_enabled(lv_display_t* disp);
uint32_t lv_display_get_invalidated_area_count(lv_display_t* disp);

/** Mark an area of the display for redrawing (NULL: the whole screen). */
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p);
/** Refresh now (NULL: every display): update layouts, render the invalidated areas, flush. */
void lv_refr_now(lv_display_t* disp);
/** The refresh timer's callback. */
void lv_display_refr_timer(lv_timer_t* timer);
/** The display being refreshed; drawing outside a refresh sets it first. */
void lv_refr_set_disp_refreshing(lv_display_t* disp);
lv_display_t* lv_refr_get_disp_refreshing(void);

#ifdef __cplusplus
}
#endif

#endif
