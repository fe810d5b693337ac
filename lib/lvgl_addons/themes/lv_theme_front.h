/**
 * @file lv_theme_front.h
 * The theme of the front display (72 x 16 LED matrix): dim grey text, the focused entry in
 * white, item decorations visible only on the focused item, lists snapped to the centre.
 */
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Allocates the theme for `disp` (never freed); attach it with lv_display_set_theme. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* disp);

#ifdef __cplusplus
}
#endif
