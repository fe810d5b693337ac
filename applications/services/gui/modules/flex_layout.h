/**
 * @file flex_layout.h
 * FlexLayout: a widget that places its children in a row or a column. Items of a column stretch
 * across it, items of a row fill its height. Under the GUI lock.
 */
#pragma once

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A flex layout is a plain Widget of its own class. */
typedef Widget FlexLayout;

/** The library's row and column flex flows. */
typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

/** The library's LV_FLEX_ALIGN_* values. */
typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd,
    FlexLayoutAlignCenter,
    FlexLayoutAlignSpaceEvenly,
    FlexLayoutAlignSpaceAround,
    FlexLayoutAlignSpaceBetween,
} FlexLayoutAlign;

extern const lv_obj_class_t flex_layout_lvgl_class;

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
/** Deletes the layout and all its children. */
void flex_layout_free(FlexLayout* instance);
/** The layout as the parent of its items. */
Widget* flex_layout_get_base(FlexLayout* instance);

/** Gap in pixels between items and between tracks. */
void flex_layout_set_spacing(FlexLayout* instance, int32_t spacing);
void flex_layout_set_wrap(FlexLayout* instance, bool wrap);
void flex_layout_set_reverse(FlexLayout* instance, bool reverse);
void flex_layout_set_align(
    FlexLayout* instance, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track_cross);
/** Lets a child of the layout take a share (grow) of the free space of its track. */
void flex_layout_set_child_widget_grow(FlexLayout* instance, Widget* child, uint8_t grow);

#ifdef __cplusplus
}
#endif
