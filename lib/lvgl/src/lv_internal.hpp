// Internal declarations shared by the library's sources (C++ only, not installed for users).
#pragma once

#define LV_OS_TYPES_HIDDEN 1
#include "../lvgl.h"
#include "lv_internal_port.h"

// ---- The integration port (lv_port.cpp): the only source that sees the OS layer's types. ----
extern "C" {
void lv_port_init(void);
void lv_port_deinit(void);
void lv_port_lock(void);
void lv_port_unlock(void);
// The draw unit's thread waits here for work and is woken by lv_port_unit_signal.
void lv_port_unit_wait(void);
void lv_port_unit_signal(void);
// The thread rendering a layer waits here for the draw unit and is woken by lv_port_dispatch_signal.
void lv_port_dispatch_wait(void);
void lv_port_dispatch_signal(void);
const lv_font_t* lv_port_default_font(void);
}

// ---- The software draw unit (lv_draw_sw.cpp) ----
void lv_draw_sw_unit_init();
void lv_draw_sw_unit_deinit();
// Body of the "swdraw" thread (with an OS) or called synchronously (without one).
void lv_draw_sw_thread_body(void* unused);
// Without an OS: execute the assigned task in the calling thread.
void lv_draw_sw_poll();
// True while the unit holds a task.
bool lv_draw_sw_unit_busy();
// Give a task to the idle unit.
void lv_draw_sw_unit_assign(lv_draw_task_t* task);
// Execute one task into its target layer (in the unit's thread).
void lv_draw_sw_execute(lv_draw_task_t* task);
// Drawing helpers the library itself uses outside tasks.
void lv_draw_sw_fill_solid(lv_draw_buf_t* buf, lv_color_format_t cf, const lv_area_t* buf_area, const lv_area_t* area,
    lv_color_t color, lv_opa_t opa);

// ---- Display record ----
struct lv_display_event_dsc_t {
    lv_event_cb_t cb;
    lv_event_code_t filter;
    void* user_data;
};

struct _lv_display_t {
    lv_display_t* next;
    int32_t hor_res;
    int32_t ver_res;
    int32_t dpi;
    lv_draw_buf_t buf_1;
    lv_draw_buf_t buf_2;
    lv_draw_buf_t* buf_act;
    bool has_buf_2;
    lv_display_render_mode_t render_mode;
    lv_color_format_t color_format;
    lv_display_flush_cb_t flush_cb;
    lv_display_flush_wait_cb_t flush_wait_cb;
    volatile int flushing;
    volatile int flushing_last;
    bool antialiasing;
    bool rendering_in_progress;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint8_t inv_area_joined[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    int32_t inv_en_cnt;
    lv_obj_t** screens;
    uint32_t screen_cnt;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_theme_t* theme;
    lv_timer_t* refr_timer;
    void* user_data;
    void* driver_data;
    lv_display_event_dsc_t* events;
    uint32_t event_cnt;
    lv_layer_t layer; // the layer rendering into buf_act
};

// ---- Library globals, all reset by lv_init (the system restarts many times per host process). ----
#define LV_FS_DRV_MAX 8
struct lv_global_t {
    bool inited;
    lv_timer_t* timer_head;
    lv_timer_t* timer_act;
    bool timer_deleted;
    bool timer_created;
    bool timer_enabled;
    uint32_t timer_time_until_next;
    uint32_t periodic_last_tick;
    lv_tick_get_cb_t tick_cb;
    volatile uint32_t sys_time;
    lv_delay_cb_t delay_cb;
    lv_log_print_g_cb_t log_cb;
    lv_display_t* disp_head;
    lv_display_t* disp_default;
    lv_display_t* disp_refresh;
    lv_group_t* group_head;
    lv_group_t* group_default;
    lv_fs_drv_t* fs_drvs[LV_FS_DRV_MAX];
    uint32_t fs_drv_cnt;
    lv_event_t* event_head;
    uint32_t event_last_id;
    bool style_refresh_enabled;
};
extern lv_global_t lv_global;

// ---- Cross-module helpers ----
void lv_timer_core_init();
void lv_timer_core_deinit();
void lv_obj_event_mark_deleted(lv_obj_t* obj);
void lv_obj_destruct(lv_obj_t* obj);
void lv_obj_draw_children(lv_layer_t* layer, lv_obj_t* obj);
void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj);
void lv_obj_style_remove_all_raw(lv_obj_t* obj);
void lv_obj_enable_style_refresh(bool en);
void lv_obj_scrollbar_draw(lv_obj_t* obj, lv_layer_t* layer);
void lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t x, int32_t y);
void lv_layout_apply(lv_obj_t* obj);
void lv_flex_update(lv_obj_t* cont);
void lv_group_obj_deleted(lv_obj_t* obj);
void lv_display_screen_deleted(lv_obj_t* scr);
void lv_display_register_screen(lv_display_t* disp, lv_obj_t* scr);
void lv_display_refr_area_of(lv_display_t* disp);
lv_draw_task_t* lv_draw_add_task(
    lv_layer_t* layer, const lv_area_t* coords, lv_draw_task_type_t type, const void* dsc, size_t dsc_size);
// Fonts: packed glyph access for the renderer (A8 value of pixel x, y of a glyph), NULL if not fmt_txt.
const uint8_t* lv_font_fmt_txt_glyph_bits(const lv_font_glyph_dsc_t* g, uint8_t* bpp);
// Loads an LVGL binary image file into an owned descriptor (NULL on failure).
lv_image_dsc_t* lv_image_load_file(const char* path);

// Descriptors of the primitive tasks lv_draw_rect splits into.
struct lv_draw_fill_dsc_t {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t opa;
    lv_color_t color;
    lv_grad_dsc_t grad;
};

struct lv_draw_border_dsc_t {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_color_t color;
    int32_t width;
    lv_opa_t opa;
    lv_border_side_t side;
};
