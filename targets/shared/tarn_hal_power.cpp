#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_power.h>

extern "C" void tarn_hal_power_reset(void) {
    tarn_hal_cortex_system_reset();
}
