// Flex layout: a widget with the library's flex layout that stretches new items across it.
#include "flex_layout.h"

#include <tarn/tarn.h>

namespace {

void flex_event_callback(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    // The event bubbles: only the layout that is the new child's own parent acts on it.
    lv_obj_t* layout = lv_event_get_current_target_obj(e);
    if(lv_event_get_target_obj(e) != layout || !lv_obj_check_type(layout, &flex_layout_lvgl_class)) return;
    lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    if(child == nullptr) return;
    const lv_flex_flow_t flow = lv_obj_get_style_flex_flow(layout, LV_PART_MAIN);
    if(flow == LV_FLEX_FLOW_COLUMN) {
        lv_obj_set_width(child, lv_pct(100));
    } else if(flow == LV_FLEX_FLOW_ROW) {
        lv_obj_set_height(child, lv_pct(100));
    }
}

void set_flow_bit(FlexLayout* instance, uint32_t bit, bool on) {
    tarn_check(instance);
    lv_obj_t* obj = &instance->base;
    uint32_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    flow = on ? (flow | bit) : (flow & ~bit);
    lv_obj_set_flex_flow(obj, static_cast<lv_flex_flow_t>(flow));
}

} // namespace

extern "C" const lv_obj_class_t flex_layout_lvgl_class = {
    &widget_lvgl_class,
    nullptr,
    nullptr,
    flex_event_callback,
    nullptr,
    "widget-flex-layout",
    LV_PCT(100),
    LV_PCT(100),
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(Widget),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    tarn_check(parent);
    tarn_check(static_cast<uint32_t>(type) < FlexLayoutTypeMax);
    lv_obj_t* obj = lv_obj_class_create_obj(&flex_layout_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    lv_obj_set_flex_flow(obj, type == FlexLayoutTypeRow ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    return reinterpret_cast<FlexLayout*>(obj);
}

extern "C" void flex_layout_free(FlexLayout* instance) {
    tarn_check(instance);
    lv_obj_delete(&instance->base);
}

extern "C" Widget* flex_layout_get_base(FlexLayout* instance) {
    tarn_check(instance);
    return instance;
}

extern "C" void flex_layout_set_spacing(FlexLayout* instance, int32_t spacing) {
    tarn_check(instance);
    lv_obj_set_style_pad_row(&instance->base, spacing, LV_PART_MAIN);
    lv_obj_set_style_pad_column(&instance->base, spacing, LV_PART_MAIN);
}

extern "C" void flex_layout_set_wrap(FlexLayout* instance, bool wrap) {
    set_flow_bit(instance, LV_FLEX_WRAP, wrap);
}

extern "C" void flex_layout_set_reverse(FlexLayout* instance, bool reverse) {
    set_flow_bit(instance, LV_FLEX_REVERSE, reverse);
}

extern "C" void flex_layout_set_align(
    FlexLayout* instance, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track_cross) {
    tarn_check(instance);
    tarn_check(main <= FlexLayoutAlignSpaceBetween && cross <= FlexLayoutAlignSpaceBetween);
    tarn_check(track_cross <= FlexLayoutAlignSpaceBetween);
    lv_obj_set_flex_align(&instance->base, static_cast<lv_flex_align_t>(main), static_cast<lv_flex_align_t>(cross),
        static_cast<lv_flex_align_t>(track_cross));
}

extern "C" void flex_layout_set_child_widget_grow(FlexLayout* instance, Widget* child, uint8_t grow) {
    tarn_check(instance && child);
    tarn_check(lv_obj_get_parent(&child->base) == &instance->base);
    lv_obj_set_flex_grow(&child->base, grow);
}
