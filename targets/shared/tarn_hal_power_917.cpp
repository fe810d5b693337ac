/*
 * The radio co-processor's reset: its reset line (active low) and its boot-mode
 * strap, sampled while reset is released (low selects the UART boot loader). Only
 * pin operations, so the chip and the simulated board share it.
 */
#include <tarn_hal/tarn_hal_gpio.h>
#include <tarn_hal/tarn_hal_power.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <tarn/core/kernel.h>

#define TARN_HAL_POWER_917_RESET_PULSE_MS 20
#define TARN_HAL_POWER_917_STRAP_HOLD_MS 150

extern "C" void tarn_hal_power_reset_917(bool to_dfu) {
    // Latches high first, so that making the pins outputs does not pulse them.
    tarn_hal_gpio_write(&gpio_917_rst, true);
    tarn_hal_gpio_write(&gpio_917_swo, true);
    tarn_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    tarn_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);

    if(to_dfu) tarn_hal_gpio_write(&gpio_917_swo, false);

    tarn_hal_gpio_write(&gpio_917_rst, false);
    tarn_delay_ms(TARN_HAL_POWER_917_RESET_PULSE_MS);
    tarn_hal_gpio_write(&gpio_917_rst, true);

    // The boot loader reads the strap after it leaves reset.
    if(to_dfu) tarn_delay_ms(TARN_HAL_POWER_917_STRAP_HOLD_MS);

    tarn_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
    tarn_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
}
