/*
 * The matrix supply line on the chip: a pin driven by the system and read back.
 */
#include <tarn_hal/tarn_hal_display.h>
#include <tarn_hal/tarn_hal_resources.h>

extern "C" void tarn_hal_display_power_pin_init(void) {
    tarn_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    tarn_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
}

extern "C" void tarn_hal_display_power_enable(void) {
    tarn_hal_gpio_write(&gpio_front_display_power_en, true);
}

extern "C" void tarn_hal_display_power_disable(void) {
    tarn_hal_gpio_write(&gpio_front_display_power_en, false);
}

extern "C" bool tarn_hal_display_power_pin_read(void) {
    return tarn_hal_gpio_read(&gpio_front_display_power_en);
}

extern "C" void tarn_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    tarn_hal_gpio_add_int_callback(&gpio_front_display_power_en, callback, context);
}

extern "C" void tarn_hal_display_power_pin_interrupt_enable(void) {
    tarn_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

extern "C" void tarn_hal_display_power_pin_interrupt_disable(void) {
    tarn_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}
