/**
 * Styles: lists of property values, attached to objects for a part and state (a selector).
 */
#ifndef LV_STYLE_H
#define LV_STYLE_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Flex layout values (LVGL's encoding: bit 0 column, bit 2 wrap, bit 3 reverse). ---- */
#define LV_FLEX_COLUMN (1 << 0)
/* Bit 1 is not used. These flow bits are ORed with LV_FLEX_COLUMN to build each lv_flex_flow_t
   value. */
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)

/* The values count up from 0 in this order. LV_FLEX_ALIGN_START is therefore 0, which is what
   lv_style_prop_get_default returns for the three flex place properties. */
typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

/* Each flow ORs the direction, wrap and reverse bits. For example, COLUMN_WRAP_REVERSE is 1 | 4 |
   8 = 13. ROW is 0, so it is the value a style has when FLEX_FLOW is not set. */
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

/* Stored in the LAYOUT property as a uint16_t in the num member. The zero default means no layout. */
typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX = 1,
} lv_layout_t;

/* ---- Parts and states (plain integers so selectors combine them freely in C and C++) ---- */
#define LV_STATE_DEFAULT 0x0000
/* Each state is a single bit in the low 16 bits, so several states can be ORed into one selector.
   lv_obj_style_get_selector_state reads them back with the 0xFFFF mask. */
#define LV_STATE_CHECKED 0x0001
#define LV_STATE_FOCUSED 0x0002
#define LV_STATE_FOCUS_KEY 0x0004
#define LV_STATE_EDITED 0x0008
#define LV_STATE_HOVERED 0x0010
#define LV_STATE_PRESSED 0x0020
#define LV_STATE_SCROLLED 0x0040
#define LV_STATE_DISABLED 0x0080
/* The four user states take the top four bits. Bits 0x0100 to 0x0800 are not assigned here. */
#define LV_STATE_USER_1 0x1000
#define LV_STATE_USER_2 0x2000
#define LV_STATE_USER_3 0x4000
#define LV_STATE_USER_4 0x8000
#define LV_STATE_ANY 0xFFFF

/* Parts sit in bits 16 to 23 as numbers, not as bit flags. KNOB (0x030000) equals SCROLLBAR |
   INDICATOR, so parts must be compared, never ORed together. MAIN is 0, so a selector that holds
   only states refers to the main part. */
#define LV_PART_MAIN 0x000000
#define LV_PART_SCROLLBAR 0x010000
#define LV_PART_INDICATOR 0x020000
#define LV_PART_KNOB 0x030000
#define LV_PART_SELECTED 0x040000
#define LV_PART_ITEMS 0x050000
#define LV_PART_CURSOR 0x060000
/* Custom parts start at 0x08; 0x07 is left unused. */
#define LV_PART_CUSTOM_FIRST 0x080000
/* ANY fits inside the 0xFF0000 part mask used by lv_obj_style_get_selector_part. */
#define LV_PART_ANY 0x0F0000

/* Which member is valid depends on the field column of LV_STYLE_PROP_LIST. Integers, enums,
   opacities and bools go in num, the font pointer goes in ptr, and colours go in color. */
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

/* One byte per id. The generated ids must stay below 0xFF, which is reserved for
   LV_STYLE_PROP_ANY. */
typedef uint8_t lv_style_prop_t;

/* NOT_FOUND is 0, so a zeroed result means the property was absent. */
typedef enum {
    LV_STYLE_RES_NOT_FOUND,
    LV_STYLE_RES_FOUND,
} lv_style_res_t;

/* Per-property flag bits. They are kept in the prop_flags table built from LV_STYLE_PROP_LIST and
   read through lv_style_prop_get_flags. */
#define LV_STYLE_PROP_FLAG_NONE 0
#define LV_STYLE_PROP_FLAG_INHERITABLE (1 << 0)     /* looked up on the parent when not set */
#define LV_STYLE_PROP_FLAG_LAYOUT_UPDATE (1 << 1)   /* changes sizes or positions */
#define LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE (1 << 2) /* changes the area drawn outside the object */

/* The properties: PROP_(ID, name, C type, union member, flags). */
#define LV_STYLE_PROP_LIST(PROP_)                                                                                      \
    PROP_(WIDTH, width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                                \
    PROP_(MIN_WIDTH, min_width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                        \
    PROP_(MAX_WIDTH, max_width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                        \
    PROP_(HEIGHT, height, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                              \
    PROP_(MIN_HEIGHT, min_height, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                      \
    PROP_(MAX_HEIGHT, max_height, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                      \
    PROP_(X, x, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                                        \
    PROP_(Y, y, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                                        \
    PROP_(ALIGN, align, lv_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                             \
    PROP_(TRANSLATE_X, translate_x, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                    \
    PROP_(TRANSLATE_Y, translate_y, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                    \
    PROP_(PAD_TOP, pad_top, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                            \
    PROP_(PAD_BOTTOM, pad_bottom, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                      \
    PROP_(PAD_LEFT, pad_left, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                          \
    PROP_(PAD_RIGHT, pad_right, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                        \
    PROP_(PAD_ROW, pad_row, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                            \
    PROP_(PAD_COLUMN, pad_column, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                      \
    PROP_(MARGIN_TOP, margin_top, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                      \
    PROP_(MARGIN_BOTTOM, margin_bottom, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                \
    PROP_(MARGIN_LEFT, margin_left, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                    \
    PROP_(MARGIN_RIGHT, margin_right, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                  \
    PROP_(BG_COLOR, bg_color, lv_color_t, color, 0)                                                                    \
    PROP_(BG_OPA, bg_opa, lv_opa_t, num, 0)                                                                            \
    PROP_(BG_GRAD_COLOR, bg_grad_color, lv_color_t, color, 0)                                                          \
    PROP_(BG_GRAD_DIR, bg_grad_dir, lv_grad_dir_t, num, 0)                                                             \
    PROP_(BG_MAIN_STOP, bg_main_stop, int32_t, num, 0)                                                                 \
    PROP_(BG_GRAD_STOP, bg_grad_stop, int32_t, num, 0)                                                                 \
    PROP_(BG_MAIN_OPA, bg_main_opa, lv_opa_t, num, 0)                                                                  \
    PROP_(BG_GRAD_OPA, bg_grad_opa, lv_opa_t, num, 0)                                                                  \
    PROP_(BORDER_COLOR, border_color, lv_color_t, color, 0)                                                            \
    PROP_(BORDER_OPA, border_opa, lv_opa_t, num, 0)                                                                    \
    PROP_(BORDER_WIDTH, border_width, int32_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                  \
    PROP_(BORDER_SIDE, border_side, lv_border_side_t, num, 0)                                                          \
    PROP_(BORDER_POST, border_post, bool, num, 0)                                                                      \
    PROP_(OUTLINE_WIDTH, outline_width, int32_t, num, LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE)                              \
    PROP_(OUTLINE_COLOR, outline_color, lv_color_t, color, 0)                                                          \
    PROP_(OUTLINE_OPA, outline_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE)                                 \
    PROP_(OUTLINE_PAD, outline_pad, int32_t, num, LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE)                                  \
    PROP_(IMAGE_OPA, image_opa, lv_opa_t, num, 0)                                                                      \
    PROP_(IMAGE_RECOLOR, image_recolor, lv_color_t, color, 0)                                                          \
    PROP_(IMAGE_RECOLOR_OPA, image_recolor_opa, lv_opa_t, num, 0)                                                      \
    PROP_(TEXT_COLOR, text_color, lv_color_t, color, LV_STYLE_PROP_FLAG_INHERITABLE)                                   \
    PROP_(TEXT_OPA, text_opa, lv_opa_t, num, LV_STYLE_PROP_FLAG_INHERITABLE)                                           \
    PROP_(TEXT_FONT, text_font, const lv_font_t*, ptr,                                                                 \
        LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                             \
    PROP_(TEXT_LETTER_SPACE, text_letter_space, int32_t, num,                                                          \
        LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                             \
    PROP_(TEXT_LINE_SPACE, text_line_space, int32_t, num,                                                              \
        LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                             \
    PROP_(TEXT_DECOR, text_decor, lv_text_decor_t, num, LV_STYLE_PROP_FLAG_INHERITABLE)                                \
    PROP_(TEXT_ALIGN, text_align, lv_text_align_t, num,                                                                \
        LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                             \
    PROP_(RADIUS, radius, int32_t, num, 0)                                                                             \
    PROP_(OPA, opa, lv_opa_t, num, 0)                                                                                  \
    PROP_(BLEND_MODE, blend_mode, lv_blend_mode_t, num, 0)                                                             \
    PROP_(BASE_DIR, base_dir, lv_base_dir_t, num, LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)   \
    PROP_(LAYOUT, layout, uint16_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                             \
    PROP_(FLEX_FLOW, flex_flow, lv_flex_flow_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                                 \
    PROP_(FLEX_MAIN_PLACE, flex_main_place, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                    \
    PROP_(FLEX_CROSS_PLACE, flex_cross_place, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                  \
    PROP_(FLEX_TRACK_PLACE, flex_track_place, lv_flex_align_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)                  \
    PROP_(FLEX_GROW, flex_grow, uint8_t, num, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)

/* The X-macro turns each list row into LV_STYLE_<ID>. Because INV is 0, WIDTH gets 1 and each
   following row counts up. _LV_STYLE_LAST_BUILT_IN_PROP is one past the last row. Reordering the
   list changes the ids and the index into the flags table. */
#define LV_STYLE_PROP_ENUM_(id, name, type, field, flags) LV_STYLE_##id,
enum {
    LV_STYLE_PROP_INV = 0,
    LV_STYLE_PROP_LIST(LV_STYLE_PROP_ENUM_) _LV_STYLE_LAST_BUILT_IN_PROP,
    /* lv_style_prop_has_flag reports every flag as set for ANY. */
    LV_STYLE_PROP_ANY = 0xFF,
};
#undef LV_STYLE_PROP_ENUM_

/* One property id paired with its value, interpreted through the member named in the list. */
typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_entry_t;

/* An unsorted array that holds each property at most once, because lv_style_set_prop overwrites an
   existing entry. An empty style has entries null and prop_cnt 0. */
typedef struct {
    lv_style_entry_t* entries; /* prop_cnt entries, allocated */
    /* A uint8_t, so it can count up to 255 entries, more than the number of built-in properties. */
    uint8_t prop_cnt;
} lv_style_t;

/** Initialise an empty style (call once before use; a style record is never copied). */
void lv_style_init(lv_style_t* style);
/** Remove every property and free the storage. */
void lv_style_reset(lv_style_t* style);
/* Replaces the value if the property is already present, otherwise appends it. The id must lie
   between INV and _LV_STYLE_LAST_BUILT_IN_PROP, exclusive, or the assertion fires. */
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
/* Linear search. *value is written only when the result is LV_STYLE_RES_FOUND. */
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
/* Returns false when the property is absent. Removal does not keep the order of the remaining
   entries. */
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t* style);
/* Always true for LV_STYLE_PROP_ANY. */
bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag);
/* Returns 0 for ids at or past _LV_STYLE_LAST_BUILT_IN_PROP. */
uint8_t lv_style_prop_get_flags(lv_style_prop_t prop);
/** Value a property has when no style sets it (width and height default per class instead). */
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

/* Declares one typed setter per list row, for example lv_style_set_width(style, int32_t). Each
   setter wraps its value and calls lv_style_set_prop. */
#define LV_STYLE_SETTER_DECL_(id, name, type, field, flags) void lv_style_set_##name(lv_style_t* style, type value);
LV_STYLE_PROP_LIST(LV_STYLE_SETTER_DECL_)
#undef LV_STYLE_SETTER_DECL_

void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height);
/* The pad and margin helpers below set several sides through the single-property setters. pad_gap
   sets pad_row and pad_column. */
void lv_style_set_pad_all(lv_style_t* style, int32_t value);
void lv_style_set_pad_hor(lv_style_t* style, int32_t value);
void lv_style_set_pad_ver(lv_style_t* style, int32_t value);
void lv_style_set_pad_gap(lv_style_t* style, int32_t value);
void lv_style_set_margin_all(lv_style_t* style, int32_t value);
void lv_style_set_margin_hor(lv_style_t* style, int32_t value);
void lv_style_set_margin_ver(lv_style_t* style, int32_t value);

/* Keeps bits 16 to 23. For example, LV_PART_KNOB | LV_STATE_PRESSED = 0x030020 gives 0x030000. */
static inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) {
    return selector & 0xFF0000;
}
/* Keeps the low 16 bits. For example, 0x030020 gives 0x0020 (PRESSED). */
static inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    return (lv_state_t)(selector & 0xFFFF);
}

#ifdef __cplusplus
}
#endif

#endif
