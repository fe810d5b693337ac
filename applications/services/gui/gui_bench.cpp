// GUI benchmark: the wall time to render and flush one full frame of each display showing the
// updater's screens, and the system heap the GUI holds at rest.
//
//   gui_bench [frames]
#include <gui_fixture.h>
#include <tarn/tarn.h>
#include <tarn_test.h>
#include <update_app.h>

#include "gui_i.h"

#include <storage/storage_i.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

struct Figures {
    size_t heap_before = 0;
    size_t heap_gui = 0;
    size_t heap_screens = 0;
    double front_us = 0;
    double back_us = 0;
    size_t front_flushes = 0;
    size_t back_flushes = 0;
};

double time_frames(Gui* gui, GuiDisplayId id, int frames, size_t& flushes) {
    lv_display_t* disp = gui->displays[id].lv_display;
    const size_t before = id == GuiDisplayIdFront ? corvid::testing::display_capture().front.size()
                                                  : corvid::testing::display_capture().back.size();
    const auto start = std::chrono::steady_clock::now();
    for(int i = 0; i < frames; i++) {
        gui_lock(gui);
        lv_obj_invalidate(lv_display_get_screen_active(disp));
        lv_refr_now(disp);
        gui_unlock(gui);
    }
    const auto end = std::chrono::steady_clock::now();
    flushes = (id == GuiDisplayIdFront ? corvid::testing::display_capture().front.size()
                                       : corvid::testing::display_capture().back.size()) -
              before;
    return std::chrono::duration<double, std::micro>(end - start).count() / frames;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 500;
    Figures figures;
    corvid::testing::Options options;
    options.time_limit_ms = 600000;
    auto result = corvid::testing::run(
        [&] {
            // Storage and the stand-ins first, so the difference is the GUI's own.
            TarnThread* storage = tarn_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
            tarn_thread_set_appid(storage, "storage");
            tarn_thread_start(storage);
            tarn_record_open(RECORD_STORAGE);
            corvid::testing::start_display_standins();
            tarn_delay_ms(100);
            figures.heap_before = memmgr_get_free_heap();
            TarnThread* thread = tarn_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
            tarn_thread_set_appid(thread, "gui");
            tarn_thread_start(thread);
            Gui* gui = static_cast<Gui*>(tarn_record_open(RECORD_GUI));
            corvid::testing::settle();
            figures.heap_gui = figures.heap_before - memmgr_get_free_heap();
            Updater updater{};
            updater.gui = gui;
            updater_screens_alloc(&updater);
            updater_task_on_progress("Writing firmware to internal flash", 57, false, &updater);
            corvid::testing::settle();
            figures.heap_screens = figures.heap_before - memmgr_get_free_heap();
            figures.front_us = time_frames(gui, GuiDisplayIdFront, frames, figures.front_flushes);
            figures.back_us = time_frames(gui, GuiDisplayIdBack, frames, figures.back_flushes);
        },
        options);
    if(!result.finished) {
        std::fprintf(stderr, "the benchmark did not finish:\n%s\n", result.console.c_str());
        return 1;
    }
    std::printf("GUI benchmark (%d frames per display, host wall time)\n", frames);
    std::printf("  front 72 x 16 RGB888, render + flush: %8.1f us per frame (%zu flushes)\n", figures.front_us,
        figures.front_flushes);
    std::printf("  back 160 x 80 L8, render + flush:     %8.1f us per frame (%zu flushes)\n", figures.back_us,
        figures.back_flushes);
    std::printf("  system heap held by the GUI at rest:  %zu bytes\n", figures.heap_gui);
    std::printf("  ... with the updater's screens:       %zu bytes\n", figures.heap_screens);
    return 0;
}
