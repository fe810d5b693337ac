// Menu: a column of menu items in a focus group.
#include "menu.h"

#include "list_common.h"

#include <tarn/tarn.h>

namespace {

// U+25B6, in every font the themes give the arrow.
constexpr const char* kArrowText = "\xE2\x96\xB6";

// Handed to list_init as the list's scroll event handler; it only passes the event on to
// list_scroll_begin_immediate.
void menu_scroll_event_callback(lv_event_t* e) {
    list_scroll_begin_immediate(e);
}

// Installed as the widget's input_feed_callback; true means the key was consumed. Keys that
// list_key_event rejects are left unhandled, list_move_focus gets the first chance at the rest,
// and only a short Ok is handled here after that.
bool menu_input(Widget* widget, const InputEvent* event) {
    Menu* menu = reinterpret_cast<Menu*>(widget);
    if(!list_key_event(event)) return false;
    if(list_move_focus(menu->group, event)) return true;
    if(event->key == InputKeyOk && event->type == InputTypeShort) {
        MenuItem* item = reinterpret_cast<MenuItem*>(lv_group_get_focused(menu->group));
        // An Ok press on an empty menu is left unhandled.
        if(item == nullptr) return false;
        // An item without a callback still consumes the Ok press. The callback gets the index
        // given to menu_add_item, not the item's position in the list.
        if(item->callback != nullptr) item->callback(item->index, item->context);
        return true;
    }
    return false;
}

void menu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Menu* menu = reinterpret_cast<Menu*>(obj);
    // The group made here holds the items in focus order; the destructor deletes it.
    menu->group = list_init(obj, menu_scroll_event_callback);
    menu->base.input_feed_callback = menu_input;
}

void menu_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Menu* menu = reinterpret_cast<Menu*>(obj);
    lv_group_delete(menu->group);
    menu->group = nullptr;
}

void menu_item_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MenuItem* item = reinterpret_cast<MenuItem*>(obj);
    list_item_init(obj);
    // Centres the children on the flex cross axis so that parts of different heights line up.
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    // Children are made in the order icon, label, sub-label, arrow, which is their order in the
    // item's flex layout.
    item->icon = list_create_obj(&menu_icon_lvgl_class, obj);
    item->label = lv_label_create(obj);
    // The label takes all space left over, which pushes the sub-label and arrow to the far end of
    // the item.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = list_create_obj(&menu_sublabel_lvgl_class, obj);
    // A sub-label longer than its space is cut off instead of wrapping.
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_CLIP);
    item->arrow = list_create_obj(&menu_arrow_lvgl_class, obj);
}

void menu_item_lvgl_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; on a result other than LV_RESULT_OK the item's
    // fields are not touched.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    MenuItem* item = reinterpret_cast<MenuItem*>(lv_event_get_current_target_obj(e));
    // The main label is not among the parts handed on.
    lv_obj_t* const parts[] = {item->icon, item->sub_label, item->arrow};
    list_item_mirror_focus(e, parts, COUNT_OF(parts));
}

} // namespace

// Derives from widget_lvgl_class and fills its parent by default; instance_size gives room for the
// group pointer after the base widget.
extern "C" const lv_obj_class_t menu_lvgl_class = {
    &widget_lvgl_class,
    menu_lvgl_constructor,
    menu_lvgl_destructor,
    nullptr,
    nullptr,
    "widget-menu",
    LV_PCT(100),
    LV_PCT(100),
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(Menu),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Each item spans the full width and is as tall as its content.
extern "C" const lv_obj_class_t menu_item_lvgl_class = {
    &lv_obj_class,
    menu_item_lvgl_constructor,
    nullptr,
    menu_item_lvgl_event,
    nullptr,
    "menu-item",
    LV_PCT(100),
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(MenuItem),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t menu_icon_lvgl_class = {
    &lv_image_class,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "menu-icon",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_image_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t menu_sublabel_lvgl_class = {
    &lv_label_class,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "menu-sublabel",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_label_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t menu_arrow_lvgl_class = {
    &lv_label_class,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "menu-arrow",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(lv_label_t),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" Menu* menu_alloc(Widget* parent) {
    tarn_check(parent);
    return reinterpret_cast<Menu*>(list_create_obj(&menu_lvgl_class, &parent->base));
}

extern "C" void menu_free(Menu* instance) {
    tarn_check(instance);
    // Deleting the object runs menu_lvgl_destructor, which deletes the group, and deletes the
    // items with it as children.
    lv_obj_delete(&instance->base.base);
}

extern "C" Widget* menu_get_base(Menu* instance) {
    tarn_check(instance);
    return &instance->base;
}

extern "C" void menu_add_item(Menu* instance, const char* label, const char* sub_label, const void* icon_source,
    uint32_t index, MenuItemCallback callback, void* context) {
    // Only the label is required; sub_label, icon_source and callback may be null.
    tarn_check(instance && label);
    MenuItem* item = reinterpret_cast<MenuItem*>(list_create_obj(&menu_item_lvgl_class, &instance->base.base));
    item->index = index;
    item->callback = callback;
    item->context = context;
    // The label text is copied, so the caller's string need not outlive the call.
    lv_label_set_text(item->label, label);
    // A null sub-label gets empty text and is hidden, so it takes no room in the item.
    lv_label_set_text(item->sub_label, sub_label != nullptr ? sub_label : "");
    lv_obj_update_flag(item->sub_label, LV_OBJ_FLAG_HIDDEN, sub_label == nullptr);
    if(icon_source != nullptr) lv_image_set_src(item->icon, icon_source);
    lv_obj_update_flag(item->icon, LV_OBJ_FLAG_HIDDEN, icon_source == nullptr);
    // Set as static text: the constant is not copied and lasts as long as the program.
    lv_label_set_text_static(item->arrow, kArrowText);
    // Added to the group last, once every field is set; added to an empty group it becomes the
    // focused item.
    lv_group_add_obj(instance->group, &item->base);
}

extern "C" void menu_reset(Menu* instance) {
    tarn_check(instance);
    // The group is emptied before the children are deleted, so the next item added becomes focused
    // again.
    lv_group_remove_all_objs(instance->group);
    lv_obj_clean(&instance->base.base);
}

extern "C" uint32_t menu_get_selected_item_index(Menu* instance) {
    tarn_check(instance);
    MenuItem* item = reinterpret_cast<MenuItem*>(lv_group_get_focused(instance->group));
    // An empty menu also gives 0, the same as a focused item added with index 0.
    return item != nullptr ? item->index : 0;
}

extern "C" bool menu_set_selected_item_index(Menu* instance, uint32_t index) {
    tarn_check(instance);
    const uint32_t count = lv_group_get_obj_count(instance->group);
    // Scans in group order, which is the order of adding, so with duplicate indexes the first
    // match wins. Example: items added with 5, 7, 5; index 5 focuses the first of them, index 9
    // returns false.
    for(uint32_t i = 0; i < count; i++) {
        MenuItem* item = reinterpret_cast<MenuItem*>(lv_group_get_obj_by_index(instance->group, i));
        if(item->index == index) {
            lv_group_focus_obj(&item->base);
            return true;
        }
    }
    return false;
}
