// The three bring-up sequences call the backend's steps in the board's order. Built
// with tarn_hal.cpp alone: every step here only records its name, so the order is
// what the sequences themselves do, on either backend.
#include <tarn_hal/tarn_hal.h>
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_i2c.h>
#include <tarn_hal/tarn_hal_mpu.h>
#include <tarn_hal/tarn_hal_random.h>
#include <tarn_hal/tarn_hal_rtc.h>
#include <tarn_hal/tarn_hal_sai.h>
#include <tarn_hal/tarn_hal_sd.h>
#include <tarn_hal/tarn_hal_spi.h>
#include <tarn_hal/tarn_hal_usb.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> steps;

} // namespace

#define STEP(name)                                                                                                     \
    extern "C" void name(void) {                                                                                       \
        steps.push_back(#name);                                                                                        \
    }

STEP(tarn_hal_cortex_init_early)
STEP(tarn_hal_clock_init_early)
STEP(tarn_hal_bus_init_early)
STEP(tarn_hal_dma_init_early)
STEP(tarn_hal_resources_init_early)
STEP(tarn_hal_os_init)
STEP(tarn_hal_spi_config_init_early)
STEP(tarn_hal_i2c_init_early)
STEP(tarn_hal_rtc_init_early)
STEP(tarn_hal_nvm_init_early)
STEP(tarn_hal_rtc_deinit_early)
STEP(tarn_hal_i2c_deinit_early)
STEP(tarn_hal_resources_deinit_early)
STEP(tarn_hal_dma_deinit_early)
STEP(tarn_hal_bus_deinit_early)
STEP(tarn_hal_clock_deinit_early)
STEP(tarn_hal_mpu_init)
STEP(tarn_hal_clock_init)
STEP(tarn_hal_nvm_init)
STEP(tarn_hal_random_init)
STEP(tarn_hal_serial_control_init)
STEP(tarn_hal_rtc_init)
STEP(tarn_hal_interrupt_init)
STEP(tarn_hal_flash_init)
STEP(tarn_hal_spi_config_init)
STEP(tarn_hal_i2c_init)
STEP(tarn_hal_usb_init)

extern "C" void tarn_hal_sdmmc_init(bool have_rtos) {
    steps.push_back(have_rtos ? "tarn_hal_sdmmc_init(true)" : "tarn_hal_sdmmc_init(false)");
}

extern "C" bool tarn_hal_sai_init(void) {
    steps.push_back("tarn_hal_sai_init");
    return false;
}

namespace {

TEST(BringUp, EachSequenceCallsItsStepsInTheBoardsOrder) {
    struct Case {
        const char* name;
        void (*sequence)(void);
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"before the scheduler", tarn_hal_init_early,
            {"tarn_hal_cortex_init_early", "tarn_hal_clock_init_early", "tarn_hal_bus_init_early",
                "tarn_hal_dma_init_early", "tarn_hal_resources_init_early", "tarn_hal_os_init",
                "tarn_hal_spi_config_init_early", "tarn_hal_i2c_init_early", "tarn_hal_rtc_init_early",
                "tarn_hal_nvm_init_early"}},
        {"in the Init thread", tarn_hal_init,
            {"tarn_hal_mpu_init", "tarn_hal_clock_init", "tarn_hal_nvm_init", "tarn_hal_sdmmc_init(false)",
                "tarn_hal_random_init", "tarn_hal_serial_control_init", "tarn_hal_rtc_init", "tarn_hal_interrupt_init",
                "tarn_hal_flash_init", "tarn_hal_spi_config_init", "tarn_hal_i2c_init", "tarn_hal_usb_init",
                "tarn_hal_sai_init"}},
        {"before a jump into the boot loader", tarn_hal_deinit_early,
            {"tarn_hal_rtc_deinit_early", "tarn_hal_i2c_deinit_early", "tarn_hal_resources_deinit_early",
                "tarn_hal_dma_deinit_early", "tarn_hal_bus_deinit_early", "tarn_hal_clock_deinit_early"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        steps.clear();
        c.sequence();
        EXPECT_EQ(steps, c.expected);
    }
}

} // namespace
