/**
 * Build configuration of the graphics library for the Corvid updater.
 * The names are LVGL 9's configuration names, so a real LVGL build can use this file.
 */
#ifndef LV_CONF_H
#define LV_CONF_H

/* A build may set some values first (the library's host tests use their own OS layer and font). */
#ifdef LV_CONF_OVERRIDES_H
#include LV_CONF_OVERRIDES_H
#endif

/* Colour depth of lv_color_t and the native format of displays: 24-bit RGB (RGB888). */
#define LV_COLOR_DEPTH 24

/* Memory comes from the C library allocator, which is the system heap. */
#define LV_USE_STDLIB_MALLOC LV_STDLIB_CLIB
#define LV_USE_STDLIB_STRING LV_STDLIB_CLIB
#define LV_USE_STDLIB_SPRINTF LV_STDLIB_CLIB

/* Operating-system support through the integration's layer (lib/lvgl_addons/osal). */
#ifndef LV_USE_OS
#define LV_USE_OS LV_OS_CUSTOM
#endif
#ifndef LV_OS_CUSTOM_INCLUDE
#define LV_OS_CUSTOM_INCLUDE <lv_tarn.h>
#endif

/* One software draw unit that renders in its own thread "swdraw". */
#define LV_USE_DRAW_SW 1
#define LV_DRAW_SW_DRAW_UNIT_CNT 1
#define LV_DRAW_THREAD_STACK_SIZE 4096
#define LV_DRAW_THREAD_PRIO LV_THREAD_PRIO_HIGH

/* Default display refresh period and dots per inch. */
#define LV_DEF_REFR_PERIOD 16
#define LV_DPI_DEF 130

/* Alignment of draw buffer rows: none, so a row is exactly width x pixel size. */
#define LV_DRAW_BUF_STRIDE_ALIGN 1
#define LV_DRAW_BUF_ALIGN 4

/* Invalidated areas remembered per display before the whole screen is redrawn. */
#define LV_INV_BUF_SIZE 32

/* Log: warnings and above (and user messages) go to the registered print callback. */
#define LV_USE_LOG 1
#ifndef LV_LOG_LEVEL
#define LV_LOG_LEVEL LV_LOG_LEVEL_WARN
#endif
#define LV_LOG_PRINTF 0

/* Library misuse: the message goes through the log, then the handler stops. */
#define LV_USE_ASSERT_NULL 1
#define LV_USE_ASSERT_MALLOC 1
#define LV_ASSERT_HANDLER_INCLUDE <stdlib.h>
#define LV_ASSERT_HANDLER abort();

/* Fonts: the default font is the integration's 1-bit "tiny5" font. */
#ifndef LV_FONT_DEFAULT
#define LV_FONT_CUSTOM_DECLARE LV_FONT_DECLARE(lv_font_tiny5_8)
#define LV_FONT_DEFAULT &lv_font_tiny5_8
#endif
#define LV_USE_FONT_PLACEHOLDER 1

/* Labels: long texts wrap; the dots mode uses this text. */
#define LV_LABEL_DOT_NUM 3

/* Widgets built into the library. */
#define LV_USE_LABEL 1
#define LV_USE_IMAGE 1
#define LV_USE_CANVAS 1
#define LV_USE_BAR 1
#define LV_USE_FLEX 1

/* File system: drivers are registered at run time (one, letter 'C', by the integration). */
#define LV_FS_MAX_PATH_LENGTH 256

#endif /* LV_CONF_H */
