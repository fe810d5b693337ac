#include "sim_reset.h"

#include <corvid_sim/board.h>
#include <sim_flash.h>
#include <tarn/core/check.h>
#include <tarn/core/memmgr_heap.h>

extern "C" void tarn_hal_serial_control_sim_reset(void);

namespace corvid_sim {

void sim_reset_system() {
    board().reset_for_boot();
    memmgr_heap_reset();
    tarn_crash_reset();
    tarn_hal_serial_control_sim_reset();
    // The flash keeps its bytes; its controller comes out of reset locked.
    sim::internal_flash().reset_controller();
}

} // namespace corvid_sim
