/**
 * Drawing: draw buffers, images, layers, draw descriptors and draw tasks. Drawing on a layer
 * queues tasks; the software draw unit renders them in its own thread.
 */
#ifndef LV_DRAW_H
#define LV_DRAW_H

#include "../misc/lv_types.h"
#include "../font/lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Images and draw buffers ---- */
#define LV_IMAGE_HEADER_MAGIC (0x19)

typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0002,
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010,
} lv_image_flags_t;

typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16; /* bytes per row */
    uint32_t reserved_2 : 16;
} lv_image_header_t;

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

struct _lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data;
};

/* Stride argument meaning "compute it from the width and colour format". */
#define LV_STRIDE_AUTO 0

/** Bytes per row for a width in a colour format (rows are padded to LV_DRAW_BUF_STRIDE_ALIGN). */
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format);
/** Allocate a draw buffer and its pixels (stride 0: computed). NULL when w or h is 0. */
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
/** Describe caller-owned pixels; fails when data_size is too small. */
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
    void* data, uint32_t data_size);
/** Zero the pixels inside area (buffer coordinates, clipped to the buffer); NULL: all. */
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a);
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y);
/** Copy a rectangle between buffers of the same colour format. */
void lv_draw_buf_copy(
    lv_draw_buf_t* dest, const lv_area_t* dest_area, const lv_draw_buf_t* src, const lv_area_t* src_area);

/* ---- Layers and tasks ---- */
typedef enum {
    LV_DRAW_TASK_TYPE_NONE = 0,
    LV_DRAW_TASK_TYPE_FILL,
    LV_DRAW_TASK_TYPE_BORDER,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE,
} lv_draw_task_type_t;

typedef enum {
    LV_DRAW_TASK_STATE_WAITING,
    LV_DRAW_TASK_STATE_QUEUED,
    LV_DRAW_TASK_STATE_IN_PROGRESS,
    LV_DRAW_TASK_STATE_READY,
} lv_draw_task_state_t;

struct _lv_layer_t {
    lv_draw_buf_t* draw_buf; /* target pixels */
    lv_area_t buf_area;      /* the area the buffer covers, in the layer's coordinates */
    lv_color_format_t color_format;
    union {
        lv_area_t _clip_area; /* drawing outside this is discarded */
        lv_area_t clip_area;
    };
    lv_draw_task_t* draw_task_head; /* queued tasks, in drawing order */
    lv_layer_t* parent;
    lv_layer_t* next;
    bool all_tasks_added;
    void* user_data;
};

typedef struct {
    lv_obj_t* obj;
    lv_part_t part;
    uint32_t id1;
    uint32_t id2;
    lv_layer_t* layer;
    size_t dsc_size;
    void* user_data;
} lv_draw_dsc_base_t;

typedef struct {
    lv_color_t color;
    uint8_t frac;
    lv_opa_t opa;
} lv_gradient_stop_t;

typedef struct {
    lv_gradient_stop_t stops[2];
    uint8_t stops_count;
    lv_grad_dir_t dir : 3;
} lv_grad_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side : 5;
    uint8_t border_post : 1;
    lv_color_t outline_color;
    int32_t outline_width;
    int32_t outline_pad;
    lv_opa_t outline_opa;
} lv_draw_rect_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;
    uint32_t text_length; /* bytes to draw; 0: up to the terminating NUL */
    const lv_font_t* font;
    uint32_t sel_start;
    uint32_t sel_end;
    lv_color_t color;
    lv_color_t sel_color;
    lv_color_t sel_bg_color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x; /* added to the area's left edge */
    int32_t ofs_y; /* added to the area's top edge */
    lv_opa_t opa;
    lv_base_dir_t bidi_dir;
    lv_text_align_t align;
    lv_text_flag_t flag;
    lv_text_decor_t decor : 3;
    lv_blend_mode_t blend_mode : 3;
    uint8_t text_local : 1; /* copy the text into the task (the caller may free it at once) */
} lv_draw_label_dsc_t;
#define LV_DRAW_LABEL_NO_TXT_SEL (0xFFFF)

typedef struct {
    lv_draw_dsc_base_t base;
    const void* src; /* an lv_image_dsc_t or lv_draw_buf_t (same leading layout) */
    lv_image_header_t header;
    int32_t rotation; /* only 0 is drawn */
    int32_t scale_x;  /* only LV_SCALE_NONE is drawn */
    int32_t scale_y;
    lv_point_t pivot;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode : 4;
    uint16_t antialias : 1;
    uint16_t tile : 1;
} lv_draw_image_dsc_t;
#define LV_SCALE_NONE 256

struct _lv_draw_task_t {
    lv_draw_task_t* next;
    lv_draw_task_type_t type;
    lv_area_t area;      /* the area to draw */
    lv_area_t clip_area; /* clip at the time the task was added */
    lv_layer_t* target_layer;
    volatile int state; /* lv_draw_task_state_t; written by the draw unit, read by the dispatcher */
    void* draw_dsc;     /* private copy of the descriptor */
};

/** Zero a layer record (then set draw_buf, buf_area, color_format and clip area). */
void lv_layer_init(lv_layer_t* layer);
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
/** Queue a rectangle (background fill and border; outline when set). */
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
/** Queue a text. The text pointer must stay valid until the layer is rendered unless text_local is set. */
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
/** Queue an image drawn with its top-left corner at coords->x1/y1. */
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
/** Render every task queued on the layer (waits for the draw unit) and free them. */
void lv_draw_layer_render(lv_layer_t* layer);
/** Wake the thread waiting in lv_draw_dispatch_wait_for_request. */
void lv_draw_dispatch_request(void);
void lv_draw_dispatch_wait_for_request(void);

#ifdef __cplusplus
}
#endif

#endif
