// The chip's SPI driver over the SPI register model with the back display's
// controller behind SPI1: the bus clock the bring-up leaves (prescaler 2 from the
// 160 MHz APB2 clock), transfers taking their bus time and reaching the controller,
// and a bus that never completes failing the transfer at its time-out.
#include <sim_devices.h>
#include <sim_spi_model.h>

#include <chip_drivers.h>
#include <gtest/gtest.h>
#include <sim_kernel.h>
#include <sim_register_models.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_gpio.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_spi.h>
#include <tarn_test.h>
#include <u5_spi.h>

#include <vector>

namespace {

using corvid_sim::spi1_model;

class SpiChipTest : public ::testing::Test {
protected:
    void SetUp() override {
        corvid_sim::chip_drivers().clocks = true;
        corvid_sim::chip_drivers().pins = true;
        corvid_sim::chip_drivers().back_display = true;
    }
    void TearDown() override {
        corvid_sim::chip_drivers() = {};
        spi1_model().never_completes = false;
    }
};

struct Transfer {
    bool sent = false;
    uint64_t elapsed_ns = 0;
};

// One transfer on the back display's handle, timed in simulated time.
Transfer transfer(const std::vector<uint8_t>& bytes, bool data, uint32_t timeout_ms) {
    Transfer t;
    tarn_hal_gpio_write(&gpio_back_display_dc, data);
    tarn_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
    tarn_hal_spi_acquire(&tarn_hal_spi_bus_handle_back_display);
    const uint64_t start = sim::now_ns();
    t.sent = tarn_hal_spi_bus_tx(&tarn_hal_spi_bus_handle_back_display, bytes.data(), bytes.size(), timeout_ms);
    t.elapsed_ns = sim::now_ns() - start;
    tarn_hal_spi_release(&tarn_hal_spi_bus_handle_back_display);
    return t;
}

TEST_F(SpiChipTest, TransfersRunAtPrescaler2FromThe160MHzBusClock) {
    struct Case {
        const char* name;
        size_t bytes;
    };
    const Case cases[] = {{"one command byte", 1}, {"a FIFO's worth", 16}, {"a whole frame", 6400}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t;
        uint32_t bit_clock = 0, cfg1 = 0, cfg2 = 0;
        auto result = corvid::testing::run([&] {
            tarn_hal_spi_acquire(&tarn_hal_spi_bus_handle_back_display);
            bit_clock = spi1_model().bit_clock_hz();
            cfg1 = spi1_model().cfg1();
            cfg2 = spi1_model().cfg2();
            tarn_hal_spi_release(&tarn_hal_spi_bus_handle_back_display);
            t = transfer(std::vector<uint8_t>(c.bytes, 0x5A), true, 100);
        });
        ASSERT_TRUE(result.finished) << result.console;
        using namespace u5::spi;
        EXPECT_EQ(bit_clock, 80'000'000u);
        EXPECT_EQ(cfg1 & CFG1_MBR_MASK, 0u); // divide by 2
        EXPECT_EQ(cfg1 & CFG1_DSIZE_MASK, 7u);
        EXPECT_EQ(cfg2 & (CFG2_MASTER | CFG2_SSM | CFG2_CPOL | CFG2_CPHA | CFG2_COMM_MASK | CFG2_LSBFRST),
            CFG2_MASTER | CFG2_SSM | CFG2_CPOL | CFG2_CPHA | CFG2_COMM_SIMPLEX_TX);
        EXPECT_TRUE(t.sent);
        // 8 bits at 80 MHz: 100 ns a byte, plus the driver's last poll.
        EXPECT_GE(t.elapsed_ns, c.bytes * 100);
        EXPECT_LE(t.elapsed_ns, c.bytes * 100 + 2000);
        EXPECT_EQ(corvid_sim::back_display_controller().stats().data_bytes >= c.bytes, true);
        EXPECT_EQ(spi1_model().ignored_config_writes(), 0u);
    }
}

TEST_F(SpiChipTest, CommandsReachTheControllerWhileItsChipSelectIsLow) {
    uint8_t contrast = 0;
    auto result = corvid::testing::run([&] {
        (void)transfer({0x81, 0x42}, false, 100);
        contrast = corvid_sim::back_display_controller().contrast();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(contrast, 0x42);
}

TEST_F(SpiChipTest, ABusThatNeverCompletesFailsTheTransferAtItsTimeOut) {
    Transfer stuck, after;
    bool end_seen = true;
    auto result = corvid::testing::run([&] {
        spi1_model().never_completes = true;
        stuck = transfer(std::vector<uint8_t>(64, 0x00), true, 100);
        tarn_hal_spi_acquire(&tarn_hal_spi_bus_handle_back_display);
        const uint8_t one = 0;
        (void)tarn_hal_spi_bus_tx(&tarn_hal_spi_bus_handle_back_display, &one, 1, 5);
        end_seen = tarn_hal_spi_bus_end_txrx(&tarn_hal_spi_bus_handle_back_display, 5);
        tarn_hal_spi_release(&tarn_hal_spi_bus_handle_back_display);
        // The bus recovers with the peripheral's next enable.
        spi1_model().never_completes = false;
        after = transfer(std::vector<uint8_t>(64, 0x00), true, 100);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(stuck.sent);
    EXPECT_GE(stuck.elapsed_ns, 100'000'000u);
    EXPECT_LT(stuck.elapsed_ns, 101'000'000u);
    EXPECT_FALSE(end_seen);
    EXPECT_TRUE(after.sent);
}

} // namespace
