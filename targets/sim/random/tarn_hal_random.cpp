/*
 * The random-number generator of the simulated board. By default each word is the
 * next of the generator model's fixed sequence (repeatable runs); with the chip
 * drivers selected (corvid_sim::chip_drivers().random) the chip's driver runs over
 * the generator's register model.
 */
#include <tarn_hal/tarn_hal_random.h>

#include <chip_drivers.h>
#include <sim_register_models.h>
#include <sim_rng_model.h>
#include <stdlib.h>

namespace {
uint64_t next_word;
} // namespace

extern "C" void tarn_hal_random_init(void) {
    if(corvid_sim::chip_drivers().random) return tarn_hal_chip_random_init();
    srand(tarn_hal_random_get());
}

extern "C" uint32_t tarn_hal_random_get(void) {
    if(corvid_sim::chip_drivers().random) return tarn_hal_chip_random_get();
    return corvid_sim::RngModel::word(next_word++);
}
