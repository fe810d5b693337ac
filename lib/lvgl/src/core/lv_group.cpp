// Focus groups.
#include "../lv_internal.hpp"

lv_group_t* lv_group_create(void) {
    lv_group_t* g = (lv_group_t*)lv_malloc_zeroed(sizeof(lv_group_t));
    g->wrap = 1;
    g->next_p = lv_global.group_head;
    lv_global.group_head = g;
    return g;
}

void lv_group_delete(lv_group_t* group) {
    if(group->obj_focus) {
        lv_obj_t* f = group->obj_focus;
        group->obj_focus = nullptr;
        lv_obj_send_event(f, LV_EVENT_DEFOCUSED, group);
    }
    for(uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->spec_attr->group_p = nullptr;
    lv_free(group->objs);
    lv_group_t** pp = &lv_global.group_head;
    while(*pp && *pp != group) pp = &(*pp)->next_p;
    if(*pp) *pp = group->next_p;
    if(lv_global.group_default == group) lv_global.group_default = nullptr;
    lv_free(group);
}

void lv_group_set_default(lv_group_t* group) {
    lv_global.group_default = group;
}
lv_group_t* lv_group_get_default(void) {
    return lv_global.group_default;
}

namespace {

void focus_core(lv_group_t* group, lv_obj_t* obj) {
    if(group->obj_focus == obj) return;
    lv_obj_t* old = group->obj_focus;
    group->obj_focus = obj;
    if(old) {
        lv_obj_remove_state(old, LV_STATE_FOCUSED | LV_STATE_EDITED);
        if(lv_obj_send_event(old, LV_EVENT_DEFOCUSED, group) != LV_RESULT_OK) return;
    }
    if(obj) {
        lv_obj_add_state(obj, (lv_state_t)(LV_STATE_FOCUSED | (group->editing ? LV_STATE_EDITED : 0)));
        if(lv_obj_send_event(obj, LV_EVENT_FOCUSED, group) != LV_RESULT_OK) return;
        if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
    }
    if(group->focus_cb) group->focus_cb(group);
}

int32_t index_of(lv_group_t* group, lv_obj_t* obj) {
    for(uint32_t i = 0; i < group->obj_cnt; i++) {
        if(group->objs[i] == obj) return (int32_t)i;
    }
    return -1;
}

bool focusable(lv_obj_t* obj) {
    return !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN) && !lv_obj_has_state(obj, LV_STATE_DISABLED);
}

void focus_step(lv_group_t* group, int32_t dir) {
    if(group->frozen || group->obj_cnt == 0) return;
    int32_t start = group->obj_focus ? index_of(group, group->obj_focus) : (dir > 0 ? -1 : (int32_t)group->obj_cnt);
    int32_t i = start;
    for(uint32_t n = 0; n < group->obj_cnt; n++) {
        i += dir;
        if(i < 0 || i >= (int32_t)group->obj_cnt) {
            if(group->edge_cb) group->edge_cb(group, dir > 0);
            if(!group->wrap) return;
            i = i < 0 ? (int32_t)group->obj_cnt - 1 : 0;
        }
        if(focusable(group->objs[i])) {
            focus_core(group, group->objs[i]);
            return;
        }
    }
}

} // namespace

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    if(group == nullptr) return;
    if(obj->spec_attr->group_p == group) return;
    if(obj->spec_attr->group_p) lv_group_remove_obj(obj);
    obj->spec_attr->group_p = group;
    group->objs = (lv_obj_t**)lv_realloc(group->objs, sizeof(lv_obj_t*) * (group->obj_cnt + 1));
    group->objs[group->obj_cnt++] = obj;
    if(group->obj_focus == nullptr) focus_step(group, 1);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* group = obj->spec_attr->group_p;
    if(group == nullptr) return;
    int32_t idx = index_of(group, obj);
    if(group->obj_focus == obj) {
        if(group->obj_cnt > 1 && !group->frozen) {
            // Move the focus on before the object leaves.
            bool wrap = group->wrap;
            group->wrap = 1;
            focus_step(group, 1);
            group->wrap = wrap;
        }
        if(group->obj_focus == obj) focus_core(group, nullptr);
    }
    if(idx >= 0) {
        for(uint32_t i = (uint32_t)idx; i + 1 < group->obj_cnt; i++) group->objs[i] = group->objs[i + 1];
        group->obj_cnt--;
    }
    obj->spec_attr->group_p = nullptr;
}

void lv_group_obj_deleted(lv_obj_t* obj) {
    lv_group_t* group = obj->spec_attr->group_p;
    if(group == nullptr) return;
    if(group->obj_focus == obj) group->obj_focus = nullptr; // no events to an object being deleted
    int32_t idx = index_of(group, obj);
    if(idx >= 0) {
        for(uint32_t i = (uint32_t)idx; i + 1 < group->obj_cnt; i++) group->objs[i] = group->objs[i + 1];
        group->obj_cnt--;
    }
    obj->spec_attr->group_p = nullptr;
    if(group->obj_focus == nullptr && group->obj_cnt > 0) focus_step(group, 1);
}

void lv_group_remove_all_objs(lv_group_t* group) {
    while(group->obj_cnt > 0) lv_group_remove_obj(group->objs[0]);
}

void lv_group_focus_obj(lv_obj_t* obj) {
    lv_group_t* group = obj ? obj->spec_attr->group_p : nullptr;
    if(group == nullptr || group->frozen) return;
    lv_group_set_editing(group, false);
    focus_core(group, obj);
}

void lv_group_focus_next(lv_group_t* group) {
    focus_step(group, 1);
}
void lv_group_focus_prev(lv_group_t* group) {
    focus_step(group, -1);
}
void lv_group_focus_freeze(lv_group_t* group, bool en) {
    group->frozen = en ? 1 : 0;
}

lv_result_t lv_group_send_data(lv_group_t* group, uint32_t c) {
    lv_obj_t* f = lv_group_get_focused(group);
    if(f == nullptr) return LV_RESULT_OK;
    return lv_obj_send_event(f, LV_EVENT_KEY, &c);
}

void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb) {
    group->focus_cb = focus_cb;
}
void lv_group_set_edge_cb(lv_group_t* group, lv_group_edge_cb_t edge_cb) {
    group->edge_cb = edge_cb;
}

void lv_group_set_editing(lv_group_t* group, bool edit) {
    uint8_t en = edit ? 1 : 0;
    if(group->editing == en) return;
    group->editing = en;
    lv_obj_t* f = group->obj_focus;
    if(f) {
        if(en)
            lv_obj_add_state(f, LV_STATE_EDITED);
        else
            lv_obj_remove_state(f, LV_STATE_EDITED);
        lv_obj_send_event(f, LV_EVENT_FOCUSED, group);
    }
}

bool lv_group_get_editing(const lv_group_t* group) {
    return group->editing != 0;
}
void lv_group_set_wrap(lv_group_t* group, bool en) {
    group->wrap = en ? 1 : 0;
}
bool lv_group_get_wrap(lv_group_t* group) {
    return group->wrap != 0;
}
lv_obj_t* lv_group_get_focused(const lv_group_t* group) {
    return group ? group->obj_focus : nullptr;
}
uint32_t lv_group_get_obj_count(lv_group_t* group) {
    return group->obj_cnt;
}

lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index) {
    return index < group->obj_cnt ? group->objs[index] : nullptr;
}
