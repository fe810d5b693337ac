#include <tarn_hal/tarn_hal_os.h>

#include <tarn/core/log.h>

#define TAG "TarnHalOs"

extern "C" void tarn_hal_os_init(void) {
    TARN_LOG_I(TAG, "Init OK");
}
