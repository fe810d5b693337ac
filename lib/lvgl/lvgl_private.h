/* Widget records and the draw-task records are complete types in <lvgl.h> already; this header
 * exists so code written for LVGL 9.2+ (which moved them here) builds unchanged. */
#ifndef LVGL_PRIVATE_H
#define LVGL_PRIVATE_H
#include "lvgl.h"
#endif
