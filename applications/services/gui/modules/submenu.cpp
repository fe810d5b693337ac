// Submenu: a column of text items with a cursor, in a focus group.
#include "submenu.h"

#include "list_common.h"

#include <tarn/tarn.h>

namespace {

// U+25B9, the cursor.
constexpr const char* kCursorText = "\xE2\x96\xB9";

// Handed to list_init as the list's scroll event handler; it only passes the event on to
// list_scroll_begin_immediate.
void submenu_scroll_event_callback(lv_event_t* e) {
    list_scroll_begin_immediate(e);
}

// Installed as the widget's input_feed_callback; true means consumed. Keys list_key_event rejects
// are unhandled, list_move_focus gets the first chance at the rest, then only a short Ok is
// handled.
bool submenu_input(Widget* widget, const InputEvent* event) {
    Submenu* submenu = reinterpret_cast<Submenu*>(widget);
    if(!list_key_event(event)) return false;
    if(list_move_focus(submenu->group, event)) return true;
    if(event->key == InputKeyOk && event->type == InputTypeShort) {
        SubmenuItem* item = reinterpret_cast<SubmenuItem*>(lv_group_get_focused(submenu->group));
        // An Ok press on an empty submenu is left unhandled.
        if(item == nullptr) return false;
        // The callback gets the caller's index, not the position; an item without one still
        // consumes the press.
        if(item->callback != nullptr) item->callback(item->index, item->context);
        return true;
    }
    return false;
}

void submenu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Submenu* submenu = reinterpret_cast<Submenu*>(obj);
    // The group made here holds the items in focus order; the destructor deletes it.
    submenu->group = list_init(obj, submenu_scroll_event_callback);
    submenu->base.input_feed_callback = submenu_input;
}

void submenu_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Submenu* submenu = reinterpret_cast<Submenu*>(obj);
    lv_group_delete(submenu->group);
    submenu->group = nullptr;
}

void submenu_item_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(obj);
    list_item_init(obj);
    item->cursor = list_create_obj(&submenu_cursor_lvgl_class, obj);
    // Static text: the cursor string is not copied.
    lv_label_set_text_static(item->cursor, kCursorText);
    item->label = lv_label_create(obj);
    // Long labels wrap onto more lines, and since items are sized to their content the item grows
    // taller.
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
}

void submenu_item_lvgl_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(lv_event_get_current_target_obj(e));
    // Only the cursor is handed on; the label is not.
    lv_obj_t* const parts[] = {item->cursor};
    list_item_mirror_focus(e, parts, COUNT_OF(parts));
}

} // namespace

extern "C" const lv_obj_class_t submenu_lvgl_class = {
    &widget_lvgl_class,
    submenu_lvgl_constructor,
    submenu_lvgl_destructor,
    nullptr,
    nullptr,
    "widget-submenu",
    LV_PCT(100),
    LV_PCT(100),
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(Submenu),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Each item spans the full width and is as tall as its content.
extern "C" const lv_obj_class_t submenu_item_lvgl_class = {
    &lv_obj_class,
    submenu_item_lvgl_constructor,
    nullptr,
    submenu_item_lvgl_event,
    nullptr,
    "submenu-item",
    LV_PCT(100),
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(SubmenuItem),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t submenu_cursor_lvgl_class = {
    &lv_label_class,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "submenu-cursor",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_label_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" Submenu* submenu_alloc(Widget* parent) {
    tarn_check(parent);
    return reinterpret_cast<Submenu*>(list_create_obj(&submenu_lvgl_class, &parent->base));
}

extern "C" void submenu_free(Submenu* instance) {
    tarn_check(instance);
    // Deleting the object runs submenu_lvgl_destructor, which deletes the group, and deletes the
    // items as children.
    lv_obj_delete(&instance->base.base);
}

extern "C" Widget* submenu_get_base(Submenu* instance) {
    tarn_check(instance);
    return &instance->base;
}

extern "C" void submenu_add_item(
    Submenu* instance, const char* label, uint32_t index, SubmenuItemCallback callback, void* context) {
    // The label is required; the callback may be null.
    tarn_check(instance && label);
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(list_create_obj(&submenu_item_lvgl_class, &instance->base.base));
    item->index = index;
    item->callback = callback;
    item->context = context;
    // The label text is copied.
    lv_label_set_text(item->label, label);
    // Added to the group last, after its fields are set; the first item added to an empty group
    // becomes focused.
    lv_group_add_obj(instance->group, &item->base);
}

extern "C" void submenu_reset(Submenu* instance) {
    tarn_check(instance);
    // The group is emptied before the children are deleted, so the next item added becomes focused
    // again.
    lv_group_remove_all_objs(instance->group);
    lv_obj_clean(&instance->base.base);
}

extern "C" uint32_t submenu_get_selected_item_index(Submenu* instance) {
    tarn_check(instance);
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(lv_group_get_focused(instance->group));
    // An empty submenu gives 0, the same as a focused item added with index 0.
    return item != nullptr ? item->index : 0;
}

extern "C" bool submenu_set_selected_item_index(Submenu* instance, uint32_t index) {
    tarn_check(instance);
    const uint32_t count = lv_group_get_obj_count(instance->group);
    // Scans in the order of adding; with duplicate indexes the first match wins. Example: indexes
    // 3, 4, 3 and index 3 focus the first item.
    for(uint32_t i = 0; i < count; i++) {
        SubmenuItem* item = reinterpret_cast<SubmenuItem*>(lv_group_get_obj_by_index(instance->group, i));
        if(item->index == index) {
            lv_group_focus_obj(&item->base);
            return true;
        }
    }
    return false;
}
