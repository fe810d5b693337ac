// Helpers shared by the menu, submenu and variable item list.
#include "list_common.h"

#include <tarn/tarn.h>

void list_scroll_begin_immediate(lv_event_t* e) {
    lv_anim_t* anim = lv_event_get_scroll_anim(e);
    if(anim != nullptr) lv_anim_set_duration(anim, 0);
}

lv_group_t* list_init(lv_obj_t* obj, lv_event_cb_t scroll_event_callback) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(obj, scroll_event_callback, LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_group_t* group = lv_group_create();
    lv_group_set_wrap(group, false);
    return group;
}

bool list_key_event(const InputEvent* event) {
    return event->type == InputTypeShort || event->type == InputTypeRepeat;
}

bool list_move_focus(lv_group_t* group, const InputEvent* event) {
    if(lv_group_get_obj_count(group) == 0) return false;
    if(event->key == InputKeyUp) {
        lv_group_focus_prev(group);
        return true;
    }
    if(event->key == InputKeyDown) {
        lv_group_focus_next(group);
        return true;
    }
    return false;
}

lv_obj_t* list_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void list_item_init(lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

void list_item_mirror_focus(lv_event_t* e, lv_obj_t* const* parts, size_t count) {
    const lv_event_code_t code = lv_event_get_code(e);
    if(code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
    for(size_t i = 0; i < count; i++) {
        if(parts[i] == nullptr) continue;
        if(code == LV_EVENT_FOCUSED) {
            lv_obj_add_state(parts[i], LV_STATE_FOCUSED);
        } else {
            lv_obj_remove_state(parts[i], LV_STATE_FOCUSED);
        }
    }
}
