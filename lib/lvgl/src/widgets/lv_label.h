/**
 * Label: a text with the object's text styles; long texts wrap, are cut with dots, or clipped.
 */
#ifndef LV_LABEL_H
#define LV_LABEL_H

#include "../core/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_POS_LAST 0xFFFF

typedef enum {
    LV_LABEL_LONG_WRAP,            /* break lines at the label's width; content height grows */
    LV_LABEL_LONG_DOT,             /* lines that do not fit end the text with "..." */
    LV_LABEL_LONG_SCROLL,          /* no animation engine here: shown as LV_LABEL_LONG_CLIP */
    LV_LABEL_LONG_SCROLL_CIRCULAR, /* no animation engine here: shown as LV_LABEL_LONG_CLIP */
    LV_LABEL_LONG_CLIP,            /* cut at the label's edges */
} lv_label_long_mode_t;
#define LV_LABEL_LONG_MODE_WRAP LV_LABEL_LONG_WRAP
#define LV_LABEL_LONG_MODE_DOTS LV_LABEL_LONG_DOT
#define LV_LABEL_LONG_MODE_SCROLL LV_LABEL_LONG_SCROLL
#define LV_LABEL_LONG_MODE_SCROLL_CIRCULAR LV_LABEL_LONG_SCROLL_CIRCULAR
#define LV_LABEL_LONG_MODE_CLIP LV_LABEL_LONG_CLIP

typedef struct {
    lv_obj_t obj;
    char* text;     /* owned unless static_txt */
    char* dot_text; /* shown text in LV_LABEL_LONG_DOT when cut, owned */
    lv_point_t size_cache;
    lv_point_t offset;
    lv_label_long_mode_t long_mode : 3;
    uint8_t static_txt : 1;
    uint8_t invalid_size_cache : 1;
} lv_label_t;

extern const lv_obj_class_t lv_label_class;

/** A label reading "Text", content-sized, long mode wrap. */
lv_obj_t* lv_label_create(lv_obj_t* parent);
/** Copy text into the label (NULL: refresh the current text). */
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...);
/** Show text without copying it; it must stay valid while the label shows it. */
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
char* lv_label_get_text(const lv_obj_t* obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif

#endif
