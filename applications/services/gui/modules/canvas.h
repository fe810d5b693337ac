/**
 * @file canvas.h
 * Canvas: an RGB888 pixel buffer shown as a widget, drawn into between canvas_draw_begin and
 * canvas_draw_end. Under the GUI lock.
 */
#pragma once

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
    lv_obj_t* canvas;        /**< the inner library canvas */
    lv_draw_buf_t* draw_buf; /**< the pixels, owned */
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;   /**< valid between begin and end */
    size_t draw_nested; /**< depth of canvas_draw_begin calls */
} Canvas;

extern const lv_obj_class_t canvas_lvgl_class;

/** A width x height canvas (both non-zero) under `parent`, sized to its pixels. */
Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height);
void canvas_free(Canvas* instance);
Widget* canvas_get_base(Canvas* instance);

/** Drawing brackets; they nest and only the outermost end renders. */
void canvas_draw_begin(Canvas* instance);
void canvas_draw_end(Canvas* instance);

/** Zeroes (blacks out) the pixels; works outside the brackets too. */
void canvas_clear(Canvas* instance);
/** Fills every pixel with the fill colour and opacity now; works outside the brackets too. */
void canvas_fill(Canvas* instance);

void canvas_set_fill_color(Canvas* instance, Color color);
void canvas_set_line_color(Canvas* instance, Color color);
void canvas_set_line_width(Canvas* instance, int32_t width);
void canvas_set_fill_opacity(Canvas* instance, uint8_t opacity);
void canvas_set_line_opacity(Canvas* instance, uint8_t opacity);

/** Rectangle with corners (x, y) and (x + width - 1, y + height - 1): a border of the line
 *  width in the line colour, filled with the fill colour when `fill`. Between the brackets. */
void canvas_draw_rect(Canvas* instance, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);

/** Text in the theme's normal font and the fill colour. The library adds the offsets to the area
 *  corner, so the first glyph cell starts at (2x, 2y). Between the brackets. */
void canvas_draw_text(Canvas* instance, int32_t x, int32_t y, const char* text);

/** One pixel in `color` at the line opacity. Between the brackets. */
void canvas_draw_pixel(Canvas* instance, int32_t x, int32_t y, Color color);

/** A line of the line width and colour from (x1, y1) to (x2, y2), both ends included. Between
 *  the brackets. */
void canvas_draw_line(Canvas* instance, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

#ifdef __cplusplus
}
#endif
