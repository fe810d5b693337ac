/**
 * @file var_item_list.h
 * Variable item list: a vertical list of settings, each a label and a value editor (number,
 * time in minutes, choice or switch). Up and Down move the focus; Left and Right change the
 * focused value by its step within its range; Ok toggles a switch, or starts and ends editing
 * another value, during which Up and Down change it too; Back ends editing. Every change calls
 * the item's callback. Under the GUI lock.
 */
#pragma once

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

/** var_item_set_flags: the value cannot be changed with the keys (arrows shown disabled). */
#define VarItemFlagReadOnly (1U << 0)

typedef struct VarItem VarItem;
typedef struct VarItemEditor VarItemEditor;

typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

/** The choices of a selector: `count` owned strings in one owned array; `values` (owned, or
 *  null for a plain selector) holds the value of each choice of a key-value selector. */
typedef struct {
    char** text;
    uint32_t count;
    int32_t* values;
} VarItemSelectorChoices;

typedef struct {
    Widget base;
    lv_group_t* group;
    VarItemEditor* edited; /**< the editor being edited, or null */
} VarItemList;

struct VarItem {
    lv_obj_t base;
    lv_obj_t* cursor;
    lv_obj_t* label;
    VarItemEditor* editor;
};

struct VarItemEditor {
    lv_obj_t base;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value; /**< the number, the minutes, the choice's position, or 0/1 */
    uint32_t flags;
    char* suffix;                    /**< owned, or null */
    VarItemSelectorChoices* choices; /**< owned, selectors only */
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
};

extern const lv_obj_class_t var_item_list_lvgl_class;
extern const lv_obj_class_t var_item_lvgl_class;
extern const lv_obj_class_t var_item_editor_lvgl_class;
extern const lv_obj_class_t var_item_cursor_lvgl_class;
extern const lv_obj_class_t var_item_arrow_lvgl_class;

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* instance);
Widget* var_item_list_get_base(VarItemList* instance);

/** A number from `min` to `max` (min <= max) in steps of `step` (> 0), shown with `suffix`
 *  (may be null); starts at `min`. */
VarItem* var_item_list_add_spinbox(VarItemList* instance, const char* label, const char* suffix, int32_t min,
    int32_t max, int32_t step, VarItemChangeCallback callback, void* context);

/** A duration in minutes, shown as hours and minutes ("1h05m"); starts at `min_mn`. */
VarItem* var_item_list_add_timebox(VarItemList* instance, const char* label, int32_t min_mn, int32_t max_mn,
    int32_t step_mn, VarItemChangeCallback callback, void* context);

/** One of `choice_count` (>= 1) texts (copied); the value is the choice's position. */
VarItem* var_item_list_add_selector(VarItemList* instance, const char* label, const char* suffix,
    const char* const* choice_text, uint32_t choice_count, VarItemChangeCallback callback, void* context);

/** One of `choice_count` (>= 1) key-value pairs (copied): the key is shown, the value is what
 *  var_item_get_value returns. */
VarItem* var_item_list_add_selector_key_value(VarItemList* instance, const char* label, const char* suffix,
    const VarItemKeyValue* choice_key_val, uint32_t choice_count, VarItemChangeCallback callback, void* context);

/** Off (0) or on (1); starts off. */
VarItem* var_item_list_add_switch(
    VarItemList* instance, const char* label, VarItemChangeCallback callback, void* context);

/** Sets the value (for selectors the choice's position); it must lie within the item's range.
 *  The callback is not called. */
void var_item_set_value(VarItem* item, int32_t value);

/** Chooses the pair of a key-value selector whose value is `value`; false when none has it. */
bool var_item_set_value_key_value(VarItem* item, int32_t value);

/** The value; for a key-value selector the chosen pair's value. */
int32_t var_item_get_value(VarItem* item);

/** VarItemFlag* bits. */
void var_item_set_flags(VarItem* item, uint32_t flags);

#ifdef __cplusplus
}
#endif
