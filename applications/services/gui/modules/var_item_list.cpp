// Variable item list: a column of label + value editor rows in a focus group.
#include "var_item_list.h"

#include "list_common.h"

#include <fonts/lv_fonts.h>
#include <string.h>
#include <tarn/tarn.h>

namespace {

// U+25B9, the cursor.
constexpr const char* kCursorText = "\xE2\x96\xB9";

// The list is the item's parent because add_item creates each item directly under the list object.
VarItemList* list_of(VarItem* item) {
    return reinterpret_cast<VarItemList*>(lv_obj_get_parent(&item->base));
}

// The item is the editor's parent because var_item_lvgl_constructor creates the editor under the
// item.
VarItem* item_of(VarItemEditor* editor) {
    return reinterpret_cast<VarItem*>(lv_obj_get_parent(&editor->base));
}

bool read_only(const VarItemEditor* editor) {
    return (editor->flags & VarItemFlagReadOnly) != 0;
}

// Rewrites the editor's text from its type, value and suffix and sets both arrows' disabled state;
// nothing else updates the display, so it must follow every change of value, flags or choices.
// Examples: a spinbox at -5 with suffix "dB" shows "-5dB"; a timebox at 65 shows 65 / 60 = 1 and
// 65 % 60 = 5, so "1h05m".
void editor_refresh(VarItemEditor* editor) {
    const char* suffix = editor->suffix != nullptr ? editor->suffix : "";
    switch(editor->type) {
    case VarItemTypeSpinbox:
        lv_label_set_text_fmt(editor->text, "%ld%s", static_cast<long>(editor->value), suffix);
        break;
    case VarItemTypeTimebox:
        lv_label_set_text_fmt(
            editor->text, "%ldh%02ldm", static_cast<long>(editor->value / 60), static_cast<long>(editor->value % 60));
        break;
    case VarItemTypeSelector:
        // A selector's value is a position in its choices, so the choices must be attached before
        // the first refresh.
        lv_label_set_text_fmt(editor->text, "%s%s", editor->choices->text[editor->value], suffix);
        break;
    case VarItemTypeSwitch:
        lv_label_set_text_static(editor->text, editor->value != 0 ? "ON" : "OFF");
        break;
    default:
        // Any other type goes to tarn_crash.
        tarn_crash(nullptr);
    }
    // An arrow is disabled where the value cannot go further that way.
    lv_obj_set_state(editor->arrow_left, LV_STATE_DISABLED, read_only(editor) || editor->value <= editor->min);
    // Example: range 0 to 10 at value 0 disables only the left arrow, at 10 only the right one;
    // read-only disables both.
    lv_obj_set_state(editor->arrow_right, LV_STATE_DISABLED, read_only(editor) || editor->value >= editor->max);
}

// Keeps at most one editor in LV_STATE_EDITED: the previous one loses the state before the new one
// gains it, and null just ends editing.
void editor_set_editing(VarItemList* list, VarItemEditor* editor) {
    if(list->edited != nullptr) lv_obj_remove_state(&list->edited->base, LV_STATE_EDITED);
    list->edited = editor;
    if(editor != nullptr) lv_obj_add_state(&editor->base, LV_STATE_EDITED);
}

// Moves the value by `steps` steps within the range; calls back when it changed.
bool editor_change(VarItemEditor* editor, int32_t steps) {
    if(read_only(editor)) return false;
    // Worked in 64 bits so the sum cannot overflow before clamping. Example: value 2147483000,
    // step 1000, one step up gives 2147484000, which is then clamped to max.
    int64_t value = static_cast<int64_t>(editor->value) + static_cast<int64_t>(steps) * editor->step;
    if(value < editor->min) value = editor->min;
    if(value > editor->max) value = editor->max;
    // Example: range 0 to 10, step 3, value 9: one step up gives 12, clamped to 10, a change; from
    // 10 again 13 clamps to 10, no change, so no redraw and no callback.
    if(value == editor->value) return false;
    editor->value = static_cast<int32_t>(value);
    editor_refresh(editor);
    // The callback gets the owning VarItem and runs after the text is redrawn.
    if(editor->callback != nullptr) editor->callback(item_of(editor), editor->context);
    return true;
}

void var_item_list_scroll_event_callback(lv_event_t* e) {
    list_scroll_begin_immediate(e);
}

bool var_item_list_input(Widget* widget, const InputEvent* event) {
    VarItemList* list = reinterpret_cast<VarItemList*>(widget);
    if(!list_key_event(event)) return false;
    VarItem* focused = reinterpret_cast<VarItem*>(lv_group_get_focused(list->group));
    // With no items, every key is left unhandled.
    if(focused == nullptr) return false;
    VarItemEditor* editor = focused->editor;
    switch(event->key) {
    case InputKeyUp:
    case InputKeyDown:
        // While a value is edited, Up and Down change that value (Up adds a step) and the focus
        // stays put; both are consumed even when the value is at its end.
        if(list->edited != nullptr) {
            editor_change(list->edited, event->key == InputKeyUp ? 1 : -1);
            return true;
        }
        return list_move_focus(list->group, event);
    case InputKeyLeft:
    case InputKeyRight:
        // Left and Right change the focused value whether or not it is being edited, and are
        // consumed even when it is read-only or at its end.
        editor_change(editor, event->key == InputKeyRight ? 1 : -1);
        return true;
    case InputKeyOk:
        if(event->type != InputTypeShort) return false;
        // A switch moves one step away from its current value: 1 goes down to 0, 0 goes up to 1.
        // It never enters editing.
        if(editor->type == VarItemTypeSwitch) {
            editor_change(editor, editor->value != 0 ? -1 : 1);
        } else if(list->edited != nullptr) {
            editor_set_editing(list, nullptr);
        } else if(!read_only(editor)) {
            editor_set_editing(list, editor);
        }
        return true;
    case InputKeyBack:
        // Back is consumed only when it ends editing; otherwise it is left for others.
        if(event->type != InputTypeShort || list->edited == nullptr) return false;
        editor_set_editing(list, nullptr);
        return true;
    default:
        return false;
    }
}

void var_item_list_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemList* list = reinterpret_cast<VarItemList*>(obj);
    list->group = list_init(obj, var_item_list_scroll_event_callback);
    list->base.input_feed_callback = var_item_list_input;
}

void var_item_list_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemList* list = reinterpret_cast<VarItemList*>(obj);
    lv_group_delete(list->group);
    list->group = nullptr;
    // Cleared with the group so the list keeps no pointer to an editor being deleted with it.
    list->edited = nullptr;
}

void var_item_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItem* item = reinterpret_cast<VarItem*>(obj);
    list_item_init(obj);
    // Children in row order: cursor, label, editor; the label grows to fill the row, which pushes
    // the editor to the far end.
    item->cursor = list_create_obj(&var_item_cursor_lvgl_class, obj);
    lv_label_set_text_static(item->cursor, kCursorText);
    item->label = lv_label_create(obj);
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    // The editor is a child of the item, which item_of relies on.
    item->editor = reinterpret_cast<VarItemEditor*>(list_create_obj(&var_item_editor_lvgl_class, obj));
}

void var_item_lvgl_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    VarItem* item = reinterpret_cast<VarItem*>(lv_event_get_current_target_obj(e));
    // Only the cursor is handed on.
    lv_obj_t* const parts[] = {item->cursor};
    list_item_mirror_focus(e, parts, COUNT_OF(parts));
}

void var_item_editor_lvlgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* editor = reinterpret_cast<VarItemEditor*>(obj);
    // Not scrollable; the flex row holds the left arrow, the text and the right arrow in that
    // order.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    editor->arrow_left = list_create_obj(&var_item_arrow_lvgl_class, obj);
    editor->text = lv_label_create(obj);
    editor->arrow_right = list_create_obj(&var_item_arrow_lvgl_class, obj);
    // The small triangles exist only in the tiny font; other fonts get plain angle brackets.
    const bool tiny = lv_theme_get_font_normal(obj) == &lv_font_tiny5_8;
    lv_label_set_text_static(editor->arrow_left, tiny ? "\xE2\x97\x83" : "<");
    lv_label_set_text_static(editor->arrow_right, tiny ? "\xE2\x96\xB9" : ">");
}

// Frees each owned text, the text array, the values array and the struct, then clears
// editor->choices. values is null for plain selectors, and free does nothing on null.
void choices_clear(VarItemEditor* editor) {
    VarItemSelectorChoices* choices = editor->choices;
    tarn_assert(choices->text);
    tarn_assert(choices->count >= 1);
    for(uint32_t i = 0; i < choices->count; i++) free(choices->text[i]);
    free(choices->text);
    free(choices->values);
    free(choices);
    editor->choices = nullptr;
}

void var_item_editor_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* editor = reinterpret_cast<VarItemEditor*>(obj);
    // free does nothing on null, so editors without a suffix need no check.
    free(editor->suffix);
    editor->suffix = nullptr;
    // Only selectors have choices to free.
    if(editor->choices != nullptr) choices_clear(editor);
}

// Shared by every add function: checks the range and step, creates the item under the list and
// fills its editor with the value at min. It leaves the text stale; each caller refreshes after
// attaching what its type needs, such as a selector's choices.
VarItem* add_item(VarItemList* list, const char* label, const char* suffix, VarItemType type, int32_t min, int32_t max,
    int32_t step, VarItemChangeCallback callback, void* context) {
    tarn_check(list && label);
    tarn_check(min <= max && step > 0);
    VarItem* item = reinterpret_cast<VarItem*>(list_create_obj(&var_item_lvgl_class, &list->base.base));
    lv_label_set_text(item->label, label);
    VarItemEditor* editor = item->editor;
    editor->type = type;
    editor->min = min;
    editor->max = max;
    editor->step = step;
    editor->value = min;
    // The suffix is copied; var_item_editor_lvgl_destructor frees the copy.
    editor->suffix = suffix != nullptr ? strdup(suffix) : nullptr;
    editor->callback = callback;
    editor->context = context;
    // Added to the group last; the first item added to an empty group becomes focused.
    lv_group_add_obj(list->group, &item->base);
    return item;
}

VarItemSelectorChoices* choices_alloc(uint32_t count) {
    // calloc fills with zeros, so every text entry and the values pointer start null until the
    // caller fills them.
    VarItemSelectorChoices* choices = static_cast<VarItemSelectorChoices*>(calloc(1, sizeof(VarItemSelectorChoices)));
    choices->text = static_cast<char**>(calloc(count, sizeof(char*)));
    choices->count = count;
    return choices;
}

} // namespace

extern "C" const lv_obj_class_t var_item_list_lvgl_class = {
    &widget_lvgl_class,
    var_item_list_lvgl_constructor,
    var_item_list_lvgl_destructor,
    nullptr,
    nullptr,
    "widget-var-item-list",
    LV_PCT(100),
    LV_PCT(100),
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(VarItemList),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t var_item_lvgl_class = {
    &lv_obj_class,
    var_item_lvgl_constructor,
    nullptr,
    var_item_lvgl_event,
    nullptr,
    "var-item",
    LV_PCT(100),
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(VarItem),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The editor is as wide and tall as its arrows and text.
extern "C" const lv_obj_class_t var_item_editor_lvgl_class = {
    &lv_obj_class,
    var_item_editor_lvlgl_constructor,
    var_item_editor_lvgl_destructor,
    nullptr,
    nullptr,
    "var-item-editor",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(VarItemEditor),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t var_item_cursor_lvgl_class = {
    &lv_label_class,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "var-item-cursor",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_label_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t var_item_arrow_lvgl_class = {
    &lv_label_class,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "var-item-arrow",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_label_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" VarItemList* var_item_list_alloc(Widget* parent) {
    tarn_check(parent);
    return reinterpret_cast<VarItemList*>(list_create_obj(&var_item_list_lvgl_class, &parent->base));
}

extern "C" void var_item_list_free(VarItemList* instance) {
    tarn_check(instance);
    // Deletion runs the destructors: the list deletes its group and each editor frees its suffix
    // and choices.
    lv_obj_delete(&instance->base.base);
}

extern "C" Widget* var_item_list_get_base(VarItemList* instance) {
    tarn_check(instance);
    return &instance->base;
}

extern "C" VarItem* var_item_list_add_spinbox(VarItemList* instance, const char* label, const char* suffix, int32_t min,
    int32_t max, int32_t step, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(instance, label, suffix, VarItemTypeSpinbox, min, max, step, callback, context);
    editor_refresh(item->editor);
    return item;
}

extern "C" VarItem* var_item_list_add_timebox(VarItemList* instance, const char* label, int32_t min_mn, int32_t max_mn,
    int32_t step_mn, VarItemChangeCallback callback, void* context) {
    // Timeboxes must not start below zero; add_item checks the rest of the range and the step.
    tarn_check(min_mn >= 0);
    VarItem* item = add_item(instance, label, nullptr, VarItemTypeTimebox, min_mn, max_mn, step_mn, callback, context);
    editor_refresh(item->editor);
    return item;
}

extern "C" VarItem* var_item_list_add_selector(VarItemList* instance, const char* label, const char* suffix,
    const char* const* choice_text, uint32_t choice_count, VarItemChangeCallback callback, void* context) {
    // Capping the count at INT32_MAX keeps count - 1 within int32_t. Example: 3 choices give the
    // range 0 to 2 with step 1.
    tarn_check(choice_text && choice_count >= 1 && choice_count <= INT32_MAX);
    VarItem* item = add_item(
        instance, label, suffix, VarItemTypeSelector, 0, static_cast<int32_t>(choice_count - 1), 1, callback, context);
    VarItemSelectorChoices* choices = choices_alloc(choice_count);
    for(uint32_t i = 0; i < choice_count; i++) {
        tarn_check(choice_text[i]);
        // Each text must be non-null and is copied, so the caller's array may go away after the
        // call.
        choices->text[i] = strdup(choice_text[i]);
    }
    // Attached before the refresh, which reads the text at the value's position.
    item->editor->choices = choices;
    editor_refresh(item->editor);
    return item;
}

extern "C" VarItem* var_item_list_add_selector_key_value(VarItemList* instance, const char* label, const char* suffix,
    const VarItemKeyValue* choice_key_val, uint32_t choice_count, VarItemChangeCallback callback, void* context) {
    tarn_check(choice_key_val && choice_count >= 1 && choice_count <= INT32_MAX);
    VarItem* item = add_item(
        instance, label, suffix, VarItemTypeSelector, 0, static_cast<int32_t>(choice_count - 1), 1, callback, context);
    VarItemSelectorChoices* choices = choices_alloc(choice_count);
    // values runs parallel to text: position i shows key i and reports value i.
    choices->values = static_cast<int32_t*>(calloc(choice_count, sizeof(int32_t)));
    for(uint32_t i = 0; i < choice_count; i++) {
        tarn_check(choice_key_val[i].key);
        choices->text[i] = strdup(choice_key_val[i].key);
        choices->values[i] = choice_key_val[i].value;
    }
    item->editor->choices = choices;
    editor_refresh(item->editor);
    return item;
}

extern "C" VarItem* var_item_list_add_switch(
    VarItemList* instance, const char* label, VarItemChangeCallback callback, void* context) {
    // Range 0 to 1 with step 1, starting at 0, which shows "OFF".
    VarItem* item = add_item(instance, label, nullptr, VarItemTypeSwitch, 0, 1, 1, callback, context);
    editor_refresh(item->editor);
    return item;
}

extern "C" void var_item_set_value(VarItem* item, int32_t value) {
    tarn_check(item);
    VarItemEditor* editor = item->editor;
    // The value must lie in the range; for selectors it is the position. No callback is called and
    // the editing state is unchanged.
    tarn_check(value >= editor->min && value <= editor->max);
    editor->value = value;
    editor_refresh(editor);
}

extern "C" bool var_item_set_value_key_value(VarItem* item, int32_t value) {
    tarn_check(item);
    VarItemEditor* editor = item->editor;
    tarn_check(editor->choices != nullptr && editor->choices->values != nullptr);
    // The first pair with the value wins. Example: values 10, 20, 30 and value 20 choose position
    // 1; 40 returns false and keeps the current choice.
    for(uint32_t i = 0; i < editor->choices->count; i++) {
        if(editor->choices->values[i] == value) {
            editor->value = static_cast<int32_t>(i);
            editor_refresh(editor);
            return true;
        }
    }
    return false;
}

extern "C" int32_t var_item_get_value(VarItem* item) {
    tarn_check(item);
    const VarItemEditor* editor = item->editor;
    // A key-value selector maps its position through values; every other type returns the stored
    // value, a plain selector's position included.
    if(editor->choices != nullptr && editor->choices->values != nullptr) return editor->choices->values[editor->value];
    return editor->value;
}

extern "C" void var_item_set_flags(VarItem* item, uint32_t flags) {
    tarn_check(item);
    VarItemEditor* editor = item->editor;
    // Replaces all flags instead of adding to them.
    editor->flags = flags;
    // A value that became read-only while being edited stops being edited.
    VarItemList* list = list_of(item);
    if(read_only(editor) && list->edited == editor) editor_set_editing(list, nullptr);
    // Redrawn so the arrows match the new read-only state.
    editor_refresh(editor);
}
