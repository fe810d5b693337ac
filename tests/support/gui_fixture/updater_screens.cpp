#include "updater_screens.h"

#include <tarn/tarn.h>
#include <toolbox/color.h>

namespace gui_test {

void updater_screens_build(UpdaterScreens* screens, Gui* gui) {
    screens->gui = gui;
    gui_lock(gui);
    GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    screens->flex = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    screens->stage_label = label_alloc(flex_layout_get_base(screens->flex));
    label_set_text(screens->stage_label, "Updater is starting...");
    screens->progress_label = label_alloc(flex_layout_get_base(screens->flex));
    label_set_text(screens->progress_label, "Waiting for update...");
    Widget* front_root = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    screens->canvas = canvas_alloc(front_root, 72, 16);
    gui_unlock(gui);
}

void updater_screens_show_progress(UpdaterScreens* screens, const char* status, uint8_t percent, bool failed) {
    tarn_check(screens);
    TarnString* percent_text = tarn_string_alloc_printf("%d%%", percent);
    gui_lock(screens->gui);

    if(!failed) {
        label_set_text_fmt(screens->stage_label, "%s", status != nullptr ? status : "Unknown stage");
        label_set_text_fmt(screens->progress_label, "Update progress: %d%%", percent);
    } else {
        label_set_text_fmt(screens->stage_label, "Error: %s", status != nullptr ? status : "Unknown error");
        label_set_text_fmt(screens->progress_label, "Failed at %d%%", percent);
    }

    Canvas* canvas = screens->canvas;
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    const Color bar = color_hex_to_rgb(failed ? kColorRed : kColorGreen);
    canvas_set_fill_color(canvas, bar);
    canvas_set_line_color(canvas, bar);
    canvas_set_line_width(canvas, 1);
    const int32_t width = updater_bar_width(percent);
    if(width == 1 || width == 2) {
        canvas_draw_rect(canvas, 1, 7, width, 8, true);
    } else if(width > 2) {
        // Two rectangles give the bar 1-pixel chamfered corners.
        canvas_draw_rect(canvas, 2, 7, width - 2, 8, true);
        canvas_draw_rect(canvas, 1, 8, width, 6, true);
    }
    canvas_set_fill_color(canvas, color_hex_to_rgb(kColorWhite));
    canvas_draw_text(canvas, 16, 0, tarn_string_get_cstr(percent_text));
    canvas_draw_end(canvas);

    gui_unlock(screens->gui);
    tarn_string_free(percent_text);
}

void updater_screens_free(UpdaterScreens* screens) {
    gui_lock(screens->gui);
    label_free(screens->stage_label);
    label_free(screens->progress_label);
    flex_layout_free(screens->flex);
    canvas_free(screens->canvas);
    gui_unlock(screens->gui);
    *screens = UpdaterScreens{};
}

} // namespace gui_test
