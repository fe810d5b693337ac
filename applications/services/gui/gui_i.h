/**
 * @file gui_i.h
 * The GUI service's records (for the service and its tests).
 */
#pragma once

#include "gui.h"
#include "gui_display_api.h"

#include <lvgl.h>
#include <tarn/tarn.h>

/** Capacity of the key event queue. */
#define GUI_INPUT_QUEUE_SIZE 16U
/** Rendering period of the event loop, in ticks (ms). */
#define GUI_TICK_INTERVAL 8U
/** Columns at the right of the back display that the Main layer leaves to the screen. */
#define GUI_BACK_MAIN_RIGHT_MARGIN 12

typedef struct GuiInputItem GuiInputItem;

struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    GuiInputItem* next;
};

/** Singly linked list of key callbacks, called from the head. */
typedef struct {
    GuiInputItem* head;
} GuiInputItemList;

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer; /**< the one full frame the library renders into */
    void* driver;         /**< FrontDisplaySrv* or BackDisplaySrv* */
} GuiDisplay;

struct GuiLayer {
    GuiInputItemList input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    Power* power;
    TarnEventLoop* event_loop;
    TarnMessageQueue* input_queue; /**< of InputEvent */
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};
