/**
 * @file update_app.h
 * The updater service "UpdaterSvc": starts the update task at once and shows its
 * reports on both displays, two text lines on the back display and a progress bar
 * with the percentage on the front display. It has no input: the update runs
 * unattended to the restart or to the error screen.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <gui/gui.h>
#include <gui/modules/canvas.h>
#include <gui/modules/flex_layout.h>
#include <gui/modules/label.h>
#include <storage/storage.h>
#include <tarn/core/event_loop.h>
#include <tarn/core/string.h>
#include <toolbox/color.h>
#include <update_task.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The front display's colours as 0xRRGGBB ... */
#define UPDATER_COLOR_PROGRESS 0x008C14U /**< green: the update goes on */
#define UPDATER_COLOR_FAILURE 0x8C000AU  /**< red: the update stopped */
#define UPDATER_COLOR_TEXT 0xFFFFFFU     /**< white: the percentage */

#define UPDATER_COLOR_RECORD(hex)                                                                                      \
    { (uint8_t)((hex)&0xFF), (uint8_t)(((hex) >> 8) & 0xFF), (uint8_t)((hex) >> 16) }
/** ... and as the Color records the canvas takes. */
static const Color ColorGreen = UPDATER_COLOR_RECORD(UPDATER_COLOR_PROGRESS);
static const Color ColorRed = UPDATER_COLOR_RECORD(UPDATER_COLOR_FAILURE);
static const Color ColorWhite = UPDATER_COLOR_RECORD(UPDATER_COLOR_TEXT);

/** Size of the front display's canvas, and the bar's full width inside it. */
#define UPDATER_CANVAS_WIDTH 72
#define UPDATER_CANVAS_HEIGHT 16
#define UPDATER_BAR_WIDTH 70

typedef struct {
    Gui* gui;
    Storage* storage; /**< held while the service lives */
    TarnEventLoop* event_loop;
    FlexLayout* flex;        /**< column on the back display */
    Label* stage_label;      /**< top line: the stage, or the error */
    Label* progress_label;   /**< second line: the percentage */
    Canvas* canvas;          /**< the front display's bar and percentage */
    UpdateTask* update_task; /**< owned */
    TarnString* startup_arg; /**< copy of the start-up argument; not used further */
} Updater;

/** Thread entry of "UpdaterSvc": start, run the idle event loop, tear down; returns 0. */
int32_t updater_srv(void* arg);

/** Builds the screens and starts the update task. On the service thread. */
Updater* updater_alloc(const char* arg);

/** Stops the task (waiting for its worker) and frees the screens; only after the loop stopped. */
void updater_free(Updater* updater);

/** The update task's progress callback: both screens for one report. On the worker thread. */
void updater_task_on_progress(const char* status, uint8_t overall_progress, bool failed, void* context);

/**
 * The screens alone, without a task (for the GUI's pixel tests and benchmark, which draw
 * with this code): with `updater->gui` set, builds the back display's column of two
 * labels and the front display's canvas under the GUI lock, with the starting texts.
 */
void updater_screens_alloc(Updater* updater);

/** Frees what updater_screens_alloc built, under the GUI lock. */
void updater_screens_free(Updater* updater);

/** Bar width in pixels for a percentage: 0 to UPDATER_BAR_WIDTH. */
int32_t updater_bar_width(uint8_t percent);

#ifdef __cplusplus
}
#endif
