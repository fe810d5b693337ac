/**
 * @file submenu.h
 * Submenu: a vertical list of text items with a cursor. Up and Down move the focus; Ok calls
 * the focused item's callback with its index. Under the GUI lock.
 */
#pragma once

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

typedef struct {
    Widget base;
    lv_group_t* group;
} Submenu;

typedef struct {
    lv_obj_t base;
    lv_obj_t* cursor;
    lv_obj_t* label;
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
} SubmenuItem;

extern const lv_obj_class_t submenu_lvgl_class;
extern const lv_obj_class_t submenu_item_lvgl_class;
extern const lv_obj_class_t submenu_cursor_lvgl_class;

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* instance);
Widget* submenu_get_base(Submenu* instance);

/** Appends an item; the first item gets the focus. */
void submenu_add_item(
    Submenu* instance, const char* label, uint32_t index, SubmenuItemCallback callback, void* context);

/** Removes every item. */
void submenu_reset(Submenu* instance);

/** The `index` of the focused item; 0 when the submenu is empty. */
uint32_t submenu_get_selected_item_index(Submenu* instance);

/** Focuses the item added with `index`; false (nothing changes) when there is none. */
bool submenu_set_selected_item_index(Submenu* instance, uint32_t index);

#ifdef __cplusplus
}
#endif
