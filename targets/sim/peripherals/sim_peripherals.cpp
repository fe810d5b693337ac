/*
 * Reset of the shared peripherals, and the busy-wait that drivers polling a bus
 * spend simulated time with.
 */
#include "sim_peripherals.h"

#include <sim_kernel.h>

namespace corvid_sim {

void interrupt_table_reset();

namespace {
uint64_t carry_ns = 0;
} // namespace

void busy_wait_ns(uint64_t ns) {
    carry_ns += ns;
    uint64_t us = carry_ns / 1000;
    if(us == 0) return;
    carry_ns -= us * 1000;
    sim::delay_us((uint32_t)us);
}

void peripherals_reset() {
    interrupt_table_reset();
    dma().reset();
    i2c().reset();
    spi().reset();
    octospi().reset();
    timers().reset();
    ucpd().reset();
    matrix_supply().reset();
    carry_ns = 0;
}

} // namespace corvid_sim
