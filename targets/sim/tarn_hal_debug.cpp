#include <tarn_hal/tarn_hal_debug.h>

#include <corvid_sim/board.h>

extern "C" void tarn_hal_debug_enable(void) {
    corvid_sim::board().set_debug_enabled(true);
}

extern "C" void tarn_hal_debug_disable(void) {
    corvid_sim::board().set_debug_enabled(false);
}

extern "C" bool tarn_hal_debug_is_debugger_attached(void) {
    return false;
}
