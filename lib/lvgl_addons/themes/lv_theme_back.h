/**
 * @file lv_theme_back.h
 * The theme of the back display (160 x 80 OLED, grey levels): light grey text on black, the
 * focused list entry drawn inverted (white rounded background, black text).
 */
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Allocates the theme for `disp` (never freed); attach it with lv_display_set_theme. */
lv_theme_t* lv_theme_back_alloc(lv_display_t* disp);

#ifdef __cplusplus
}
#endif
