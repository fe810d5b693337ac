// The GUI service: the graphics library's one instance, its two displays, the layers, rendering
// on the service's event loop and key routing.
#include "gui_i.h"

#include <fs/lv_fs.h>
#include <themes/lv_theme_back.h>
#include <themes/lv_theme_front.h>

#include <string.h>

#define TAG "Gui"

namespace {

constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr uint32_t kFrontBufferSize = kFrontWidth * kFrontHeight * 3;

void gui_log_callback(lv_log_level_t level, const char* buf) {
    // The library ends every line with a newline; the log adds its own line end.
    char* message = strdup(buf);
    const size_t length = strlen(message);
    if(length > 0) message[length - 1] = '\0';
    TarnLogLevel tarn_level = TarnLogLevelDebug;
    if(level == LV_LOG_LEVEL_INFO) {
        tarn_level = TarnLogLevelInfo;
    } else if(level == LV_LOG_LEVEL_WARN) {
        tarn_level = TarnLogLevelWarn;
    } else if(level == LV_LOG_LEVEL_ERROR) {
        tarn_level = TarnLogLevelError;
    }
    tarn_log_print_format(tarn_level, TAG, "%s", message);
    free(message);
}

GuiDisplay* gui_display_of(lv_display_t* disp, uint8_t* px_map) {
    GuiDisplay* display = static_cast<GuiDisplay*>(lv_display_get_user_data(disp));
    tarn_check(display);
    // Direct mode: the library only ever renders into the display's own full frame.
    tarn_check(px_map == display->draw_buffer);
    return display;
}

// The area is ignored: the buffer always holds the whole picture, and the display services take
// whole frames, copying or converting them before they return.
void gui_flush_front_callback(lv_display_t* disp, const lv_area_t*, uint8_t* px_map) {
    GuiDisplay* display = gui_display_of(disp, px_map);
    front_display_draw(static_cast<FrontDisplaySrv*>(display->driver), display->draw_buffer);
    lv_display_flush_ready(disp);
}

void gui_flush_back_callback(lv_display_t* disp, const lv_area_t*, uint8_t* px_map) {
    GuiDisplay* display = gui_display_of(disp, px_map);
    back_display_draw(static_cast<BackDisplaySrv*>(display->driver), display->draw_buffer);
    lv_display_flush_ready(disp);
}

void gui_tick_callback(void*) {
    lv_timer_periodic_handler();
}

void gui_input_dispatch(Gui* gui, const InputEvent* event) {
    for(uint32_t id = 0; id < GuiLayerIdMax; id++) {
        GuiLayer* layer = &gui->layers[id];
        if(gui_layer_feed_input(layer, event)) return;
        if(gui_layer_feed_user_input(layer, event)) return;
    }
    // No layer wanted it: the event is dropped.
}

void gui_input_queue_callback(TarnEventLoopObject* object, void* context) {
    tarn_assert(context);
    Gui* gui = static_cast<Gui*>(context);
    tarn_assert(object == gui->input_queue);
    lv_lock();
    InputEvent event;
    while(tarn_message_queue_get(gui->input_queue, &event, 0) == TarnStatusOk) {
        gui_input_dispatch(gui, &event);
    }
    lv_unlock();
}

void gui_init_display(GuiDisplay* display, int32_t width, int32_t height, lv_color_format_t color_format,
    uint32_t buffer_size, const char* record, lv_display_flush_cb_t flush_cb,
    lv_theme_t* (*theme_alloc)(lv_display_t*)) {
    display->draw_buffer = static_cast<uint8_t*>(malloc(buffer_size));
    display->lv_display = lv_display_create(width, height);
    display->driver = tarn_record_open(record);
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, flush_cb);
    lv_display_set_color_format(display->lv_display, color_format);
    lv_display_set_buffers(
        display->lv_display, display->draw_buffer, nullptr, buffer_size, LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(display->lv_display, theme_alloc(display->lv_display));
}

void gui_init_front(Gui* gui) {
    gui_init_display(&gui->displays[GuiDisplayIdFront], kFrontWidth, kFrontHeight, LV_COLOR_FORMAT_RGB888,
        kFrontBufferSize, RECORD_FRONT_DISPLAY, gui_flush_front_callback, lv_theme_front_alloc);
}

void gui_init_back(Gui* gui) {
    const size_t width = back_display_get_width();
    const size_t height = back_display_get_height();
    gui_init_display(&gui->displays[GuiDisplayIdBack], static_cast<int32_t>(width), static_cast<int32_t>(height),
        LV_COLOR_FORMAT_L8, static_cast<uint32_t>(width * height), RECORD_BACK_DISPLAY, gui_flush_back_callback,
        lv_theme_back_alloc);
}

lv_obj_t* gui_get_layer_root(lv_display_t* disp, GuiDisplayId display_id, uint32_t layer_id) {
    switch(layer_id) {
    case GuiLayerIdSystem:
        return lv_display_get_layer_sys(disp);
    case GuiLayerIdTop:
        return lv_display_get_layer_top(disp);
    case GuiLayerIdMain: {
        lv_obj_t* screen = lv_display_get_screen_active(disp);
        if(display_id == GuiDisplayIdFront) return screen;
        // The back display's Main layer leaves the rightmost columns to the screen itself.
        lv_obj_t* root = lv_obj_create(screen);
        lv_obj_set_pos(root, 0, 0);
        lv_obj_set_size(root, lv_display_get_horizontal_resolution(disp) - GUI_BACK_MAIN_RIGHT_MARGIN,
            lv_display_get_vertical_resolution(disp));
        return root;
    }
    case GuiLayerIdBottom:
        return lv_display_get_layer_bottom(disp);
    default:
        tarn_crash(nullptr);
    }
}

void gui_init_layers(Gui* gui) {
    for(uint32_t layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
        GuiLayer* layer = &gui->layers[layer_id];
        for(uint32_t display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
            tarn_assert(layer->root_objs[display_id] == nullptr);
            lv_obj_t* root = gui_get_layer_root(
                gui->displays[display_id].lv_display, static_cast<GuiDisplayId>(display_id), layer_id);
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
            layer->root_objs[display_id] = root;
        }
        layer->input_list.head = nullptr;
    }
}

} // namespace

extern "C" Gui* gui_alloc(void) {
    Gui* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    gui->power = static_cast<Power*>(tarn_record_open(RECORD_POWER));

    gui->event_loop = tarn_event_loop_alloc();
    gui->input_queue = tarn_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    tarn_event_loop_subscribe_message_queue(
        gui->event_loop, gui->input_queue, TarnEventLoopEventIn, gui_input_queue_callback, gui);
    tarn_event_loop_tick_set(gui->event_loop, GUI_TICK_INTERVAL, gui_tick_callback, gui);

    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(tarn_get_tick);
    lv_delay_set_cb(tarn_delay_ms);
    lv_log_register_print_cb(gui_log_callback);

    // The front display is created first and so is the library's default display.
    gui_init_front(gui);
    gui_init_back(gui);
    gui_init_layers(gui);

    tarn_record_create(RECORD_GUI, gui);
    return gui;
}

extern "C" int32_t gui_srv(void*) {
    Gui* gui = gui_alloc();
    tarn_event_loop_run(gui->event_loop);
    return 0;
}

extern "C" void gui_lock(Gui* instance) {
    tarn_check(instance);
    lv_lock();
}

extern "C" void gui_unlock(Gui* instance) {
    tarn_check(instance);
    lv_unlock();
}

extern "C" GuiLayer* gui_get_layer(Gui* instance, GuiLayerId layer_id) {
    tarn_check(instance);
    tarn_check(static_cast<uint32_t>(layer_id) < GuiLayerIdMax);
    return &instance->layers[layer_id];
}

extern "C" Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    tarn_check(layer);
    tarn_check(static_cast<uint32_t>(display_id) < GuiDisplayIdMax);
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

extern "C" bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event) {
    tarn_check(layer && event);
    bool consumed = false;
    // Every widget of the layer on both displays sees the event, also after one consumed it.
    for(uint32_t display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
        lv_obj_t* root = layer->root_objs[display_id];
        const uint32_t count = lv_obj_get_child_count(root);
        for(uint32_t i = 0; i < count; i++) {
            lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(i));
            if(child != nullptr && lv_obj_has_class(child, &widget_lvgl_class)) {
                consumed = widget_input(reinterpret_cast<Widget*>(child), event) || consumed;
            }
        }
    }
    return consumed;
}

extern "C" bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event) {
    tarn_check(layer && event);
    bool consumed = false;
    for(GuiInputItem* item = layer->input_list.head; item != nullptr; item = item->next) {
        consumed = item->callback(event, item->context) || consumed;
    }
    return consumed;
}

extern "C" void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    tarn_check(layer && callback);
    GuiInputItem* item = static_cast<GuiInputItem*>(calloc(1, sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    GuiInputItem** tail = &layer->input_list.head;
    while(*tail != nullptr) tail = &(*tail)->next;
    *tail = item;
}

extern "C" void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    tarn_check(layer && callback);
    GuiInputItem** link = &layer->input_list.head;
    while(*link != nullptr && (*link)->callback != callback) link = &(*link)->next;
    tarn_check(*link != nullptr);
    GuiInputItem* item = *link;
    *link = item->next;
    free(item);
}

extern "C" const uint8_t* gui_display_get_frame_buffer(Gui* instance, GuiDisplayId display_id) {
    tarn_check(instance);
    tarn_check(static_cast<uint32_t>(display_id) < GuiDisplayIdMax);
    return instance->displays[display_id].draw_buffer;
}
