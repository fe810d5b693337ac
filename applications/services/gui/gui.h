/**
 * @file gui.h
 * The GUI service "Gui" (record "gui"): one graphics-library display per physical display,
 * four layers on each, rendering on the service's own event loop and key routing to widgets.
 *
 * Clients on other threads make every widget change between gui_lock and gui_unlock; the lock
 * must not be taken twice by one thread, and a thread holding it must not wait for the GUI
 * thread.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "input.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum {
    GuiDisplayIdFront = 0, /**< 72 x 16 LED matrix, RGB888 */
    GuiDisplayIdBack = 1,  /**< 160 x 80 OLED, L8 */
    GuiDisplayIdMax = 2,
} GuiDisplayId;

/** Lower numbers are nearer to the viewer. */
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

/** A layer's key callback: true when it consumed the event. */
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

/** Thread entry of the service: builds it and runs its event loop; returns 0 when stopped. */
int32_t gui_srv(void* arg);

/** Builds the service on the calling thread and publishes it as record "gui". */
Gui* gui_alloc(void);

void gui_lock(Gui* instance);
void gui_unlock(Gui* instance);

GuiLayer* gui_get_layer(Gui* instance, GuiLayerId layer_id);

/** The layer's root on a display: use it only as the parent of new widgets. */
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

/** Offers an event to the widgets on the layer (both displays); true when one consumed it. */
bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event);

/** Offers an event to every callback of the layer; true when one consumed it. */
bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event);

/** Adds a key callback at the end of the layer's list. Under the GUI lock. */
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);

/** Removes the first entry with this callback; removing one that is not there is misuse. Under
 *  the GUI lock. */
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

/** The display's full-frame buffer as last rendered (read it under the GUI lock). */
const uint8_t* gui_display_get_frame_buffer(Gui* instance, GuiDisplayId display_id);

#ifdef __cplusplus
}
#endif
