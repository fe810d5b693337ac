/**
 * @file menu.h
 * Menu: a vertical list of items (icon, label, sub-label, arrow). Up and Down move the focus,
 * which scrolls the focused item into view; Ok calls the focused item's callback with its index.
 * Under the GUI lock.
 */
#pragma once

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MenuItemCallback)(uint32_t index, void* context);

typedef struct {
    Widget base;
    lv_group_t* group; /**< focus order of the items */
} Menu;

typedef struct {
    lv_obj_t base;
    lv_obj_t* icon;
    lv_obj_t* label;
    lv_obj_t* sub_label;
    lv_obj_t* arrow;
    uint32_t index;
    MenuItemCallback callback;
    void* context;
} MenuItem;

extern const lv_obj_class_t menu_lvgl_class;
extern const lv_obj_class_t menu_item_lvgl_class;
extern const lv_obj_class_t menu_icon_lvgl_class;
extern const lv_obj_class_t menu_sublabel_lvgl_class;
extern const lv_obj_class_t menu_arrow_lvgl_class;

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* instance);
Widget* menu_get_base(Menu* instance);

/** Appends an item; `sub_label` and `icon_source` (an image the library can show) may be null.
 *  The first item gets the focus. */
void menu_add_item(Menu* instance, const char* label, const char* sub_label, const void* icon_source, uint32_t index,
    MenuItemCallback callback, void* context);

/** Removes every item. */
void menu_reset(Menu* instance);

/** The `index` of the focused item; 0 when the menu is empty. */
uint32_t menu_get_selected_item_index(Menu* instance);

/** Focuses the item added with `index`; false (nothing changes) when there is none. */
bool menu_set_selected_item_index(Menu* instance, uint32_t index);

#ifdef __cplusplus
}
#endif
