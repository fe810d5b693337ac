#include "sim_devices.h"

namespace corvid_sim {

LedMatrix& led_matrix() {
    static LedMatrix instance;
    return instance;
}

Ssd1320& back_display_controller() {
    static Ssd1320 instance;
    return instance;
}

Bq25798& charger() {
    static Bq25798 instance;
    return instance;
}

PdSource& pd_source() {
    static PdSource instance;
    return instance;
}

void devices_reset() {
    peripherals_reset();
    led_matrix().reset();
    back_display_controller().reset();
    charger().reset();
    pd_source().reset();
}

} // namespace corvid_sim
