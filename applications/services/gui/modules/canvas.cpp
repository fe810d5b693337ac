// Canvas: a widget holding one library canvas over an RGB888 draw buffer it owns.
#include "canvas.h"

#include <string.h>
#include <tarn/tarn.h>

namespace {

void canvas_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    canvas->canvas = lv_canvas_create(obj);
    canvas->fill_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_width = 1;
    canvas->fill_opacity = LV_OPA_COVER;
    canvas->line_opacity = LV_OPA_COVER;
}

// The library deletes the inner canvas (a child) before this runs; the buffer is ours.
void canvas_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    if(canvas->draw_buf != nullptr) lv_draw_buf_destroy(canvas->draw_buf);
    canvas->draw_buf = nullptr;
}

void check_drawing(Canvas* instance) {
    tarn_check(instance);
    tarn_check(instance->draw_nested > 0);
}

// Queues a filled rectangle without border: the building block of pixels and lines.
void queue_block(Canvas* instance, int32_t x1, int32_t y1, int32_t x2, int32_t y2, Color color, lv_opa_t opa) {
    lv_draw_rect_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    dsc.bg_color = widget_color_to_lv(color);
    dsc.bg_opa = opa;
    lv_area_t area = {x1, y1, x2, y2};
    lv_draw_rect(&instance->layer, &dsc, &area);
}

} // namespace

extern "C" const lv_obj_class_t canvas_lvgl_class = {
    &widget_lvgl_class,
    canvas_lvgl_constructor,
    canvas_lvgl_destructor,
    nullptr,
    nullptr,
    "widget-canvas",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    sizeof(Canvas),
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height) {
    tarn_check(parent);
    tarn_check(width > 0 && height > 0);
    lv_obj_t* obj = lv_obj_class_create_obj(&canvas_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    canvas->draw_buf = lv_draw_buf_create(
        static_cast<uint32_t>(width), static_cast<uint32_t>(height), LV_COLOR_FORMAT_RGB888, LV_STRIDE_AUTO);
    lv_draw_buf_clear(canvas->draw_buf, nullptr);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

extern "C" void canvas_free(Canvas* instance) {
    tarn_check(instance);
    lv_obj_delete(&instance->base.base);
}

extern "C" Widget* canvas_get_base(Canvas* instance) {
    tarn_check(instance);
    return &instance->base;
}

extern "C" void canvas_draw_begin(Canvas* instance) {
    tarn_check(instance);
    if(instance->draw_nested == 0) {
        // Drawing outside the library's own refresh needs the display it draws for.
        lv_refr_set_disp_refreshing(lv_obj_get_display(instance->canvas));
        lv_canvas_init_layer(instance->canvas, &instance->layer);
    }
    instance->draw_nested++;
}

extern "C" void canvas_draw_end(Canvas* instance) {
    check_drawing(instance);
    instance->draw_nested--;
    if(instance->draw_nested > 0) return;
    if(instance->layer.draw_task_head != nullptr) {
        // Renders the queued drawing into the buffer and invalidates the canvas.
        lv_canvas_finish_layer(instance->canvas, &instance->layer);
    } else {
        lv_obj_invalidate(instance->canvas);
    }
}

extern "C" void canvas_clear(Canvas* instance) {
    tarn_check(instance);
    lv_draw_buf_clear(instance->draw_buf, nullptr);
    lv_obj_invalidate(instance->canvas);
}

extern "C" void canvas_fill(Canvas* instance) {
    tarn_check(instance);
    lv_canvas_fill_bg(instance->canvas, widget_color_to_lv(instance->fill_color), instance->fill_opacity);
    lv_obj_invalidate(instance->canvas);
}

extern "C" void canvas_set_fill_color(Canvas* instance, Color color) {
    tarn_check(instance);
    instance->fill_color = color;
}

extern "C" void canvas_set_line_color(Canvas* instance, Color color) {
    tarn_check(instance);
    instance->line_color = color;
}

extern "C" void canvas_set_line_width(Canvas* instance, int32_t width) {
    tarn_check(instance);
    tarn_check(width >= 0);
    instance->line_width = width;
}

extern "C" void canvas_set_fill_opacity(Canvas* instance, uint8_t opacity) {
    tarn_check(instance);
    instance->fill_opacity = opacity;
}

extern "C" void canvas_set_line_opacity(Canvas* instance, uint8_t opacity) {
    tarn_check(instance);
    instance->line_opacity = opacity;
}

extern "C" void canvas_draw_rect(Canvas* instance, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    check_drawing(instance);
    // A zeroed descriptor, not the library's defaults: no radius, shadow or outline.
    lv_draw_rect_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    dsc.border_color = widget_color_to_lv(instance->line_color);
    dsc.border_width = instance->line_width;
    dsc.border_opa = instance->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    if(fill) {
        dsc.bg_color = widget_color_to_lv(instance->fill_color);
        dsc.bg_opa = instance->fill_opacity;
    }
    lv_area_t area = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&instance->layer, &dsc, &area);
}

extern "C" void canvas_draw_text(Canvas* instance, int32_t x, int32_t y, const char* text) {
    check_drawing(instance);
    tarn_check(text);
    lv_draw_label_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    dsc.text = text;
    dsc.text_length = static_cast<uint32_t>(strlen(text));
    // The caller may free its text before the outermost end renders it.
    dsc.text_local = 1;
    dsc.font = lv_theme_get_font_normal(&instance->base.base);
    dsc.color = widget_color_to_lv(instance->fill_color);
    dsc.opa = instance->fill_opacity;
    dsc.ofs_x = x;
    dsc.ofs_y = y;
    lv_area_t area = {x, y, instance->layer.buf_area.x2, instance->layer.buf_area.y2};
    lv_draw_label(&instance->layer, &dsc, &area);
}

extern "C" void canvas_draw_pixel(Canvas* instance, int32_t x, int32_t y, Color color) {
    check_drawing(instance);
    queue_block(instance, x, y, x, y, color, instance->line_opacity);
}

extern "C" void canvas_draw_line(Canvas* instance, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    check_drawing(instance);
    if(instance->line_width <= 0) return;
    // Bresenham's walk; each point is a square of the line width centred on it.
    const int32_t before = (instance->line_width - 1) / 2;
    const int32_t after = instance->line_width - 1 - before;
    const int32_t dx = x2 > x1 ? x2 - x1 : x1 - x2;
    const int32_t dy = y2 > y1 ? y1 - y2 : y2 - y1;
    const int32_t sx = x1 < x2 ? 1 : -1;
    const int32_t sy = y1 < y2 ? 1 : -1;
    int32_t error = dx + dy;
    int32_t x = x1;
    int32_t y = y1;
    while(true) {
        queue_block(
            instance, x - before, y - before, x + after, y + after, instance->line_color, instance->line_opacity);
        if(x == x2 && y == y2) break;
        const int32_t twice = 2 * error;
        if(twice >= dy) {
            error += dy;
            x += sx;
        }
        if(twice <= dx) {
            error += dx;
            y += sy;
        }
    }
}
