/**
 * Basic types, coordinates, areas, colours and shared enumerations (LVGL 9 names and encodings).
 */
#ifndef LV_TYPES_H
#define LV_TYPES_H

#include "../../lv_conf.h"

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Values of LV_USE_OS and of the standard-library selections. */
#define LV_OS_NONE 0
#define LV_OS_PTHREAD 1
#define LV_OS_FREERTOS 2
#define LV_OS_CUSTOM 255
#define LV_STDLIB_BUILTIN 0
#define LV_STDLIB_CLIB 1

#define LV_VERSION_MAJOR 9
#define LV_VERSION_MINOR 2
#define LV_VERSION_PATCH 0

/* LV_RESULT_INVALID is 0, so a zero-initialised result reads as invalid. */
typedef enum {
    LV_RESULT_INVALID = 0,
    LV_RESULT_OK = 1,
} lv_result_t;

typedef uintptr_t lv_uintptr_t;
typedef intptr_t lv_intptr_t;
typedef float lv_value_precise_t;

#define LV_UNUSED(x) ((void)(x))
/* LV_MIN, LV_MAX, LV_CLAMP and LV_ABS evaluate their arguments more than once, so arguments with
   side effects run repeatedly. */
#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
/* The min bound is applied last: LV_CLAMP(0, 300, 255) gives 255, and if min exceeds max the
   result is min. */
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
/* Multiply-and-shift division by 255. For example, 65025 x 0x8081 >> 23 = 255, which is exact for
   255 x 255. */
#define LV_UDIV255(x) (((x)*0x8081U) >> 0x17)
/* Works only on true arrays; applied to a pointer it divides the pointer size instead. */
#define LV_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

/* Coordinates: plain pixels, or "special" values (percentages, content size) tagged in bit 29. */
#define LV_COORD_TYPE_SHIFT (29U)
/* Bits 29 and 30 hold the type. PX_NEG is 3 because a negative pixel value such as -1 (all bits
   set) has both bits set, so LV_COORD_IS_PX accepts it. */
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE(x) ((x)&LV_COORD_TYPE_MASK)
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_MASK)
#define LV_COORD_TYPE_PX (0 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_PX_NEG (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_IS_PX(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_PX || LV_COORD_TYPE(x) == LV_COORD_TYPE_PX_NEG)
#define LV_COORD_IS_SPEC(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_SPEC)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
/* 2^29 - 1, the largest plain value below the type bits. */
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
/* The plain part is LV_COORD_MAX, above LV_PCT_STORED_MAX, so LV_COORD_IS_PCT is false for it. */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(LV_COORD_MAX)
#define LV_PCT_STORED_MAX (LV_COORD_MAX - 1)
#define LV_PCT_POS_MAX (LV_PCT_STORED_MAX / 2)
/* Non-negative x is stored as is, capped at LV_PCT_POS_MAX. Negative x is stored as LV_PCT_POS_MAX
   - x, above that limit: -10 becomes LV_PCT_POS_MAX + 10, and LV_COORD_GET_PCT maps it back to
   -10. */
#define LV_PCT(x)                                                                                                      \
    (LV_COORD_SET_SPEC(((x) < 0 ? (LV_PCT_POS_MAX - LV_MAX((x), -LV_PCT_POS_MAX)) : LV_MIN((x), LV_PCT_POS_MAX))))
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= LV_PCT_STORED_MAX))
#define LV_COORD_GET_PCT(x)                                                                                            \
    (LV_COORD_PLAIN(x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))
#define LV_RADIUS_CIRCLE 0x7FFF
/* Scales n by LV_DPI_DEF / 160, rounding to nearest, but never below 1 for positive n. With
   LV_DPI_DEF 80, n = 3 gives (240 + 80) / 160 = 2. */
#define LV_DPX(n) LV_MAX(((LV_DPI_DEF * (n) + 80) / 160), ((n) > 0 ? 1 : 0))

/* A function form of LV_PCT, so its argument is evaluated only once. */
static inline int32_t lv_pct(int32_t x) {
    return LV_PCT(x);
}
/* Percentages scale base with truncating division: LV_PCT(50) with base 200 gives 100 and
   LV_PCT(-10) gives -20. Plain pixel values pass through unchanged. */
static inline int32_t lv_pct_to_px(int32_t v, int32_t base) {
    return LV_COORD_IS_PCT(v) ? (base * LV_COORD_GET_PCT(v)) / 100 : v;
}

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

/* Both corners are inclusive: x1 = 0 and x2 = 9 is 10 pixels wide, and x2 < x1 yields a width of 0
   or less. */
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

void lv_area_set(lv_area_t* area_p, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
static inline void lv_area_copy(lv_area_t* dest, const lv_area_t* src) {
    *dest = *src;
}
static inline int32_t lv_area_get_width(const lv_area_t* a) {
    return a->x2 - a->x1 + 1;
}
static inline int32_t lv_area_get_height(const lv_area_t* a) {
    return a->y2 - a->y1 + 1;
}
uint32_t lv_area_get_size(const lv_area_t* area_p);
void lv_area_set_width(lv_area_t* area_p, int32_t w);
void lv_area_set_height(lv_area_t* area_p, int32_t h);
void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs);
void lv_area_increase(lv_area_t* area, int32_t w_extra, int32_t h_extra);
/** Common part of a1 and a2 into res_p; false when they do not overlap. */
bool lv_area_intersect(lv_area_t* res_p, const lv_area_t* a1_p, const lv_area_t* a2_p);
void lv_area_join(lv_area_t* a_res_p, const lv_area_t* a1_p, const lv_area_t* a2_p);
bool lv_area_is_point_on(const lv_area_t* a_p, const lv_point_t* p_p, int32_t radius);
/** True when the two areas overlap or touch. */
bool lv_area_is_on(const lv_area_t* a1_p, const lv_area_t* a2_p);
/** True when ain_p lies completely inside aholder_p. */
bool lv_area_is_in(const lv_area_t* ain_p, const lv_area_t* aholder_p, int32_t radius);
static inline void lv_point_set(lv_point_t* p, int32_t x, int32_t y) {
    p->x = x;
    p->y = y;
}

/* Colours: lv_color_t is 24-bit RGB stored blue, green, red (the RGB888 byte order). */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

/* Same byte order as lv_color_t, with alpha as the fourth byte. */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

typedef uint8_t lv_opa_t;
#define LV_OPA_TRANSP 0
#define LV_OPA_0 0
#define LV_OPA_10 25
#define LV_OPA_20 51
#define LV_OPA_30 76
#define LV_OPA_40 102
#define LV_OPA_50 127
#define LV_OPA_60 153
#define LV_OPA_70 178
#define LV_OPA_80 204
#define LV_OPA_90 229
#define LV_OPA_100 255
#define LV_OPA_COVER 255
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253
/* Shifting by 8 instead of dividing by 255 comes out slightly low: 255 mixed with 255 gives 254. */
#define LV_OPA_MIX2(a1, a2) (((int32_t)(a1) * (a2)) >> 8)

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
    LV_COLOR_FORMAT_AL88 = 0x15,
    /* NATIVE is an alias of RGB888, matching the layout of lv_color_t. */
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_RGB888,
} lv_color_format_t;

/* A brace initialiser follows field order blue, green, red, so the arguments are listed in
   reverse. */
#define LV_COLOR_MAKE(r8, g8, b8)                                                                                      \
    { b8, g8, r8 }

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c;
    c.red = r;
    c.green = g;
    c.blue = b;
    return c;
}
/* Reads 0xRRGGBB: 0x123456 gives red 0x12, green 0x34, blue 0x56. */
static inline lv_color_t lv_color_hex(uint32_t c) {
    return lv_color_make((uint8_t)((c >> 16) & 0xFF), (uint8_t)((c >> 8) & 0xFF), (uint8_t)(c & 0xFF));
}
/* Each 4-bit digit is doubled: 0x1AF gives red 0x11, green 0xAA, blue 0xFF. */
static inline lv_color_t lv_color_hex3(uint32_t c) {
    return lv_color_make((uint8_t)(((c >> 4) & 0xF0) | ((c >> 8) & 0xF)), (uint8_t)((c & 0xF0) | ((c & 0xF0) >> 4)),
        (uint8_t)((c & 0xF) | ((c & 0xF) << 4)));
}
static inline lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
static inline lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}
static inline uint32_t lv_color_to_u32(lv_color_t c) {
    /* Alpha is always set to 0xFF, and the fields are packed as 0xAARRGGBB. */
    return 0xFF000000u | ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}
static inline bool lv_color_eq(lv_color_t c1, lv_color_t c2) {
    return c1.red == c2.red && c1.green == c2.green && c1.blue == c2.blue;
}
/** Brightness of a colour, the value an L8 pixel gets: (77 R + 151 G + 28 B) / 256. */
static inline uint8_t lv_color_luminance(lv_color_t c) {
    /* The weights sum to 256, so white gives (256 x 255) >> 8 = 255 without overflowing the byte. */
    return (uint8_t)((77u * c.red + 151u * c.green + 28u * c.blue) >> 8);
}
/** Mix c1 over c2: mix = 255 gives c1, 0 gives c2. */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
uint8_t lv_color_format_get_size(lv_color_format_t cf);
bool lv_color_format_has_alpha(lv_color_format_t cf);
#define LV_COLOR_FORMAT_GET_BPP(cf) lv_color_format_get_bpp(cf)
#define LV_COLOR_FORMAT_GET_SIZE(cf) lv_color_format_get_size(cf)

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
} lv_align_t;

/* Bit flags, so directions combine with |, as in LV_DIR_HOR and LV_DIR_ALL. */
typedef enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

typedef enum {
    LV_GRAD_DIR_NONE = 0,
    LV_GRAD_DIR_VER = 1,
    LV_GRAD_DIR_HOR = 2,
} lv_grad_dir_t;

/* FULL covers the four side bits, while INTERNAL is a separate bit outside FULL. */
typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

typedef enum {
    LV_BLEND_MODE_NORMAL = 0,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO = 0,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    LV_TEXT_DECOR_NONE = 0x00,
    LV_TEXT_DECOR_UNDERLINE = 0x01,
    LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
} lv_text_decor_t;

/* Bit flags that can be combined with |. */
typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01, /* Do not wrap: the text may be wider than the area. */
    LV_TEXT_FLAG_FIT = 0x02,    /* The area's width was computed from this text. */
    LV_TEXT_FLAG_BREAK_ALL = 0x04,
} lv_text_flag_t;

typedef enum {
    LV_BASE_DIR_LTR = 0x00,
    LV_BASE_DIR_RTL = 0x01,
    LV_BASE_DIR_AUTO = 0x02,
    LV_BASE_DIR_NEUTRAL = 0x20,
    LV_BASE_DIR_WEAK = 0x21,
} lv_base_dir_t;

typedef enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON = 1,
} lv_anim_enable_t;

typedef uint16_t lv_state_t;
typedef uint32_t lv_part_t;
typedef uint32_t lv_style_selector_t;

/* Forward declarations shared by the modules. */
typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_group_t lv_group_t;
typedef struct _lv_theme_t lv_theme_t;
typedef struct _lv_font_t lv_font_t;
typedef struct _lv_layer_t lv_layer_t;
typedef struct _lv_draw_task_t lv_draw_task_t;
typedef struct _lv_draw_buf_t lv_draw_buf_t;
typedef struct _lv_timer_t lv_timer_t;
typedef struct _lv_anim_t lv_anim_t;

#ifdef __cplusplus
}
#endif

#endif
