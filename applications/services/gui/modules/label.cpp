// Label: a widget holding one library label that shows the widget's own copy of the text.
#include "label.h"

#include <stdarg.h>
#include <tarn/tarn.h>

namespace {

void label_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = reinterpret_cast<Label*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->label = lv_label_create(obj);
    label->text = tarn_string_alloc();
    lv_label_set_text_static(label->label, tarn_string_get_cstr(label->text));
}

// The inner label (a child) is already gone when this runs, so freeing its text is safe.
void label_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = reinterpret_cast<Label*>(obj);
    if(label->text != nullptr) tarn_string_free(label->text);
    label->text = nullptr;
}

// The inner label follows the widget: content-sized where the widget is, otherwise as wide (high)
// as the widget, so a stretched label wraps at its width.
void label_event_callback(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    Label* label = reinterpret_cast<Label*>(obj);
    const int32_t width = lv_obj_get_style_width(obj, LV_PART_MAIN);
    const int32_t height = lv_obj_get_style_height(obj, LV_PART_MAIN);
    lv_obj_set_width(label->label, width == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : lv_pct(100));
    lv_obj_set_height(label->label, height == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : lv_pct(100));
}

void show_text(Label* instance) {
    lv_label_set_text_static(instance->label, tarn_string_get_cstr(instance->text));
}

} // namespace

extern "C" const lv_obj_class_t label_lvgl_class = {
    &widget_lvgl_class,
    label_lvgl_constructor,
    label_lvgl_destructor,
    label_event_callback,
    nullptr,
    "widget-label",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(Label),
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

extern "C" Label* label_alloc(Widget* parent) {
    tarn_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&label_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Label*>(obj);
}

extern "C" void label_free(Label* instance) {
    tarn_check(instance);
    lv_obj_delete(&instance->base.base);
}

extern "C" Widget* label_get_base(Label* instance) {
    tarn_check(instance);
    return &instance->base;
}

extern "C" void label_set_text(Label* instance, const char* text) {
    tarn_check(instance);
    tarn_check(text);
    // Setting the shown text again only re-shows it (the string must not copy onto itself).
    if(text != tarn_string_get_cstr(instance->text)) tarn_string_set_str(instance->text, text);
    show_text(instance);
}

extern "C" void label_set_text_fmt(Label* instance, const char* fmt, ...) {
    tarn_check(instance);
    tarn_check(fmt);
    va_list args;
    va_start(args, fmt);
    tarn_string_vprintf(instance->text, fmt, args);
    va_end(args);
    show_text(instance);
}

extern "C" void label_set_text_color(Label* instance, Color color) {
    tarn_check(instance);
    lv_obj_set_style_text_color(&instance->base.base, widget_color_to_lv(color), LV_PART_MAIN);
}

extern "C" void label_set_text_font_size(Label* instance, LabelFontSize size) {
    tarn_check(instance);
    lv_obj_t* obj = &instance->base.base;
    const lv_font_t* font = nullptr;
    switch(size) {
    case LabelFontSizeSmall:
        font = lv_theme_get_font_small(obj);
        break;
    case LabelFontSizeNormal:
        font = lv_theme_get_font_normal(obj);
        break;
    case LabelFontSizeLarge:
        font = lv_theme_get_font_large(obj);
        break;
    default:
        tarn_check(false);
    }
    lv_obj_set_style_text_font(obj, font, LV_PART_MAIN);
}

extern "C" void label_set_line_spacing(Label* instance, int32_t spacing) {
    tarn_check(instance);
    lv_obj_set_style_text_line_space(&instance->base.base, spacing, LV_PART_MAIN);
}

extern "C" void label_set_text_align(Label* instance, TextAlign align) {
    tarn_check(instance);
    tarn_check(align <= TextAlignRight);
    // The values are the library's LV_TEXT_ALIGN_* values.
    lv_obj_set_style_text_align(&instance->base.base, static_cast<lv_text_align_t>(align), LV_PART_MAIN);
}

extern "C" void label_set_long_content_mode(Label* instance, LabelLongContentMode mode, uint32_t duration) {
    tarn_check(instance);
    (void)duration;
    lv_label_long_mode_t long_mode = LV_LABEL_LONG_WRAP;
    switch(mode) {
    case LabelLongContentModeWrap:
        long_mode = LV_LABEL_LONG_WRAP;
        break;
    case LabelLongContentModeDots:
        long_mode = LV_LABEL_LONG_DOT;
        break;
    case LabelLongContentModeScroll:
        long_mode = LV_LABEL_LONG_SCROLL;
        break;
    case LabelLongContentModeScrollCircular:
        long_mode = LV_LABEL_LONG_SCROLL_CIRCULAR;
        break;
    case LabelLongContentModeClip:
        long_mode = LV_LABEL_LONG_CLIP;
        break;
    default:
        tarn_check(false);
    }
    lv_label_set_long_mode(instance->label, long_mode);
}
