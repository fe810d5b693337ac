/**
 * The Corvid graphics library: the subset of the LVGL 9 API the system uses, under LVGL 9's
 * names and value encodings, so the real LVGL can replace it. Include this header only.
 */
#ifndef LVGL_H
#define LVGL_H

#include "src/misc/lv_types.h"
#include "src/misc/lv_misc.h"
#include "src/misc/lv_text.h"
#include "src/misc/lv_fs.h"
#include "src/misc/lv_style.h"
#include "src/osal/lv_os.h"
#include "src/font/lv_font.h"
#include "src/draw/lv_draw.h"
#include "src/core/lv_obj.h"
#include "src/core/lv_group.h"
#include "src/display/lv_display.h"
#include "src/themes/lv_theme.h"
#include "src/layouts/lv_flex.h"
#include "src/widgets/lv_label.h"
#include "src/widgets/lv_image.h"
#include "src/widgets/lv_canvas.h"
#include "src/widgets/lv_bar.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef LV_FONT_CUSTOM_DECLARE
LV_FONT_CUSTOM_DECLARE
#endif

/** Initialise (or re-initialise after a restart) every part of the library: clears displays,
 *  timers, groups and drivers, creates the global lock and starts the software draw unit. */
void lv_init(void);
/** Delete displays, timers and groups and stop the draw unit's thread. */
void lv_deinit(void);
bool lv_is_initialized(void);

#ifdef __cplusplus
}
#endif

#endif
