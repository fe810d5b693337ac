// Displays, invalidation, the refresh (render + flush), themes, and library start-up.
#include "../lv_internal.hpp"

// Library-wide state: the display list, default and refreshing display, group list, the style
// refresh switch and the init flag.
lv_global_t lv_global;

/* ---- Start-up ---- */
void lv_init(void) {
    // Every global is reset: the system restarts many times in one host process.
    lv_global = lv_global_t{};
    // Set explicitly after the reset, so lv_init alone decides its starting value.
    lv_global.style_refresh_enabled = true;
    lv_timer_core_init();
    lv_draw_sw_unit_init();
    lv_port_init();
    // Marked initialized only after timers, the software draw unit and the port are up.
    lv_global.inited = true;
}

void lv_deinit(void) {
    // Returns at once if lv_init has not run or lv_deinit already ran.
    if(!lv_global.inited) return;
    while(lv_global.disp_head) lv_display_delete(lv_global.disp_head);
    while(lv_global.group_head) lv_group_delete(lv_global.group_head);
    // Runs once every display and group is gone, so no display timer is left when the timer core
    // goes down.
    lv_timer_core_deinit();
    lv_draw_sw_unit_deinit();
    lv_port_deinit();
    lv_global.inited = false;
}

bool lv_is_initialized(void) {
    return lv_global.inited;
}

void lv_lock(void) {
    lv_port_lock();
}

// Takes the same port lock as lv_lock and always returns LV_RESULT_OK.
lv_result_t lv_lock_isr(void) {
    lv_port_lock();
    return LV_RESULT_OK;
}

void lv_unlock(void) {
    lv_port_unlock();
}

/* ---- Displays ---- */
namespace {

// lv_obj_create(nullptr) makes a screen on the default display, so the default is switched to disp
// for that call and restored, letting a new display get its own layers while another display is
// default.
lv_obj_t* create_layer_screen(lv_display_t* disp) {
    lv_display_t* def = lv_global.disp_default;
    lv_global.disp_default = disp;
    lv_obj_t* scr = lv_obj_create(nullptr);
    lv_global.disp_default = def;
    return scr;
}

} // namespace

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    // The zeroed allocation leaves every pointer and count null or 0: buffers, callbacks, screens,
    // events, theme and the dirty list.
    lv_display_t* disp = (lv_display_t*)lv_malloc_zeroed(sizeof(lv_display_t));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->dpi = LV_DPI_DEF;
    disp->color_format = LV_COLOR_FORMAT_NATIVE;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_PARTIAL;
    disp->antialiasing = true;
    // Starts at 1 so invalidation is on; lv_display_enable_invalidation counts up and down from
    // here and lv_inv_area acts only above 0.
    disp->inv_en_cnt = 1;
    // Append: the first display created stays first.
    lv_display_t** pp = &lv_global.disp_head;
    while(*pp) pp = &(*pp)->next;
    *pp = disp;
    // The first display made becomes the default.
    if(lv_global.disp_default == nullptr) lv_global.disp_default = disp;

    // The timer carries disp as user data, which lv_display_refr_timer reads back.
    disp->refr_timer = lv_timer_create(lv_display_refr_timer, LV_DEF_REFR_PERIOD, disp);
    // Creation order is bottom, active, top, sys; only the active screen keeps its styles, the
    // three layers have theirs removed below.
    disp->bottom_layer = create_layer_screen(disp);
    disp->act_scr = create_layer_screen(disp);
    disp->top_layer = create_layer_screen(disp);
    disp->sys_layer = create_layer_screen(disp);
    lv_obj_remove_style_all(disp->bottom_layer);
    lv_obj_remove_style_all(disp->top_layer);
    lv_obj_remove_style_all(disp->sys_layer);
    // The top and sys layers are made non-clickable and lose their scrollbars; the bottom layer
    // keeps both.
    lv_obj_remove_flag(disp->top_layer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_remove_flag(disp->sys_layer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_scrollbar_mode(disp->top_layer, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_scrollbar_mode(disp->sys_layer, LV_SCROLLBAR_MODE_OFF);
    // The whole display is marked dirty so the first refresh draws everything.
    lv_inv_area(disp, nullptr);
    return disp;
}

void lv_display_register_screen(lv_display_t* disp, lv_obj_t* scr) {
    // Grows the array by one per screen; spec_attr must already exist, since the screen gets a
    // pointer back to disp.
    disp->screens = (lv_obj_t**)lv_realloc(disp->screens, sizeof(lv_obj_t*) * (disp->screen_cnt + 1));
    disp->screens[disp->screen_cnt++] = scr;
    scr->spec_attr->disp = disp;
}

// Removes scr from the array keeping the others in order, and clears any of the four layer slots
// that point to it; a screen with no display is ignored.
void lv_display_screen_deleted(lv_obj_t* scr) {
    lv_display_t* disp = scr->spec_attr->disp;
    if(disp == nullptr) return;
    for(uint32_t i = 0; i < disp->screen_cnt; i++) {
        if(disp->screens[i] != scr) continue;
        // With screens A, B, C and B deleted, C moves to index 1 and the count becomes 2.
        for(uint32_t j = i; j + 1 < disp->screen_cnt; j++) disp->screens[j] = disp->screens[j + 1];
        disp->screen_cnt--;
        break;
    }
    if(disp->act_scr == scr) disp->act_scr = nullptr;
    if(disp->top_layer == scr) disp->top_layer = nullptr;
    if(disp->sys_layer == scr) disp->sys_layer = nullptr;
    if(disp->bottom_layer == scr) disp->bottom_layer = nullptr;
}

void lv_display_delete(lv_display_t* disp) {
    // Sent first, while the display and its screens are still intact.
    lv_display_send_event(disp, LV_EVENT_DELETE, nullptr);
    while(disp->screen_cnt > 0) lv_obj_delete(disp->screens[disp->screen_cnt - 1]);
    if(disp->refr_timer) lv_timer_delete(disp->refr_timer);
    lv_display_t** pp = &lv_global.disp_head;
    while(*pp && *pp != disp) pp = &(*pp)->next;
    if(*pp) *pp = disp->next;
    // The default falls to the new list head, which is null once the last display is gone.
    if(lv_global.disp_default == disp) lv_global.disp_default = lv_global.disp_head;
    // Cleared so the refreshing display never points to freed memory.
    if(lv_global.disp_refresh == disp) lv_global.disp_refresh = nullptr;
    lv_free(disp->screens);
    lv_free(disp->events);
    lv_free(disp);
}

void lv_display_set_default(lv_display_t* disp) {
    lv_global.disp_default = disp;
}
lv_display_t* lv_display_get_default(void) {
    return lv_global.disp_default;
}
lv_display_t* lv_display_get_next(lv_display_t* disp) {
    return disp ? disp->next : lv_global.disp_head;
}

namespace {

// A null display means the default one; the result is null when there is no default either.
lv_display_t* or_default(lv_display_t* disp) {
    return disp ? disp : lv_global.disp_default;
}

} // namespace

void lv_display_set_resolution(lv_display_t* disp, int32_t hor_res, int32_t ver_res) {
    disp = or_default(disp);
    // An unchanged size returns with no events and no invalidation.
    if(disp->hor_res == hor_res && disp->ver_res == ver_res) return;
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    for(uint32_t i = 0; i < disp->screen_cnt; i++) {
        lv_obj_t* s = disp->screens[i];
        // Each registered screen is resized to the whole display: for 320 by 240 its coords become
        // (0,0)-(319,239).
        lv_area_set(&s->coords, 0, 0, hor_res - 1, ver_res - 1);
        lv_obj_mark_layout_as_dirty(s);
        lv_obj_send_event(s, LV_EVENT_SIZE_CHANGED, &s->coords);
    }
    lv_display_send_event(disp, LV_EVENT_RESOLUTION_CHANGED, nullptr);
    lv_inv_area(disp, nullptr);
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    disp = disp ? disp : lv_global.disp_default;
    return disp ? disp->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    disp = disp ? disp : lv_global.disp_default;
    return disp ? disp->ver_res : 0;
}

void lv_display_set_dpi(lv_display_t* disp, int32_t dpi) {
    or_default(disp)->dpi = dpi;
}
int32_t lv_display_get_dpi(const lv_display_t* disp) {
    // A null display gives LV_DPI_DEF here rather than the default display's dpi.
    return disp ? disp->dpi : LV_DPI_DEF;
}

void lv_display_set_buffers(
    lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size, lv_display_render_mode_t render_mode) {
    disp = or_default(disp);
    LV_ASSERT_NULL(buf1);
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, disp->color_format);
    // PARTIAL keeps as many whole rows as fit; other modes need the full height. With a 216-byte
    // stride a 2160-byte buffer gives h = 10.
    uint32_t h = render_mode == LV_DISPLAY_RENDER_MODE_PARTIAL ? buf_size / stride : (uint32_t)disp->ver_res;
    LV_ASSERT_MSG(h > 0, "display buffer smaller than one row");
    LV_ASSERT_MSG(render_mode == LV_DISPLAY_RENDER_MODE_PARTIAL || buf_size >= stride * h,
        "display buffer smaller than the screen");
    lv_draw_buf_init(&disp->buf_1, (uint32_t)disp->hor_res, h, disp->color_format, stride, buf1, buf_size);
    // Tells flush whether there is a second buffer to swap to.
    disp->has_buf_2 = buf2 != nullptr;
    if(buf2) lv_draw_buf_init(&disp->buf_2, (uint32_t)disp->hor_res, h, disp->color_format, stride, buf2, buf_size);
    // Rendering always starts in buf_1.
    disp->buf_act = &disp->buf_1;
    disp->render_mode = render_mode;
    lv_inv_area(disp, nullptr);
}

void lv_display_set_draw_buffers(lv_display_t* disp, lv_draw_buf_t* buf1, lv_draw_buf_t* buf2) {
    disp = or_default(disp);
    // The descriptors are copied by struct assignment; the caller's structs are not used
    // afterwards, though the pixel data they point to is.
    disp->buf_1 = *buf1;
    disp->has_buf_2 = buf2 != nullptr;
    if(buf2) disp->buf_2 = *buf2;
    disp->buf_act = &disp->buf_1;
    lv_inv_area(disp, nullptr);
}

void lv_display_set_render_mode(lv_display_t* disp, lv_display_render_mode_t render_mode) {
    or_default(disp)->render_mode = render_mode;
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) {
    or_default(disp)->flush_cb = flush_cb;
}

void lv_display_set_flush_wait_cb(lv_display_t* disp, lv_display_flush_wait_cb_t wait_cb) {
    or_default(disp)->flush_wait_cb = wait_cb;
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    disp = or_default(disp);
    disp->color_format = color_format;
    // The buffers' rows follow the new pixel size.
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, color_format);
    if(disp->buf_act) {
        // With one buffer the second entry is null and skipped.
        lv_draw_buf_t* bufs[2] = {&disp->buf_1, disp->has_buf_2 ? &disp->buf_2 : nullptr};
        for(lv_draw_buf_t* b : bufs) {
            if(b == nullptr) continue;
            uint32_t h =
                disp->render_mode == LV_DISPLAY_RENDER_MODE_PARTIAL ? b->data_size / stride : (uint32_t)disp->ver_res;
            LV_ASSERT_MSG(disp->render_mode == LV_DISPLAY_RENDER_MODE_PARTIAL || b->data_size >= stride * h,
                "display buffer smaller than the screen");
            b->header.cf = color_format;
            b->header.stride = stride;
            b->header.h = h;
        }
    }
    lv_display_send_event(disp, LV_EVENT_COLOR_FORMAT_CHANGED, nullptr);
    lv_inv_area(disp, nullptr);
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    return or_default(disp)->color_format;
}
void lv_display_flush_ready(lv_display_t* disp) {
    // Called by the driver when its flush is done; wait_flush spins until this clears `flushing`.
    disp->flushing = 0;
}
bool lv_display_flush_is_last(lv_display_t* disp) {
    // Set by flush for the final chunk of a refresh.
    return disp->flushing_last != 0;
}
lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp) {
    return or_default(disp)->buf_act;
}
void lv_display_set_user_data(lv_display_t* disp, void* user_data) {
    disp->user_data = user_data;
}
void* lv_display_get_user_data(lv_display_t* disp) {
    return disp->user_data;
}
void lv_display_set_driver_data(lv_display_t* disp, void* driver_data) {
    disp->driver_data = driver_data;
}
void* lv_display_get_driver_data(lv_display_t* disp) {
    return disp->driver_data;
}
void lv_display_set_antialiasing(lv_display_t* disp, bool en) {
    or_default(disp)->antialiasing = en;
}
bool lv_display_get_antialiasing(lv_display_t* disp) {
    return or_default(disp)->antialiasing;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    disp = or_default(disp);
    return disp ? disp->act_scr : nullptr;
}

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    disp = or_default(disp);
    return disp ? disp->top_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    disp = or_default(disp);
    return disp ? disp->sys_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    disp = or_default(disp);
    return disp ? disp->bottom_layer : nullptr;
}

lv_obj_t* lv_screen_active(void) {
    return lv_display_get_screen_active(nullptr);
}
lv_obj_t* lv_layer_top(void) {
    return lv_display_get_layer_top(nullptr);
}
lv_obj_t* lv_layer_sys(void) {
    return lv_display_get_layer_sys(nullptr);
}
lv_obj_t* lv_layer_bottom(void) {
    return lv_display_get_layer_bottom(nullptr);
}

void lv_screen_load(lv_obj_t* scr) {
    lv_display_t* disp = lv_obj_get_display(scr);
    if(disp == nullptr || disp->act_scr == scr) return;
    lv_obj_t* old = disp->act_scr;
    if(old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    disp->act_scr = scr;
    lv_obj_mark_layout_as_dirty(scr);
    lv_inv_area(disp, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    if(old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
}

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) {
    return or_default(disp)->refr_timer;
}

void lv_display_delete_refr_timer(lv_display_t* disp) {
    disp = or_default(disp);
    if(disp->refr_timer) lv_timer_delete(disp->refr_timer);
    disp->refr_timer = nullptr;
}

void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    disp->events =
        (lv_display_event_dsc_t*)lv_realloc(disp->events, sizeof(lv_display_event_dsc_t) * (disp->event_cnt + 1));
    disp->events[disp->event_cnt].cb = event_cb;
    disp->events[disp->event_cnt].filter = filter;
    disp->events[disp->event_cnt].user_data = user_data;
    disp->event_cnt++;
}

lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param) {
    // Callbacks run in the order added; a filter matches its exact code or LV_EVENT_ALL, and
    // event_cnt is read again on each turn.
    for(uint32_t i = 0; i < disp->event_cnt; i++) {
        // The descriptor is copied before the call, so d stays valid even if the callback adds one
        // and the array moves.
        lv_display_event_dsc_t d = disp->events[i];
        if(d.filter != LV_EVENT_ALL && d.filter != code) continue;
        // Each callback gets a fresh zeroed event with disp as both targets and its own user_data;
        // the function returns LV_RESULT_OK whatever they do.
        lv_event_t e;
        lv_memzero(&e, sizeof(e));
        e.current_target = disp;
        e.original_target = disp;
        e.code = code;
        e.param = param;
        e.user_data = d.user_data;
        d.cb(&e);
    }
    return LV_RESULT_OK;
}

void lv_display_enable_invalidation(lv_display_t* disp, bool en) {
    disp = or_default(disp);
    // A counter, not a flag: two disables need two enables, so 1 goes to 0, then -1, then 0, and
    // invalidation is still off.
    disp->inv_en_cnt += en ? 1 : -1;
}

bool lv_display_is_invalidation_enabled(lv_display_t* disp) {
    return or_default(disp)->inv_en_cnt > 0;
}
uint32_t lv_display_get_invalidated_area_count(lv_display_t* disp) {
    return or_default(disp)->inv_p;
}

/* ---- Themes ---- */
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    disp = or_default(disp);
    disp->theme = th;
    // A display that shows nothing yet gets its active screen restyled by the new theme.
    bool fresh = disp->screen_cnt == 4;
    for(uint32_t i = 0; i < disp->screen_cnt && fresh; i++) fresh = lv_obj_get_child_count(disp->screens[i]) == 0;
    if(fresh && disp->act_scr) lv_theme_apply(disp->act_scr);
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    return or_default(disp) ? or_default(disp)->theme : nullptr;
}

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    // With a null obj the default display's theme is used.
    lv_display_t* disp = obj ? lv_obj_get_display(obj) : lv_global.disp_default;
    return disp ? disp->theme : nullptr;
}

namespace {

void apply_theme(lv_theme_t* th, lv_obj_t* obj) {
    // The parent chain is applied first, recursively, so the outermost parent's callback runs
    // first and this theme's own callback last.
    if(th->parent) apply_theme(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

void apply_theme_recursion(lv_theme_t* th, lv_obj_t* obj) {
    const lv_obj_class_t* original = obj->class_p;
    // For derived_class the class is set to base_class and the call recurses; base_class is not
    // inheritable, so it is styled as base, restored, then styled as derived.
    if(original->base_class && original->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        // Style it as its base class first, so the class's own rules come last and win.
        obj->class_p = original->base_class;
        apply_theme_recursion(th, obj);
    }
    // Restored before each level's apply, so the class is back to the real one once the recursion
    // ends.
    obj->class_p = original;
    apply_theme(th, obj);
}

} // namespace

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if(th == nullptr) return;
    // Existing styles are removed first, so applying a theme again does not stack its styles.
    lv_obj_remove_style_all(obj);
    apply_theme_recursion(th, obj);
}

void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent) {
    new_theme->parent = parent;
}
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) {
    theme->apply_cb = apply_cb;
}

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    // Without a theme the library's default font is returned.
    return th ? th->font_small : lv_font_get_default();
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : lv_font_get_default();
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : lv_font_get_default();
}

lv_color_t lv_theme_get_color_primary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_primary : lv_color_hex(0x29B6F6);
}

lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_secondary : lv_color_hex(0x5C6BC0);
}

/* ---- Invalidation ---- */
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p) {
    disp = or_default(disp);
    // Ignored when there is no display or invalidation is off; during rendering the request is
    // logged and dropped.
    if(disp == nullptr || disp->inv_en_cnt <= 0) return;
    if(disp->rendering_in_progress) {
        LV_LOG_ERROR("detected modifying dirty areas in render");
        return;
    }
    lv_area_t scr;
    lv_area_set(&scr, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
    // A null area or FULL mode replaces the whole list with one full-screen area.
    if(area_p == nullptr || disp->render_mode == LV_DISPLAY_RENDER_MODE_FULL) {
        disp->inv_p = 0;
        disp->inv_areas[disp->inv_p++] = scr;
        return;
    }
    lv_area_t a;
    // The area is clipped to the display; an area wholly off-screen adds nothing.
    if(!lv_area_intersect(&a, area_p, &scr)) return;
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        // Skipped when an existing area already contains it: (10,10)-(20,20) inside (0,0)-(50,50)
        // adds nothing; existing areas inside the new one are kept.
        if(lv_area_is_in(&a, &disp->inv_areas[i], 0)) return;
    }
    if(disp->inv_p < LV_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p++] = a;
    } else {
        // Too many areas: redraw the whole screen.
        disp->inv_p = 0;
        disp->inv_areas[disp->inv_p++] = scr;
    }
}

/* ---- Refresh ---- */
void lv_refr_set_disp_refreshing(lv_display_t* disp) {
    lv_global.disp_refresh = disp;
}
lv_display_t* lv_refr_get_disp_refreshing(void) {
    return lv_global.disp_refresh;
}

namespace {

// Areas absorbed into another are marked in inv_area_joined and skipped at render. Overlapping
// (0,0)-(9,9) and (5,0)-(14,9) are 100 pixels each; their union (0,0)-(14,9) is 150 < 200, so they
// join.
void join_areas(lv_display_t* disp) {
    lv_memzero(disp->inv_area_joined, sizeof(disp->inv_area_joined));
    for(uint32_t in = 0; in < disp->inv_p; in++) {
        if(disp->inv_area_joined[in]) continue;
        for(uint32_t from = 0; from < disp->inv_p; from++) {
            if(disp->inv_area_joined[from] || in == from) continue;
            if(!lv_area_is_on(&disp->inv_areas[in], &disp->inv_areas[from])) continue;
            lv_area_t j;
            lv_area_join(&j, &disp->inv_areas[in], &disp->inv_areas[from]);
            // Join only when the union is smaller than the two drawn separately.
            if(lv_area_get_size(&j) <
                lv_area_get_size(&disp->inv_areas[in]) + lv_area_get_size(&disp->inv_areas[from])) {
                // inv_areas[in] grows inside the inner loop, so later candidates are tested
                // against the enlarged area.
                disp->inv_areas[in] = j;
                disp->inv_area_joined[from] = 1;
            }
        }
    }
}

// The header is rewritten before each chunk because refr_area narrows w and stride for partial
// chunks.
void prepare_buf(lv_display_t* disp, lv_draw_buf_t* b) {
    b->header.cf = disp->color_format;
    b->header.w = (uint32_t)disp->hor_res;
    b->header.stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, disp->color_format);
    if(disp->render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL)
        b->header.h = (uint32_t)disp->ver_res;
    else
        b->header.h = b->data_size / b->header.stride;
}

void wait_flush(lv_display_t* disp) {
    if(disp->flushing) lv_display_send_event(disp, LV_EVENT_FLUSH_WAIT_START, nullptr);
    // Calls flush_wait_cb each turn; without one this spins until lv_display_flush_ready clears
    // the flag. FLUSH_WAIT_FINISH is sent even when no wait happened.
    while(disp->flushing) {
        if(disp->flush_wait_cb) disp->flush_wait_cb(disp);
    }
    lv_display_send_event(disp, LV_EVENT_FLUSH_WAIT_FINISH, nullptr);
}

// Render `area` (screen coordinates) into the layer whose buffer covers buf_area.
void render_into(lv_display_t* disp, const lv_area_t& buf_area, const lv_area_t& area) {
    // The display's single layer is set up again for every area.
    lv_layer_t* layer = &disp->layer;
    lv_layer_init(layer);
    layer->draw_buf = disp->buf_act;
    layer->buf_area = buf_area;
    layer->color_format = disp->color_format;
    layer->_clip_area = area;
    // Start from black: what no object covers shows nothing.
    lv_draw_sw_fill_solid(disp->buf_act, disp->color_format, &buf_area, &area, lv_color_black(), LV_OPA_COVER);
    lv_obj_t* order[4] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for(lv_obj_t* o : order) {
        if(o == nullptr) continue;
        // The clip area is reset before each of the four roots, so clipping left by one root does
        // not reach the next.
        layer->_clip_area = area;
        lv_obj_redraw(layer, o);
    }
    // Runs after all four roots have been redrawn into the layer.
    lv_draw_layer_render(layer);
}

void flush(lv_display_t* disp, const lv_area_t& area, bool last) {
    // Sent even when there is no flush_cb; then the function returns without swapping buffers.
    lv_display_send_event(disp, LV_EVENT_RENDER_READY, nullptr);
    if(disp->flush_cb == nullptr) return;
    disp->flushing = 1;
    disp->flushing_last = last ? 1 : 0;
    lv_display_send_event(disp, LV_EVENT_FLUSH_START, (void*)&area);
    disp->flush_cb(disp, &area, disp->buf_act->data);
    wait_flush(disp);
    lv_display_send_event(disp, LV_EVENT_FLUSH_FINISH, (void*)&area);
    // Only with a second buffer and outside DIRECT mode does the next chunk go into the other
    // buffer; DIRECT keeps drawing into the same one.
    if(disp->has_buf_2 && disp->render_mode != LV_DISPLAY_RENDER_MODE_DIRECT) {
        disp->buf_act = disp->buf_act == &disp->buf_1 ? &disp->buf_2 : &disp->buf_1;
    }
}

void refr_area(lv_display_t* disp, const lv_area_t& area, bool last) {
    lv_display_send_event(disp, LV_EVENT_RENDER_START, nullptr);
    // Outside PARTIAL the buffer covers the whole display, only `area` is drawn into it, and it is
    // flushed once.
    if(disp->render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL) {
        prepare_buf(disp, disp->buf_act);
        lv_area_t buf_area;
        lv_area_set(&buf_area, 0, 0, disp->hor_res - 1, disp->ver_res - 1);
        render_into(disp, buf_area, area);
        flush(disp, area, last);
        return;
    }
    // Partial: as many whole rows as the buffer holds at a time.
    int32_t row = area.y1;
    while(row <= area.y2) {
        prepare_buf(disp, disp->buf_act);
        // Read after prepare_buf for each chunk, since buf_1 and buf_2 can hold different row
        // counts.
        int32_t rows = (int32_t)disp->buf_act->header.h;
        lv_area_t part = area;
        part.y1 = row;
        // With area rows 0-15 and a 10-row buffer the chunks are rows 0-9 and 10-15; only the
        // second can be flagged last.
        part.y2 = LV_MIN(area.y2, row + rows - 1);
        // The buffer holds exactly the part's pixels, row after row.
        disp->buf_act->header.w = (uint32_t)lv_area_get_width(&part);
        disp->buf_act->header.stride = lv_draw_buf_width_to_stride(disp->buf_act->header.w, disp->color_format);
        render_into(disp, part, part);
        flush(disp, part, last && part.y2 == area.y2);
        row = part.y2 + 1;
    }
}

} // namespace

void lv_display_refr_timer(lv_timer_t* timer) {
    // A null timer, from lv_refr_now on a display without one, means the default display.
    lv_display_t* disp = timer ? (lv_display_t*)timer->user_data : lv_global.disp_default;
    if(disp == nullptr) return;
    lv_refr_set_disp_refreshing(disp);
    lv_display_send_event(disp, LV_EVENT_REFR_START, nullptr);
    lv_obj_t* order[4] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for(lv_obj_t* o : order) {
        // Layouts are updated first, before the dirty list is read.
        if(o) lv_obj_update_layout(o);
    }
    // With nothing dirty or no buffer the list is emptied and REFR_READY is still sent.
    if(disp->inv_p == 0 || disp->buf_act == nullptr) {
        disp->inv_p = 0;
        lv_display_send_event(disp, LV_EVENT_REFR_READY, nullptr);
        return;
    }
    join_areas(disp);
    // last is the index of the final area that was not joined, so only its last chunk is flushed
    // with flushing_last set.
    uint32_t last = 0;
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        if(!disp->inv_area_joined[i]) last = i;
    }
    // While set, lv_inv_area drops every request.
    disp->rendering_in_progress = true;
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        if(disp->inv_area_joined[i]) continue;
        refr_area(disp, disp->inv_areas[i], i == last);
    }
    disp->rendering_in_progress = false;
    disp->inv_p = 0;
    lv_display_send_event(disp, LV_EVENT_REFR_READY, nullptr);
}

void lv_refr_now(lv_display_t* disp) {
    // Null refreshes every display in list order; otherwise disp's own timer is run directly.
    if(disp) {
        lv_display_refr_timer(disp->refr_timer);
        // Without a timer, disp is made default for one call with a null timer, which
        // lv_display_refr_timer resolves to the default display.
        if(disp->refr_timer == nullptr) {
            lv_display_t* def = lv_global.disp_default;
            lv_global.disp_default = disp;
            lv_display_refr_timer(nullptr);
            lv_global.disp_default = def;
        }
        return;
    }
    for(lv_display_t* d = lv_global.disp_head; d; d = d->next) lv_refr_now(d);
}
