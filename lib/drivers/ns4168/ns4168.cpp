#include "ns4168.h"

#include <stdlib.h>
#include <tarn/core/check.h>

extern "C" NS4168* ns4168_alloc(const GpioPin* gpio_pin) {
    tarn_check(gpio_pin != NULL);
    NS4168* handle = static_cast<NS4168*>(malloc(sizeof(NS4168)));
    handle->gpio_pin = gpio_pin;
    return handle;
}

extern "C" void ns4168_init(NS4168* handle) {
    tarn_check(handle != NULL);
    tarn_hal_gpio_write(handle->gpio_pin, false);
    tarn_hal_gpio_init_simple(handle->gpio_pin, GpioModeOutputPushPull);
}
