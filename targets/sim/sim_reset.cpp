#include "sim_reset.h"

#include <corvid_sim/board.h>
#include <sim_devices.h>
#include <sim_flash.h>
#include <sim_gpio.h>
#include <sim_register_models.h>
#include <sim_serial.h>
#include <tarn/core/check.h>
#include <tarn/core/memmgr_heap.h>

extern "C" void tarn_hal_serial_control_reset_state(void);

namespace corvid_sim {

void sim_reset_system() {
    board().reset_for_boot();
    memmgr_heap_reset();
    tarn_crash_reset();
    tarn_hal_serial_control_reset_state();
    // Pins and serial ports come out of reset idle; wired device models go back to
    // their own power-on state.
    gpio().reset();
    serial().reset();
    // Buses, DMA, timers and the display, charger and USB-PD models.
    devices_reset();
    // The flash keeps its bytes; its controller comes out of reset locked.
    sim::internal_flash().reset_controller();
    // The register models behind the chip drivers (the flash controller among them).
    register_models_reset();
}

} // namespace corvid_sim
