/**
 * @file widget.h
 * Widget: the base class of every GUI widget. A Widget is a graphics-library object (its first
 * member), so the library's tree, styles, layout and deletion apply to it; it adds an optional
 * key handler. All operations run under the GUI lock.
 */
#pragma once

#include <lvgl.h>
#include <stdbool.h>
#include <stdint.h>
#include <toolbox/color.h>

#include "input.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

/** A widget's own key handler: true when it consumed the event (its children then see nothing). */
typedef bool (*WidgetInputFeedCallback)(Widget* instance, const InputEvent* event);

struct Widget {
    lv_obj_t base;
    WidgetInputFeedCallback input_feed_callback;
};

/** Class "widget": scrollbar off, 100 % of the parent in both directions. */
extern const lv_obj_class_t widget_lvgl_class;

typedef enum {
    AlignDefault = 0,
    AlignTopLeft,
    AlignTopMid,
    AlignTopRight,
    AlignBottomLeft,
    AlignBottomMid,
    AlignBottomRight,
    AlignLeftMid,
    AlignRightMid,
    AlignCenter,
} Align;

typedef enum {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn,
    WidgetScrollBarModeActive,
    WidgetScrollBarModeAuto,
} WidgetScrollBarMode;

typedef enum {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive,
    WidgetBlendModeSubtractive,
    WidgetBlendModeMultiply,
    WidgetBlendModeDifference,
} WidgetBlendMode;

/** Delivers a key event to a widget subtree (see widget.cpp); true when consumed. */
bool widget_input(Widget* instance, const InputEvent* event);

/** The default key handling: Short Up/Down scroll a widget whose scrollbar mode is not off by an
 *  eighth of the display's height. */
bool widget_input_feed_default(Widget* instance, const InputEvent* event);

/** A plain widget under `parent`. */
Widget* widget_alloc(Widget* parent);
/** Deletes the widget and its children. */
void widget_free(Widget* instance);

void widget_set_input_feed_callback(Widget* instance, WidgetInputFeedCallback callback);

void widget_set_visible(Widget* instance, bool visible);
bool widget_is_visible(Widget* instance);
/** A widget that ignores layout keeps its own position inside a flex layout. */
void widget_set_ignore_layout(Widget* instance, bool ignore);
bool widget_does_ignore_layout(Widget* instance);

/** Sizes in pixels (the library's lv_pct() values are accepted too). */
void widget_set_width(Widget* instance, int32_t width);
int32_t widget_get_width(Widget* instance);
void widget_set_height(Widget* instance, int32_t height);
int32_t widget_get_height(Widget* instance);
void widget_set_size(Widget* instance, int32_t width, int32_t height);
void widget_set_size_content(Widget* instance);
void widget_set_width_content(Widget* instance);
void widget_set_height_content(Widget* instance);

/** Positions relative to the parent's content area (and the alignment). */
void widget_set_pos_x(Widget* instance, int32_t x);
void widget_set_pos_y(Widget* instance, int32_t y);
void widget_set_pos(Widget* instance, int32_t x, int32_t y);
void widget_set_align(Widget* instance, Align align);

void widget_move_to_foreground(Widget* instance);
void widget_move_to_background(Widget* instance);

void widget_set_scrollbar_mode(Widget* instance, WidgetScrollBarMode mode);
/** Background colour with an opacity from 0.0 (transparent) to 1.0 (opaque). */
void widget_set_background_color(Widget* instance, Color color, float opacity);
void widget_set_padding(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_blend_mode(Widget* instance, WidgetBlendMode mode);
WidgetBlendMode widget_get_blend_mode(Widget* instance);

/** Colour conversions between the toolbox's Color and the library's colour (same layout). */
static inline lv_color_t widget_color_to_lv(Color color) {
    lv_color_t c;
    c.blue = color.b;
    c.green = color.g;
    c.red = color.r;
    return c;
}

#ifdef __cplusplus
}
#endif
