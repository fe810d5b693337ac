/*
 * The bring-up sequences, the same on the chip and on the simulated board: each
 * backend provides every step (the simulated board's steps do what it models).
 */
#include <tarn_hal/tarn_hal.h>
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_clock.h>
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_i2c.h>
#include <tarn_hal/tarn_hal_mpu.h>
#include <tarn_hal/tarn_hal_random.h>
#include <tarn_hal/tarn_hal_rtc.h>
#include <tarn_hal/tarn_hal_sai.h>
#include <tarn_hal/tarn_hal_sd.h>
#include <tarn_hal/tarn_hal_spi.h>
#include <tarn_hal/tarn_hal_usb.h>

extern "C" void tarn_hal_init_early(void) {
    tarn_hal_cortex_init_early();
    tarn_hal_clock_init_early();
    tarn_hal_bus_init_early();
    tarn_hal_dma_init_early();
    tarn_hal_resources_init_early();
    tarn_hal_os_init();
    tarn_hal_spi_config_init_early();
    tarn_hal_i2c_init_early();
    tarn_hal_rtc_init_early();
    // Last: the boot record also decides the log level.
    tarn_hal_nvm_init_early();
}

extern "C" void tarn_hal_deinit_early(void) {
    tarn_hal_rtc_deinit_early();
    tarn_hal_i2c_deinit_early();
    tarn_hal_resources_deinit_early();
    tarn_hal_dma_deinit_early();
    tarn_hal_bus_deinit_early();
    tarn_hal_clock_deinit_early();
}

extern "C" void tarn_hal_init(void) {
    tarn_hal_mpu_init();
    tarn_hal_clock_init();
    tarn_hal_nvm_init();
    // Without the kernel's event flag: transfers wait for their end by polling.
    tarn_hal_sdmmc_init(false);
    tarn_hal_random_init();
    tarn_hal_serial_control_init();
    tarn_hal_rtc_init();
    tarn_hal_interrupt_init();
    tarn_hal_flash_init();
    tarn_hal_spi_config_init();
    tarn_hal_i2c_init();
    tarn_hal_usb_init();
    // The result is only logged: the system plays nothing.
    (void)tarn_hal_sai_init();
}
