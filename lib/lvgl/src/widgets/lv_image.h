/**
 * Image: shows an lv_image_dsc_t / lv_draw_buf_t, an image file in LVGL's binary image format
 * ("L:path", loaded through the file-system drivers when set), or a symbol text.
 * Colour formats drawn: RGB888, XRGB8888, ARGB8888, RGB565, L8, A1/A2/A4/A8 (in the recolour
 * colour), I1/I2/I4/I8 (palette). Recolour and opacity come from the image styles.
 */
#ifndef LV_IMAGE_H
#define LV_IMAGE_H

#include "../core/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_SRC_VARIABLE,
    LV_IMAGE_SRC_FILE,
    LV_IMAGE_SRC_SYMBOL,
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

typedef struct {
    lv_obj_t obj;
    const void* src;          /* the variable, or an owned copy of the path / symbol text */
    lv_image_dsc_t* file_dsc; /* pixels loaded from a file, owned */
    int32_t w;
    int32_t h;
    lv_image_src_t src_type : 2;
} lv_image_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);
lv_image_src_t lv_image_src_get_type(const void* src);

#ifdef __cplusplus
}
#endif

#endif
