/**
 * Canvas: an image whose pixels are a caller-supplied draw buffer that can be drawn into.
 */
#ifndef LV_CANVAS_H
#define LV_CANVAS_H

#include "lv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_image_t img;
    lv_draw_buf_t* draw_buf;  /* the pixels shown */
    lv_draw_buf_t static_buf; /* used by lv_canvas_set_buffer */
} lv_canvas_t;

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
/** Use caller-owned pixels of w x h in colour format cf (stride computed). */
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
/** Use a draw buffer; the canvas does not own it (destroy it after the canvas is deleted). */
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
const void* lv_canvas_get_buf(lv_obj_t* obj);
lv_image_dsc_t* lv_canvas_get_image(lv_obj_t* obj);
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y);
/** Fill the whole buffer with a colour (opa below LV_OPA_MAX blends with what is there). */
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
/** Make layer draw into the canvas buffer (canvas pixel coordinates, origin top-left). */
void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer);
/** Render what was queued on the layer into the buffer and invalidate the canvas. */
void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer);

#ifdef __cplusplus
}
#endif

#endif
