// The class system, the object tree, events, flags, states and styles on objects.
#include "../lv_internal.hpp"

#include <string.h>

namespace {

void lv_obj_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void lv_obj_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void lv_obj_event(const lv_obj_class_t* class_p, lv_event_t* e);

} // namespace

const lv_obj_class_t lv_obj_class = {
    nullptr,            // base_class
    lv_obj_constructor, // constructor_cb
    lv_obj_destructor,  // destructor_cb
    lv_obj_event,       // event_cb
    nullptr,            // user_data
    "lv_obj",           // name
    LV_DPI_DEF,         // width_def
    LV_DPI_DEF,         // height_def
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_obj_t),
    0,
};

/* ---- Creation ---- */
lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    LV_ASSERT_NULL(class_p);
    uint32_t size = class_p->instance_size;
    for(const lv_obj_class_t* c = class_p; size == 0 && c; c = c->base_class) size = c->instance_size;
    LV_ASSERT(size >= sizeof(lv_obj_t));
    lv_obj_t* obj = (lv_obj_t*)lv_malloc_zeroed(size);
    obj->class_p = class_p;
    obj->parent = parent;
    obj->spec_attr = (lv_obj_spec_attr_t*)lv_malloc_zeroed(sizeof(lv_obj_spec_attr_t));
    obj->spec_attr->scroll_dir = LV_DIR_ALL;
    obj->spec_attr->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    if(parent == nullptr) {
        lv_display_t* disp = lv_display_get_default();
        LV_ASSERT_MSG(disp != nullptr, "a screen needs a display");
        lv_area_set(&obj->coords, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        lv_display_register_screen(disp, obj);
    } else {
        lv_obj_spec_attr_t* pa = parent->spec_attr;
        pa->children = (lv_obj_t**)lv_realloc(pa->children, sizeof(lv_obj_t*) * (pa->child_cnt + 1));
        pa->children[pa->child_cnt++] = obj;
        // Start empty at the parent's corner; the layout gives the real size.
        lv_area_set(&obj->coords, parent->coords.x1, parent->coords.y1, parent->coords.x1 - 1, parent->coords.y1 - 1);
    }
    return obj;
}

namespace {

void construct(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    if(class_p->base_class) construct(class_p->base_class, obj);
    if(class_p->constructor_cb) class_p->constructor_cb(class_p, obj);
}

} // namespace

void lv_obj_class_init_obj(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_enable_style_refresh(false);
    lv_theme_apply(obj);
    construct(obj->class_p, obj);
    lv_obj_enable_style_refresh(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_refresh_self_size(obj);
    lv_group_t* def = lv_group_get_default();
    if(def && lv_obj_is_group_def(obj)) lv_group_add_obj(def, obj);
    lv_obj_t* parent = obj->parent;
    if(parent) {
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
        lv_obj_invalidate(obj);
    }
}

bool lv_obj_is_editable(lv_obj_t* obj) {
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c->editable != LV_OBJ_CLASS_EDITABLE_INHERIT) return c->editable == LV_OBJ_CLASS_EDITABLE_TRUE;
    }
    return false;
}

bool lv_obj_is_group_def(lv_obj_t* obj) {
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c->group_def != LV_OBJ_CLASS_GROUP_DEF_INHERIT) return c->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE;
    }
    return false;
}

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    return obj != nullptr && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    if(obj == nullptr) return false;
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c == class_p) return true;
    }
    return false;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) {
    return obj->class_p;
}

namespace {

bool obj_valid_in(const lv_obj_t* root, const lv_obj_t* obj) {
    if(root == obj) return true;
    for(uint32_t i = 0; i < root->spec_attr->child_cnt; i++) {
        if(obj_valid_in(root->spec_attr->children[i], obj)) return true;
    }
    return false;
}

} // namespace

bool lv_obj_is_valid(const lv_obj_t* obj) {
    for(lv_display_t* d = lv_global.disp_head; d; d = d->next) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) {
            if(obj_valid_in(d->screens[i], obj)) return true;
        }
    }
    return false;
}

/* ---- Deletion ---- */
namespace {

void remove_from_parent(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    lv_obj_spec_attr_t* pa = parent->spec_attr;
    int32_t idx = lv_obj_get_index(obj);
    if(idx < 0) return;
    for(uint32_t i = (uint32_t)idx; i + 1 < pa->child_cnt; i++) pa->children[i] = pa->children[i + 1];
    pa->child_cnt--;
    if(pa->child_cnt == 0) {
        lv_free(pa->children);
        pa->children = nullptr;
    }
}

void obj_delete_core(lv_obj_t* obj) {
    if(obj->is_deleting) return;
    obj->is_deleting = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    // Children go first, so a destructor never sees a child that is half deleted.
    while(obj->spec_attr->child_cnt > 0) obj_delete_core(obj->spec_attr->children[0]);
    lv_group_obj_deleted(obj);
    lv_obj_event_mark_deleted(obj);
    lv_obj_destruct(obj);
    if(obj->parent == nullptr)
        lv_display_screen_deleted(obj);
    else
        remove_from_parent(obj);
    lv_free(obj->spec_attr->event_dsc);
    lv_free(obj->spec_attr->children);
    lv_free(obj->spec_attr);
    lv_free(obj);
}

} // namespace

void lv_obj_destruct(lv_obj_t* obj) {
    // Destructors run from the object's own class down to lv_obj.
    const lv_obj_class_t* cls = obj->class_p;
    while(cls) {
        if(cls->destructor_cb) cls->destructor_cb(cls, obj);
        cls = cls->base_class;
        if(cls) obj->class_p = cls;
    }
}

void lv_obj_delete(lv_obj_t* obj) {
    if(obj == nullptr || obj->is_deleting) return;
    lv_obj_invalidate(obj);
    lv_obj_t* parent = obj->parent;
    obj_delete_core(obj);
    if(parent) {
        lv_obj_scrollbar_invalidate(parent);
        lv_obj_mark_layout_as_dirty(parent);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

void lv_obj_clean(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    while(obj->spec_attr->child_cnt > 0) lv_obj_delete(obj->spec_attr->children[0]);
}

/* ---- Tree ---- */
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) {
    return obj ? obj->parent : nullptr;
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    const lv_obj_t* o = obj;
    while(o && o->parent) o = o->parent;
    return (lv_obj_t*)o;
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    lv_obj_t* scr = lv_obj_get_screen(obj);
    return scr ? scr->spec_attr->disp : nullptr;
}

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    uint32_t cnt = obj->spec_attr->child_cnt;
    if(idx < 0) idx += (int32_t)cnt;
    if(idx < 0 || (uint32_t)idx >= cnt) return nullptr;
    return obj->spec_attr->children[idx];
}

lv_obj_t* lv_obj_get_child_by_type(const lv_obj_t* obj, int32_t idx, const lv_obj_class_t* class_p) {
    uint32_t cnt = obj->spec_attr->child_cnt;
    if(idx >= 0) {
        for(uint32_t i = 0; i < cnt; i++) {
            lv_obj_t* c = obj->spec_attr->children[i];
            if(c->class_p == class_p && idx-- == 0) return c;
        }
    } else {
        for(int32_t i = (int32_t)cnt - 1; i >= 0; i--) {
            lv_obj_t* c = obj->spec_attr->children[i];
            if(c->class_p == class_p && ++idx == 0) return c;
        }
    }
    return nullptr;
}

lv_obj_t* lv_obj_get_sibling(const lv_obj_t* obj, int32_t idx) {
    if(obj->parent == nullptr) return nullptr;
    return lv_obj_get_child(obj->parent, lv_obj_get_index(obj) + idx);
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    return obj ? obj->spec_attr->child_cnt : 0;
}

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if(obj->parent == nullptr) return -1;
    lv_obj_spec_attr_t* pa = obj->parent->spec_attr;
    for(uint32_t i = 0; i < pa->child_cnt; i++) {
        if(pa->children[i] == obj) return (int32_t)i;
    }
    return -1;
}

void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    LV_ASSERT_NULL(parent);
    if(obj->parent == nullptr || obj->parent == parent) return;
    lv_obj_invalidate(obj);
    lv_obj_t* old = obj->parent;
    remove_from_parent(obj);
    lv_obj_spec_attr_t* pa = parent->spec_attr;
    pa->children = (lv_obj_t**)lv_realloc(pa->children, sizeof(lv_obj_t*) * (pa->child_cnt + 1));
    pa->children[pa->child_cnt++] = obj;
    obj->parent = parent;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_mark_layout_as_dirty(old);
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_send_event(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    lv_obj_t* parent = obj->parent;
    if(parent == nullptr) return;
    lv_obj_spec_attr_t* pa = parent->spec_attr;
    if(index < 0) index += (int32_t)pa->child_cnt;
    if(index < 0) index = 0;
    if((uint32_t)index >= pa->child_cnt) index = (int32_t)pa->child_cnt - 1;
    int32_t cur = lv_obj_get_index(obj);
    if(cur == index) return;
    if(cur < index) {
        for(int32_t i = cur; i < index; i++) pa->children[i] = pa->children[i + 1];
    } else {
        for(int32_t i = cur; i > index; i--) pa->children[i] = pa->children[i - 1];
    }
    pa->children[index] = obj;
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(parent);
}

void lv_obj_move_foreground(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, -1);
}
void lv_obj_move_background(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, 0);
}
lv_group_t* lv_obj_get_group(const lv_obj_t* obj) {
    return obj->spec_attr->group_p;
}
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}
void* lv_obj_get_user_data(lv_obj_t* obj) {
    return obj->user_data;
}

/* ---- Events ---- */
lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return (lv_event_code_t)(e->code & ~LV_EVENT_PREPROCESS);
}
void* lv_event_get_param(lv_event_t* e) {
    return e->param;
}
void* lv_event_get_user_data(lv_event_t* e) {
    return e->user_data;
}
void* lv_event_get_target(lv_event_t* e) {
    return e->original_target;
}
void* lv_event_get_current_target(lv_event_t* e) {
    return e->current_target;
}
lv_obj_t* lv_event_get_target_obj(lv_event_t* e) {
    return (lv_obj_t*)e->original_target;
}
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) {
    return (lv_obj_t*)e->current_target;
}
void lv_event_stop_bubbling(lv_event_t* e) {
    e->stop_bubbling = 1;
}
void lv_event_stop_processing(lv_event_t* e) {
    e->stop_processing = 1;
}

lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    switch(e->code) {
    case LV_EVENT_DRAW_MAIN_BEGIN:
    case LV_EVENT_DRAW_MAIN:
    case LV_EVENT_DRAW_MAIN_END:
    case LV_EVENT_DRAW_POST_BEGIN:
    case LV_EVENT_DRAW_POST:
    case LV_EVENT_DRAW_POST_END:
        return (lv_layer_t*)e->param;
    default:
        return nullptr;
    }
}

uint32_t lv_event_get_key(lv_event_t* e) {
    if(e->code != LV_EVENT_KEY || e->param == nullptr) return 0;
    return *(uint32_t*)e->param;
}

lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    return e->code == LV_EVENT_SCROLL_BEGIN ? (lv_anim_t*)e->param : nullptr;
}

const lv_area_t* lv_event_get_old_size(lv_event_t* e) {
    return e->code == LV_EVENT_SIZE_CHANGED ? (const lv_area_t*)e->param : nullptr;
}

void lv_event_set_ext_draw_size(lv_event_t* e, int32_t size) {
    if(e->code != LV_EVENT_REFR_EXT_DRAW_SIZE) return;
    int32_t* cur = (int32_t*)e->param;
    *cur = LV_MAX(*cur, size);
}

uint32_t lv_event_register_id(void) {
    if(lv_global.event_last_id == 0) lv_global.event_last_id = _LV_EVENT_LAST;
    return ++lv_global.event_last_id;
}

void lv_obj_event_mark_deleted(lv_obj_t* obj) {
    for(lv_event_t* e = lv_global.event_head; e; e = e->prev) {
        if(e->current_target == obj || e->original_target == obj) e->deleted = 1;
    }
}

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    lv_obj_spec_attr_t* a = obj->spec_attr;
    a->event_dsc = (lv_event_dsc_t*)lv_realloc(a->event_dsc, sizeof(lv_event_dsc_t) * (a->event_cnt + 1));
    lv_event_dsc_t* d = &a->event_dsc[a->event_cnt++];
    d->cb = event_cb;
    d->filter = filter;
    d->user_data = user_data;
    return d;
}

namespace {

bool remove_event_at(lv_obj_t* obj, uint32_t i) {
    lv_obj_spec_attr_t* a = obj->spec_attr;
    for(uint32_t k = i; k + 1 < a->event_cnt; k++) a->event_dsc[k] = a->event_dsc[k + 1];
    a->event_cnt--;
    return true;
}

} // namespace

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    lv_obj_spec_attr_t* a = obj->spec_attr;
    for(uint32_t i = 0; i < a->event_cnt; i++) {
        if(a->event_dsc[i].cb == event_cb) return remove_event_at(obj, i);
    }
    return false;
}

bool lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data) {
    lv_obj_spec_attr_t* a = obj->spec_attr;
    for(uint32_t i = 0; i < a->event_cnt; i++) {
        if(a->event_dsc[i].cb == event_cb && a->event_dsc[i].user_data == user_data) return remove_event_at(obj, i);
    }
    return false;
}

uint32_t lv_obj_get_event_count(lv_obj_t* obj) {
    return obj->spec_attr->event_cnt;
}

lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index) {
    return index < obj->spec_attr->event_cnt ? &obj->spec_attr->event_dsc[index] : nullptr;
}

lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_class_t* base = class_p == nullptr ? ((lv_obj_t*)e->current_target)->class_p : class_p->base_class;
    while(base && base->event_cb == nullptr) base = base->base_class;
    if(base == nullptr) return LV_RESULT_OK;
    e->user_data = nullptr;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

namespace {

// Runs the object's own callbacks: preprocess ones or the others.
lv_result_t run_obj_callbacks(lv_obj_t* obj, lv_event_t* e, bool preprocess) {
    // Callbacks may add or remove callbacks: walk by index and re-check the count.
    for(uint32_t i = 0; i < obj->spec_attr->event_cnt; i++) {
        lv_event_dsc_t d = obj->spec_attr->event_dsc[i];
        bool is_pre = (d.filter & LV_EVENT_PREPROCESS) != 0;
        if(is_pre != preprocess) continue;
        uint32_t f = d.filter & ~LV_EVENT_PREPROCESS;
        if(f != LV_EVENT_ALL && f != (uint32_t)e->code) continue;
        e->user_data = d.user_data;
        d.cb(e);
        if(e->deleted) return LV_RESULT_INVALID;
        if(e->stop_processing) break;
    }
    return LV_RESULT_OK;
}

bool event_bubbles(lv_event_t* e) {
    if(e->stop_bubbling) return false;
    if(e->code == LV_EVENT_CHILD_CREATED || e->code == LV_EVENT_CHILD_DELETED) return true;
    if(!lv_obj_has_flag((lv_obj_t*)e->current_target, LV_OBJ_FLAG_EVENT_BUBBLE)) return false;
    switch(e->code) {
    case LV_EVENT_HIT_TEST:
    case LV_EVENT_COVER_CHECK:
    case LV_EVENT_REFR_EXT_DRAW_SIZE:
    case LV_EVENT_DRAW_MAIN_BEGIN:
    case LV_EVENT_DRAW_MAIN:
    case LV_EVENT_DRAW_MAIN_END:
    case LV_EVENT_DRAW_POST_BEGIN:
    case LV_EVENT_DRAW_POST:
    case LV_EVENT_DRAW_POST_END:
    case LV_EVENT_DRAW_TASK_ADDED:
    case LV_EVENT_REFRESH:
        return false;
    default:
        return true;
    }
}

lv_result_t event_send_core(lv_event_t* e) {
    lv_obj_t* target = (lv_obj_t*)e->current_target;
    lv_result_t res = run_obj_callbacks(target, e, true);
    if(res != LV_RESULT_OK) return res;
    if(!e->stop_processing) {
        res = lv_obj_event_base(nullptr, e);
        if(res != LV_RESULT_OK) return res;
    }
    if(!e->stop_processing) {
        res = run_obj_callbacks(target, e, false);
        if(res != LV_RESULT_OK) return res;
    }
    lv_obj_t* parent = target->parent;
    if(parent && event_bubbles(e)) {
        e->current_target = parent;
        return event_send_core(e);
    }
    return LV_RESULT_OK;
}

} // namespace

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    if(obj == nullptr) return LV_RESULT_OK;
    lv_event_t e;
    lv_memzero(&e, sizeof(e));
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    e.prev = lv_global.event_head;
    lv_global.event_head = &e;
    lv_result_t res = event_send_core(&e);
    lv_global.event_head = e.prev;
    return res;
}

/* ---- Flags and states ---- */
void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    bool was_positioned = lv_obj_is_layout_positioned(obj);
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    obj->flags |= f;
    if(obj->parent && (was_positioned != lv_obj_is_layout_positioned(obj) ||
                          (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLEX_IN_NEW_TRACK | LV_OBJ_FLAG_FLOATING)))) {
        lv_obj_mark_layout_as_dirty(obj->parent);
    }
    if(f & LV_OBJ_FLAG_SCROLLABLE) lv_obj_scrollbar_invalidate(obj);
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    bool was_positioned = lv_obj_is_layout_positioned(obj);
    if(f & LV_OBJ_FLAG_SCROLLABLE) lv_obj_scrollbar_invalidate(obj);
    obj->flags &= ~f;
    if(f & LV_OBJ_FLAG_HIDDEN) {
        lv_obj_mark_layout_as_dirty(obj);
        lv_obj_invalidate(obj);
    }
    if(obj->parent && (was_positioned != lv_obj_is_layout_positioned(obj) ||
                          (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLEX_IN_NEW_TRACK | LV_OBJ_FLAG_FLOATING)))) {
        lv_obj_mark_layout_as_dirty(obj->parent);
    }
}

void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    if(v)
        lv_obj_add_flag(obj, f);
    else
        lv_obj_remove_flag(obj, f);
}

bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & f) == f;
}
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & f) != 0;
}

namespace {

void set_state_core(lv_obj_t* obj, lv_state_t new_state) {
    if(obj->state == new_state) return;
    obj->state = new_state;
    // A state change may switch any property: restyle the whole object.
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

} // namespace

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    set_state_core(obj, (lv_state_t)(obj->state | state));
}
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    set_state_core(obj, (lv_state_t)(obj->state & ~state));
}

void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    if(v)
        lv_obj_add_state(obj, state);
    else
        lv_obj_remove_state(obj, state);
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj) {
    return obj->state;
}
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) {
    return (obj->state & state) != 0;
}

/* ---- Styles on objects ---- */
void lv_obj_enable_style_refresh(bool en) {
    lv_global.style_refresh_enabled = en;
}

void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    // New styles go after the local styles and before older added styles (newest wins).
    uint32_t i = 0;
    while(i < obj->style_cnt && obj->styles[i].is_local) i++;
    obj->styles = (lv_obj_style_t*)lv_realloc(obj->styles, sizeof(lv_obj_style_t) * (obj->style_cnt + 1));
    for(uint32_t j = obj->style_cnt; j > i; j--) obj->styles[j] = obj->styles[j - 1];
    obj->styles[i].style = style;
    obj->styles[i].selector = selector;
    obj->styles[i].is_local = 0;
    obj->style_cnt++;
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), LV_STYLE_PROP_ANY);
}

void lv_obj_style_remove_all_raw(lv_obj_t* obj) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local) {
            lv_style_t* s = (lv_style_t*)obj->styles[i].style;
            lv_style_reset(s);
            lv_free(s);
        }
    }
    lv_free(obj->styles);
    obj->styles = nullptr;
    obj->style_cnt = 0;
}

void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    lv_state_t state = lv_obj_style_get_selector_state(selector);
    lv_part_t part = lv_obj_style_get_selector_part(selector);
    bool removed = false;
    uint32_t i = 0;
    while(i < obj->style_cnt) {
        lv_obj_style_t* s = &obj->styles[i];
        lv_state_t s_state = lv_obj_style_get_selector_state(s->selector);
        lv_part_t s_part = lv_obj_style_get_selector_part(s->selector);
        bool match = (state == LV_STATE_ANY || s_state == state) && (part == LV_PART_ANY || s_part == part) &&
                     (style == nullptr || style == s->style);
        // Local styles belong to the object: only a "remove any style" removes them.
        if(!match || (s->is_local && style != nullptr)) {
            i++;
            continue;
        }
        if(s->is_local) {
            lv_style_t* ls = (lv_style_t*)s->style;
            lv_style_reset(ls);
            lv_free(ls);
        }
        for(uint32_t j = i; j + 1 < obj->style_cnt; j++) obj->styles[j] = obj->styles[j + 1];
        obj->style_cnt--;
        removed = true;
    }
    if(obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = nullptr;
    }
    if(removed) lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style_all(lv_obj_t* obj) {
    lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY);
}

namespace {

bool obj_uses_style(const lv_obj_t* obj, const lv_style_t* style) {
    if(style == nullptr) return true;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].style == style) return true;
    }
    return false;
}

void report_style_change_core(lv_obj_t* obj, const lv_style_t* style) {
    if(obj_uses_style(obj, style)) lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++)
        report_style_change_core(obj->spec_attr->children[i], style);
}

void refresh_children_style(lv_obj_t* obj) {
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        lv_obj_invalidate(child);
        lv_obj_send_event(child, LV_EVENT_STYLE_CHANGED, nullptr);
        lv_obj_mark_layout_as_dirty(child);
        lv_obj_invalidate(child);
        refresh_children_style(child);
    }
}

} // namespace

void lv_obj_report_style_change(lv_style_t* style) {
    for(lv_display_t* d = lv_global.disp_head; d; d = d->next) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) report_style_change_core(d->screens[i], style);
    }
}

void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    if(!lv_global.style_refresh_enabled) return;
    lv_obj_invalidate(obj);
    bool is_layout = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE);
    bool is_ext = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE);
    bool is_inh = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    if(is_layout) {
        lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
        lv_obj_mark_layout_as_dirty(obj);
    }
    if((part == LV_PART_ANY || part == LV_PART_MAIN) && is_layout && obj->parent) {
        lv_obj_mark_layout_as_dirty(obj->parent);
    }
    if(is_ext) lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
    if(prop == LV_STYLE_PROP_ANY || is_inh) {
        if(part != LV_PART_SCROLLBAR) refresh_children_style(obj);
    }
}

namespace {

// Value of prop for the object's own styles in its current state (LVGL's precedence: a style
// for exactly the current state wins at once; otherwise the matching style with the highest
// state value; among equal states local styles, then the newest added style).
bool get_prop_core(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* v) {
    lv_state_t state = obj->state;
    lv_state_t state_inv = (lv_state_t)~state;
    int32_t weight = -1;
    lv_style_value_t best;
    lv_memzero(&best, sizeof(best));
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t* s = &obj->styles[i];
        if(lv_obj_style_get_selector_part(s->selector) != part) continue;
        lv_state_t s_state = lv_obj_style_get_selector_state(s->selector);
        if(s_state & state_inv) continue; // needs a state the object is not in
        if((int32_t)s_state <= weight) continue;
        lv_style_value_t tmp;
        if(lv_style_get_prop(s->style, prop, &tmp) != LV_STYLE_RES_FOUND) continue;
        if(s_state == state) {
            *v = tmp;
            return true;
        }
        weight = s_state;
        best = tmp;
    }
    if(weight >= 0) {
        *v = best;
        return true;
    }
    return false;
}

} // namespace

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t v;
    bool inheritable = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    const lv_obj_t* o = obj;
    while(o) {
        if(get_prop_core(o, part, prop, &v)) return v;
        if(!inheritable) break;
        if(part != LV_PART_MAIN) { // inheritable: the main part first, then the parent
            part = LV_PART_MAIN;
            continue;
        }
        o = o->parent;
    }
    if(part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        lv_memzero(&v, sizeof(v));
        for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
            int32_t d = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
            if(d != 0) {
                v.num = d;
                break;
            }
        }
        return v;
    }
    return lv_style_prop_get_default(prop);
}

void lv_obj_set_local_style_prop(
    lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector) {
    lv_style_t* style = nullptr;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local && obj->styles[i].selector == selector) {
            style = (lv_style_t*)obj->styles[i].style;
            break;
        }
    }
    if(style == nullptr) {
        style = (lv_style_t*)lv_malloc_zeroed(sizeof(lv_style_t));
        lv_style_init(style);
        obj->styles = (lv_obj_style_t*)lv_realloc(obj->styles, sizeof(lv_obj_style_t) * (obj->style_cnt + 1));
        for(uint32_t j = obj->style_cnt; j > 0; j--) obj->styles[j] = obj->styles[j - 1];
        obj->styles[0].style = style;
        obj->styles[0].selector = selector;
        obj->styles[0].is_local = 1;
        obj->style_cnt++;
    }
    lv_style_set_prop(style, prop, value);
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
}

lv_style_res_t lv_obj_get_local_style_prop(
    lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value, lv_style_selector_t selector) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local && obj->styles[i].selector == selector) {
            return lv_style_get_prop(obj->styles[i].style, prop, value);
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local && obj->styles[i].selector == selector) {
            bool r = lv_style_remove_prop((lv_style_t*)obj->styles[i].style, prop);
            if(r) lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
            return r;
        }
    }
    return false;
}

lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part) {
    lv_opa_t opa = lv_obj_get_style_opa(obj, part);
    if(opa <= LV_OPA_MIN) return LV_OPA_TRANSP;
    for(const lv_obj_t* p = obj->parent; p; p = p->parent) {
        lv_opa_t po = lv_obj_get_style_opa(p, LV_PART_MAIN);
        if(po <= LV_OPA_MIN) return LV_OPA_TRANSP;
        if(po < LV_OPA_MAX) opa = (lv_opa_t)LV_OPA_MIX2(opa, po);
    }
    return opa >= LV_OPA_MAX ? LV_OPA_COVER : opa;
}

#define LV_OBJ_SETTER_VALUE_num(v, value) v.num = (int32_t)(value)
#define LV_OBJ_SETTER_VALUE_color(v, value) v.color = (value)
#define LV_OBJ_SETTER_VALUE_ptr(v, value) v.ptr = (const void*)(value)
#define LV_OBJ_SETTER_DEF_(id, name, type, field, flags)                                                               \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) {                            \
        lv_style_value_t v;                                                                                            \
        lv_memzero(&v, sizeof(v));                                                                                     \
        LV_OBJ_SETTER_VALUE_##field(v, value);                                                                         \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##id, v, selector);                                                  \
    }
LV_STYLE_PROP_LIST(LV_OBJ_SETTER_DEF_)
#undef LV_OBJ_SETTER_DEF_

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}

void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}

void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}

void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}

void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}

void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height, lv_style_selector_t selector) {
    lv_obj_set_style_width(obj, width, selector);
    lv_obj_set_style_height(obj, height, selector);
}

namespace {

int32_t space(const lv_obj_t* obj, lv_part_t part, int32_t pad, lv_border_side_t side) {
    int32_t bw = lv_obj_get_style_border_width(obj, part);
    if(bw == 0) return pad;
    return (lv_obj_get_style_border_side(obj, part) & side) ? pad + bw : pad;
}

} // namespace

int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part) {
    return space(obj, part, lv_obj_get_style_pad_left(obj, part), LV_BORDER_SIDE_LEFT);
}
int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part) {
    return space(obj, part, lv_obj_get_style_pad_right(obj, part), LV_BORDER_SIDE_RIGHT);
}
int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part) {
    return space(obj, part, lv_obj_get_style_pad_top(obj, part), LV_BORDER_SIDE_TOP);
}
int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part) {
    return space(obj, part, lv_obj_get_style_pad_bottom(obj, part), LV_BORDER_SIDE_BOTTOM);
}

/* ---- The base class ---- */
namespace {

void lv_obj_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    obj->flags |= LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE |
                  LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    if(obj->parent) obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
}

void lv_obj_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_obj_style_remove_all_raw(obj);
}

void lv_obj_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    lv_obj_t* obj = (lv_obj_t*)e->current_target;
    switch(e->code) {
    case LV_EVENT_DRAW_MAIN: {
        lv_layer_t* layer = (lv_layer_t*)e->param;
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        // A border drawn after the children is left to DRAW_POST.
        if(lv_obj_get_style_border_post(obj, LV_PART_MAIN)) dsc.border_post = 1;
        lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
        if(dsc.border_post) dsc.border_opa = LV_OPA_TRANSP;
        lv_draw_rect(layer, &dsc, &obj->coords);
        break;
    }
    case LV_EVENT_DRAW_POST: {
        lv_layer_t* layer = (lv_layer_t*)e->param;
        lv_obj_scrollbar_draw(obj, layer);
        if(lv_obj_get_style_border_post(obj, LV_PART_MAIN)) {
            lv_draw_rect_dsc_t dsc;
            lv_draw_rect_dsc_init(&dsc);
            lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
            dsc.bg_opa = LV_OPA_TRANSP;
            dsc.outline_opa = LV_OPA_TRANSP;
            lv_draw_rect(layer, &dsc, &obj->coords);
        }
        break;
    }
    case LV_EVENT_REFR_EXT_DRAW_SIZE: {
        int32_t ow = lv_obj_get_style_outline_width(obj, LV_PART_MAIN);
        if(ow > 0 && lv_obj_get_style_outline_opa(obj, LV_PART_MAIN) > LV_OPA_MIN) {
            lv_event_set_ext_draw_size(e, ow + lv_obj_get_style_outline_pad(obj, LV_PART_MAIN));
        }
        break;
    }
    case LV_EVENT_CHILD_CHANGED: {
        // The content's extent moved: the scrollbars may have appeared or changed.
        lv_obj_scrollbar_invalidate(obj);
        // A content-sized object or one with a layout depends on its children.
        if(lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT ||
            lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT ||
            lv_obj_get_style_layout(obj, LV_PART_MAIN) != LV_LAYOUT_NONE) {
            lv_obj_mark_layout_as_dirty(obj);
        }
        break;
    }
    case LV_EVENT_SIZE_CHANGED: {
        if(lv_obj_get_style_layout(obj, LV_PART_MAIN) != LV_LAYOUT_NONE) lv_obj_mark_layout_as_dirty(obj);
        // Children sized or placed relative to this object follow it.
        for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
            lv_obj_t* child = obj->spec_attr->children[i];
            lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
            int32_t w = lv_obj_get_style_width(child, LV_PART_MAIN);
            int32_t h = lv_obj_get_style_height(child, LV_PART_MAIN);
            if(align != LV_ALIGN_DEFAULT && align != LV_ALIGN_TOP_LEFT)
                lv_obj_mark_layout_as_dirty(child);
            else if(LV_COORD_IS_PCT(w) || LV_COORD_IS_PCT(h))
                lv_obj_mark_layout_as_dirty(child);
            else if(LV_COORD_IS_PCT(lv_obj_get_style_x(child, LV_PART_MAIN)) ||
                    LV_COORD_IS_PCT(lv_obj_get_style_y(child, LV_PART_MAIN)))
                lv_obj_mark_layout_as_dirty(child);
        }
        lv_obj_scrollbar_invalidate(obj);
        break;
    }
    case LV_EVENT_STYLE_CHANGED:
        lv_obj_refresh_ext_draw_size(obj);
        break;
    default:
        break;
    }
}

} // namespace
