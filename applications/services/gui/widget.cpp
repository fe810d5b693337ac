// The base widget class, key delivery through widget subtrees and the plain widget operations.
#include "widget.h"

#include <tarn/tarn.h>

namespace {

void widget_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Only widgets that ask for it scroll with the keys (widget_input_feed_default).
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

bool is_widget(const lv_obj_t* obj) {
    return lv_obj_has_class(obj, &widget_lvgl_class);
}

} // namespace

extern "C" const lv_obj_class_t widget_lvgl_class = {
    &lv_obj_class,
    widget_lvgl_constructor,
    nullptr,
    nullptr,
    nullptr,
    "widget",
    LV_PCT(100),
    LV_PCT(100),
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(Widget),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" bool widget_input(Widget* instance, const InputEvent* event) {
    tarn_check(instance && event);
    lv_obj_t* obj = &instance->base;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    if(instance->input_feed_callback != nullptr && instance->input_feed_callback(instance, event)) return true;
    bool consumed = false;
    // Every child widget sees the event, also after one consumed it.
    const uint32_t count = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < count; i++) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(i));
        if(child != nullptr && is_widget(child)) {
            consumed = widget_input(reinterpret_cast<Widget*>(child), event) || consumed;
        }
    }
    return consumed || widget_input_feed_default(instance, event);
}

extern "C" bool widget_input_feed_default(Widget* instance, const InputEvent* event) {
    tarn_check(instance && event);
    lv_obj_t* obj = &instance->base;
    if(lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF) return false;
    if(event->type != InputTypeShort) return false;
    const int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    if(event->key == InputKeyUp) {
        lv_obj_scroll_by_bounded(obj, 0, -step, LV_ANIM_OFF);
        return true;
    }
    if(event->key == InputKeyDown) {
        lv_obj_scroll_by_bounded(obj, 0, step, LV_ANIM_OFF);
        return true;
    }
    return false;
}

extern "C" Widget* widget_alloc(Widget* parent) {
    tarn_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Widget*>(obj);
}

extern "C" void widget_free(Widget* instance) {
    tarn_check(instance);
    lv_obj_delete(&instance->base);
}

extern "C" void widget_set_input_feed_callback(Widget* instance, WidgetInputFeedCallback callback) {
    tarn_check(instance);
    instance->input_feed_callback = callback;
}

extern "C" void widget_set_visible(Widget* instance, bool visible) {
    tarn_check(instance);
    lv_obj_update_flag(&instance->base, LV_OBJ_FLAG_HIDDEN, !visible);
}

extern "C" bool widget_is_visible(Widget* instance) {
    tarn_check(instance);
    return !lv_obj_has_flag(&instance->base, LV_OBJ_FLAG_HIDDEN);
}

extern "C" void widget_set_ignore_layout(Widget* instance, bool ignore) {
    tarn_check(instance);
    lv_obj_update_flag(&instance->base, LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

extern "C" bool widget_does_ignore_layout(Widget* instance) {
    tarn_check(instance);
    return lv_obj_has_flag(&instance->base, LV_OBJ_FLAG_IGNORE_LAYOUT);
}

extern "C" void widget_set_width(Widget* instance, int32_t width) {
    tarn_check(instance);
    lv_obj_set_width(&instance->base, width);
}

extern "C" int32_t widget_get_width(Widget* instance) {
    tarn_check(instance);
    lv_obj_update_layout(&instance->base);
    return lv_obj_get_width(&instance->base);
}

extern "C" void widget_set_height(Widget* instance, int32_t height) {
    tarn_check(instance);
    lv_obj_set_height(&instance->base, height);
}

extern "C" int32_t widget_get_height(Widget* instance) {
    tarn_check(instance);
    lv_obj_update_layout(&instance->base);
    return lv_obj_get_height(&instance->base);
}

extern "C" void widget_set_size(Widget* instance, int32_t width, int32_t height) {
    tarn_check(instance);
    lv_obj_set_size(&instance->base, width, height);
}

extern "C" void widget_set_size_content(Widget* instance) {
    widget_set_size(instance, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

extern "C" void widget_set_width_content(Widget* instance) {
    widget_set_width(instance, LV_SIZE_CONTENT);
}

extern "C" void widget_set_height_content(Widget* instance) {
    widget_set_height(instance, LV_SIZE_CONTENT);
}

extern "C" void widget_set_pos_x(Widget* instance, int32_t x) {
    tarn_check(instance);
    lv_obj_set_x(&instance->base, x);
}

extern "C" void widget_set_pos_y(Widget* instance, int32_t y) {
    tarn_check(instance);
    lv_obj_set_y(&instance->base, y);
}

extern "C" void widget_set_pos(Widget* instance, int32_t x, int32_t y) {
    tarn_check(instance);
    lv_obj_set_pos(&instance->base, x, y);
}

extern "C" void widget_set_align(Widget* instance, Align align) {
    tarn_check(instance);
    tarn_check(align <= AlignCenter);
    // The values are the library's LV_ALIGN_* values.
    lv_obj_set_align(&instance->base, static_cast<lv_align_t>(align));
}

extern "C" void widget_move_to_foreground(Widget* instance) {
    tarn_check(instance);
    lv_obj_move_foreground(&instance->base);
}

extern "C" void widget_move_to_background(Widget* instance) {
    tarn_check(instance);
    lv_obj_move_background(&instance->base);
}

extern "C" void widget_set_scrollbar_mode(Widget* instance, WidgetScrollBarMode mode) {
    tarn_check(instance);
    tarn_check(mode <= WidgetScrollBarModeAuto);
    lv_obj_set_scrollbar_mode(&instance->base, static_cast<lv_scrollbar_mode_t>(mode));
}

extern "C" void widget_set_background_color(Widget* instance, Color color, float opacity) {
    tarn_check(instance);
    if(!(opacity > 0.0f)) opacity = 0.0f; // also catches NaN
    if(opacity > 1.0f) opacity = 1.0f;
    lv_obj_set_style_bg_color(&instance->base, widget_color_to_lv(color), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(&instance->base, static_cast<lv_opa_t>(opacity * 255.0f + 0.5f), LV_PART_MAIN);
}

extern "C" void widget_set_padding(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    tarn_check(instance);
    lv_obj_t* obj = &instance->base;
    lv_obj_set_style_pad_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(obj, bottom, LV_PART_MAIN);
}

extern "C" void widget_set_margin(Widget* instance, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    tarn_check(instance);
    lv_obj_t* obj = &instance->base;
    lv_obj_set_style_margin_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_margin_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_margin_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(obj, bottom, LV_PART_MAIN);
}

extern "C" void widget_set_blend_mode(Widget* instance, WidgetBlendMode mode) {
    tarn_check(instance);
    tarn_check(mode <= WidgetBlendModeDifference);
    lv_obj_set_style_blend_mode(&instance->base, static_cast<lv_blend_mode_t>(mode), LV_PART_MAIN);
}

extern "C" WidgetBlendMode widget_get_blend_mode(Widget* instance) {
    tarn_check(instance);
    return static_cast<WidgetBlendMode>(lv_obj_get_style_blend_mode(&instance->base, LV_PART_MAIN));
}
