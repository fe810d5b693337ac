/**
 * Fonts: the lv_font_t interface and LVGL's built-in "fmt_txt" bitmap font format
 * (the format font converters emit). Glyph advance widths in fmt_txt are in 1/16 pixel.
 */
#ifndef LV_FONT_H
#define LV_FONT_H

#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LVGL_VERSION_MAJOR LV_VERSION_MAJOR
#define LVGL_VERSION_MINOR LV_VERSION_MINOR
#define LVGL_VERSION_PATCH LV_VERSION_PATCH
#define LV_VERSION_CHECK(x, y, z)                                                                                      \
    (x == LVGL_VERSION_MAJOR && (y < LVGL_VERSION_MINOR || (y == LVGL_VERSION_MINOR && z <= LVGL_VERSION_PATCH)))
#ifndef LV_ATTRIBUTE_LARGE_CONST
#define LV_ATTRIBUTE_LARGE_CONST
#endif
#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
} lv_font_glyph_format_t;

typedef enum {
    LV_FONT_SUBPX_NONE,
    LV_FONT_SUBPX_HOR,
    LV_FONT_SUBPX_VER,
    LV_FONT_SUBPX_BOTH,
} lv_font_subpx_t;

typedef enum {
    LV_FONT_KERNING_NORMAL,
    LV_FONT_KERNING_NONE,
} lv_font_kerning_t;

typedef struct {
    const lv_font_t* resolved_font; /* the font that holds the glyph; NULL for a placeholder */
    uint16_t adv_w;                 /* advance in whole pixels */
    uint16_t box_w;                 /* bitmap width */
    uint16_t box_h;                 /* bitmap height */
    int16_t ofs_x;                  /* bitmap left edge relative to the pen position */
    int16_t ofs_y;                  /* bitmap bottom edge above the base line */
    lv_font_glyph_format_t format;
    uint8_t is_placeholder : 1;
    union {
        uint32_t index;
        const void* src;
    } gid;
} lv_font_glyph_dsc_t;

struct _lv_font_t {
    bool (*get_glyph_dsc)(const lv_font_t*, lv_font_glyph_dsc_t*, uint32_t letter, uint32_t letter_next);
    /** Bitmap of the glyph as A8 rows of box_w bytes (draw_buf may hold it). */
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t*, lv_draw_buf_t*);
    void (*release_glyph)(const lv_font_t*, lv_font_glyph_dsc_t*);
    int32_t line_height; /* distance between two base lines */
    int32_t base_line;   /* base line measured from the bottom of the line */
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc;
    const lv_font_t* fallback;
    void* user_data;
};

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next);
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf);
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
static inline int32_t lv_font_get_line_height(const lv_font_t* font) {
    return font->line_height;
}
void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning);
/** The configured default font (LV_FONT_DEFAULT). */
const lv_font_t* lv_font_get_default(void);
#define lv_font_default lv_font_get_default

/* ---- fmt_txt ---- */
typedef struct {
    uint32_t bitmap_index : 20; /* byte offset of the glyph's bitmap */
    uint32_t adv_w : 12;        /* advance in 1/16 pixel */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,
} lv_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;  /* SPARSE: code points relative to range_start */
    const void* glyph_id_ofs_list; /* FULL: uint8_t (FORMAT0) or uint16_t (SPARSE) glyph id offsets */
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 2,
} lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t* glyph_bitmap; /* glyph bitmaps, each a continuous MSB-first bit stream of box_w x box_h pixels */
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc; /* indexed by glyph id; id 0 is reserved */
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc; /* kerning is not supported: must be NULL */
    uint16_t kern_scale;
    uint16_t cmap_num : 9;
    uint16_t bpp : 4; /* 1, 2, 4 or 8 bits per pixel */
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2; /* only LV_FONT_FMT_TXT_PLAIN */
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t unicode_letter, uint32_t unicode_letter_next);
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf);

#ifdef __cplusplus
}
#endif

#endif
