/**
 * Flex layout: children placed in tracks along a main axis (row or column), optionally wrapping.
 */
#ifndef LV_FLEX_H
#define LV_FLEX_H

#include "../core/lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Turn on the flex layout with this flow (a local style on the object). */
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(
    lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place, lv_flex_align_t track_cross_place);
/** Let a child take a share (grow) of the free space of its track. */
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);

#ifdef __cplusplus
}
#endif

#endif
