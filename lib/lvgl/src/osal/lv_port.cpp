// The library's binding to the integration: the OS layer (global lock, the "swdraw" thread and
// the thread-synchronisation objects) and the default font. This is the only source compiled
// against the integration's OS types (LV_OS_CUSTOM_INCLUDE).
#include "../../lvgl.h"

#include "../lv_internal_port.h"

#if LV_USE_OS != LV_OS_NONE

namespace {

lv_mutex_t g_lock;
lv_thread_t g_draw_thread;
lv_thread_sync_t g_unit_sync;     // the draw thread waits here for work
lv_thread_sync_t g_dispatch_sync; // the rendering thread waits here for the draw thread

} // namespace

extern "C" void lv_port_init(void) {
    lv_result_t r = lv_mutex_init(&g_lock);
    LV_ASSERT(r == LV_RESULT_OK);
    r = lv_thread_sync_init(&g_unit_sync);
    LV_ASSERT(r == LV_RESULT_OK);
    r = lv_thread_sync_init(&g_dispatch_sync);
    LV_ASSERT(r == LV_RESULT_OK);
    r = lv_thread_init(
        &g_draw_thread, "swdraw", LV_DRAW_THREAD_PRIO, lv_port_draw_thread_body, LV_DRAW_THREAD_STACK_SIZE, nullptr);
    LV_ASSERT(r == LV_RESULT_OK);
    LV_UNUSED(r);
}

// The thread ends by itself (lv_draw_sw_unit_deinit); threads and locks are never deleted.
extern "C" void lv_port_deinit(void) {}
extern "C" void lv_port_lock(void) {
    lv_mutex_lock(&g_lock);
}
extern "C" void lv_port_unlock(void) {
    lv_mutex_unlock(&g_lock);
}
extern "C" void lv_port_unit_wait(void) {
    lv_thread_sync_wait(&g_unit_sync);
}
extern "C" void lv_port_unit_signal(void) {
    lv_thread_sync_signal(&g_unit_sync);
}
extern "C" void lv_port_dispatch_wait(void) {
    lv_thread_sync_wait(&g_dispatch_sync);
}
extern "C" void lv_port_dispatch_signal(void) {
    lv_thread_sync_signal(&g_dispatch_sync);
}

#else

// Without an OS the draw unit runs in the calling thread when it is given work.
extern "C" void lv_port_init(void) {}
extern "C" void lv_port_deinit(void) {}
extern "C" void lv_port_lock(void) {}
extern "C" void lv_port_unlock(void) {}
extern "C" void lv_port_unit_wait(void) {}
extern "C" void lv_port_unit_signal(void) {
    lv_port_draw_poll();
}
extern "C" void lv_port_dispatch_wait(void) {}
extern "C" void lv_port_dispatch_signal(void) {}

#endif

#ifdef LV_FONT_DEFAULT_DECLARE
LV_FONT_DEFAULT_DECLARE
#endif

extern "C" const lv_font_t* lv_port_default_font(void) {
    return LV_FONT_DEFAULT;
}
