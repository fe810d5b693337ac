/**
 * @file sim_devices.h
 * The device models wired to the simulated board: the front matrix, the back
 * display's controller, the charger and the USB-PD source at the USB-C port. They
 * stay wired across boots; every power-on returns them (and the shared peripherals)
 * to their power-on state, scenario included, so a test sets its scenario after
 * Device::boot(). Host only.
 */
#pragma once

#include "sim_bq25798.h"
#include "sim_led_matrix.h"
#include "sim_pd_source.h"
#include "sim_ssd1320.h"

namespace corvid_sim {

LedMatrix& led_matrix();
Ssd1320& back_display_controller();
Bq25798& charger();
PdSource& pd_source();

/** Power-on of the peripherals and of every model above. */
void devices_reset();

} // namespace corvid_sim
