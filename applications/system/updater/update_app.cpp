#include "update_app.h"

#include <tarn/core/check.h>
#include <tarn/core/record.h>

#include <stdlib.h>

extern "C" int32_t updater_bar_width(uint8_t percent) {
    const int32_t clamped = percent > 100 ? 100 : percent;
    return clamped * UPDATER_BAR_WIDTH / 100;
}

namespace {

// The front display: a green bar (red on failure) with 1-pixel chamfered corners and
// the percentage in white above it. Caller holds the GUI lock.
void draw_progress_bar(Canvas* canvas, const char* percent_text, uint8_t percent, bool failed) {
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    const Color bar = failed ? ColorRed : ColorGreen;
    canvas_set_fill_color(canvas, bar);
    canvas_set_line_color(canvas, bar);
    canvas_set_line_width(canvas, 1);
    const int32_t width = updater_bar_width(percent);
    if(width == 1 || width == 2) {
        canvas_draw_rect(canvas, 1, 7, width, 8, true);
    } else if(width > 2) {
        // A narrower full-height rectangle over a wider shorter one leaves the corners out.
        canvas_draw_rect(canvas, 2, 7, width - 2, 8, true);
        canvas_draw_rect(canvas, 1, 8, width, 6, true);
    }
    canvas_set_fill_color(canvas, ColorWhite);
    canvas_draw_text(canvas, 16, 0, percent_text);
    canvas_draw_end(canvas);
}

} // namespace

extern "C" void updater_task_on_progress(const char* status, uint8_t overall_progress, bool failed, void* context) {
    tarn_check(context);
    Updater* updater = static_cast<Updater*>(context);
    TarnString* percent_text = tarn_string_alloc_printf("%d%%", overall_progress);

    // Nothing here waits while the lock is held: the GUI thread renders under it.
    gui_lock(updater->gui);
    if(!failed) {
        label_set_text_fmt(updater->stage_label, "%s", status != NULL ? status : "Unknown stage");
        label_set_text_fmt(updater->progress_label, "Update progress: %d%%", overall_progress);
    } else {
        label_set_text_fmt(updater->stage_label, "Error: %s", status != NULL ? status : "Unknown error");
        label_set_text_fmt(updater->progress_label, "Failed at %d%%", overall_progress);
    }
    draw_progress_bar(updater->canvas, tarn_string_get_cstr(percent_text), overall_progress, failed);
    gui_unlock(updater->gui);

    tarn_string_free(percent_text);
}

extern "C" void updater_screens_alloc(Updater* updater) {
    tarn_check(updater && updater->gui);
    gui_lock(updater->gui);
    GuiLayer* layer = gui_get_layer(updater->gui, GuiLayerIdMain);
    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    updater->flex = flex_layout_alloc(back_root, FlexLayoutTypeColumn);
    updater->stage_label = label_alloc(flex_layout_get_base(updater->flex));
    label_set_text(updater->stage_label, "Updater is starting...");
    updater->progress_label = label_alloc(flex_layout_get_base(updater->flex));
    label_set_text(updater->progress_label, "Waiting for update...");
    Widget* front_root = gui_layer_get_root_widget(layer, GuiDisplayIdFront);
    updater->canvas = canvas_alloc(front_root, UPDATER_CANVAS_WIDTH, UPDATER_CANVAS_HEIGHT);
    gui_unlock(updater->gui);
}

extern "C" void updater_screens_free(Updater* updater) {
    tarn_check(updater);
    gui_lock(updater->gui);
    // Labels before the layout that holds them: freeing a parent deletes its children.
    label_free(updater->stage_label);
    label_free(updater->progress_label);
    flex_layout_free(updater->flex);
    canvas_free(updater->canvas);
    gui_unlock(updater->gui);
    updater->stage_label = NULL;
    updater->progress_label = NULL;
    updater->flex = NULL;
    updater->canvas = NULL;
}

extern "C" Updater* updater_alloc(const char* arg) {
    Updater* updater = static_cast<Updater*>(calloc(1, sizeof(Updater)));
    updater->storage = static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
    updater->startup_arg = tarn_string_alloc_set_str(arg != NULL ? arg : "");
    updater->update_task = update_task_alloc();
    updater->gui = static_cast<Gui*>(tarn_record_open(RECORD_GUI));
    updater->event_loop = tarn_event_loop_alloc();

    updater_screens_alloc(updater);

    update_task_set_progress_cb(updater->update_task, updater_task_on_progress, updater);
    update_task_start(updater->update_task);
    return updater;
}

extern "C" void updater_free(Updater* updater) {
    tarn_check(updater);
    if(updater->update_task != NULL) {
        update_task_set_progress_cb(updater->update_task, NULL, NULL);
        update_task_free(updater->update_task);
        updater->update_task = NULL;
    }

    updater_screens_free(updater);

    tarn_event_loop_free(updater->event_loop);
    tarn_string_free(updater->startup_arg);
    tarn_record_close(RECORD_GUI);
    tarn_record_close(RECORD_STORAGE);
    free(updater);
}

extern "C" int32_t updater_srv(void* arg) {
    Updater* updater = updater_alloc(static_cast<const char*>(arg));
    // Nothing stops this loop: the screens stay until the device restarts.
    tarn_event_loop_run(updater->event_loop);
    updater_free(updater);
    return 0;
}
