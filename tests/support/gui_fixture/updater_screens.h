// The updater's two screens, built and drawn exactly as the updater service does: a column of
// two labels on the back display ("Updater is starting..." / "Waiting for update...") and a
// 72 x 16 progress canvas on the front display. Used by the GUI's pixel tests and benchmark and
// by the updater's own tests. Run inside a booted system with the GUI started.
#pragma once

#include <gui/gui.h>
#include <gui/modules/canvas.h>
#include <gui/modules/flex_layout.h>
#include <gui/modules/label.h>

#include <cstdint>

namespace gui_test {

// The updater's colours, 0xRRGGBB.
inline constexpr uint32_t kColorGreen = 0x008C14;
inline constexpr uint32_t kColorRed = 0x8C000A;
inline constexpr uint32_t kColorWhite = 0xFFFFFF;

struct UpdaterScreens {
    Gui* gui = nullptr;
    FlexLayout* flex = nullptr;
    Label* stage_label = nullptr;
    Label* progress_label = nullptr;
    Canvas* canvas = nullptr;
};

// Builds both screens under the GUI lock, with the starting texts.
void updater_screens_build(UpdaterScreens* screens, Gui* gui);

// A progress report: the two texts and the front bar with its percentage (red when failed).
void updater_screens_show_progress(UpdaterScreens* screens, const char* status, uint8_t percent, bool failed);

// Frees the widgets under the GUI lock (labels, then their layout, then the canvas).
void updater_screens_free(UpdaterScreens* screens);

// Bar width in pixels for a percentage: 0 to 70.
inline int updater_bar_width(uint8_t percent) {
    return percent * 70 / 100;
}

} // namespace gui_test
