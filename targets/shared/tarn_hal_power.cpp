#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_power.h>

#include <stdint.h>

extern "C" void tarn_hal_power_reset(void) {
    tarn_hal_cortex_system_reset();
}

namespace {
// While non-zero, sleep is not available. Nothing in this image raises it.
volatile uint8_t insomnia = 0;
} // namespace

extern "C" bool tarn_hal_power_sleep_available(void) {
    return insomnia == 0;
}
