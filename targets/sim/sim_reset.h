/**
 * @file sim_reset.h
 * The simulated reset path: what the chip gets from a reset (fresh memory,
 * peripherals in their reset state), done for every boot of the process.
 */
#pragma once

namespace corvid_sim {

/** Fresh heap, no crash, board and backend drivers in their reset state. From the harness, before sim::boot. */
void sim_reset_system();

} // namespace corvid_sim
