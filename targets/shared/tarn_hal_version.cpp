#include <tarn_hal/tarn_hal_version.h>

extern "C" const Version* tarn_hal_version_get_firmware_version(void) {
    return version_get();
}

extern "C" uint8_t tarn_hal_version_get_hw_target(void) {
    return version_get_target(version_get());
}

extern "C" bool tarn_hal_version_do_i_belong_here(void) {
    return tarn_hal_version_get_hw_target() == TARN_HAL_VERSION_HW_TARGET;
}
