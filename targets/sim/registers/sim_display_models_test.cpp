// The chip's scan timer, grey-scale clock and link drivers over the TIM and OCTOSPI
// register models, set up as the front display sets them up: the counts, the compare
// flag of the sync channel, the grey-scale bursts on the scan timer's updates, the
// link's byte time, and the board's scan state following the registers.
#include <sim_octospi_model.h>
#include <sim_peripherals.h>
#include <sim_tim_model.h>

#include <chip_drivers.h>
#include <gtest/gtest.h>
#include <sim_kernel.h>
#include <sim_register_models.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_octospi.h>
#include <tarn_hal/tarn_hal_tim.h>
#include <tarn_test.h>
#include <u5_octospi.h>

namespace {

using corvid_sim::octospi_model;
using corvid_sim::tim5_model;
using corvid_sim::tim8_model;
using corvid_sim::timers;

class DisplayChipTest : public ::testing::Test {
protected:
    void SetUp() override {
        corvid_sim::chip_drivers().clocks = true;
        corvid_sim::chip_drivers().pins = true;
        corvid_sim::chip_drivers().front_display = true;
    }
    void TearDown() override { corvid_sim::chip_drivers() = {}; }
};

void start_scan_timers() {
    TarnHalTimConfig scan = {};
    scan.prescaler = 16;
    scan.period = 180;
    scan.preload = true;
    scan.trgo_on_update = true;
    tarn_hal_tim_init(TarnHalTim5, &scan);
    TarnHalTimOutput sync = {};
    sync.channel = 1;
    sync.mode = TarnHalTimOutputModeToggle;
    sync.compare = 170;
    tarn_hal_tim_output_init(TarnHalTim5, &sync);
    TarnHalTimConfig grey = {};
    grey.prescaler = 10;
    grey.period = 2;
    grey.one_pulse = true;
    grey.repetition = 137;
    grey.slave_trigger_tim5 = true;
    tarn_hal_tim_init(TarnHalTim8, &grey);
    tarn_hal_tim_start(TarnHalTim5);
}

TEST_F(DisplayChipTest, ScanTimersCountAndFlagAsTheScanNeeds) {
    uint32_t counter_clock = 0, period = 0;
    bool flag_after_clear = true, flag_a_line_later = false, bursts = false, board_running = false;
    uint64_t line_ns = 0, pulses = 0;
    bool stopped = false;
    auto result = corvid::testing::run([&] {
        start_scan_timers();
        counter_clock = tim5_model().counter_clock_hz();
        period = tim5_model().period();
        tarn_hal_tim_compare_clear_flag(TarnHalTim5, 1);
        flag_after_clear = tarn_hal_tim_compare_is_flag_set(TarnHalTim5, 1);
        tarn_hal_cortex_delay_us(20); // past count 170 of the first line
        flag_a_line_later = tarn_hal_tim_compare_is_flag_set(TarnHalTim5, 1);
        bursts = tim8_model().bursts_on_tim5();
        board_running = timers().timer(TarnHalTim5).running;
        line_ns = timers().scan_line_ns();
        pulses = timers().grey_clock_pulses(sim::now_ns());
        tarn_hal_tim_deinit(TarnHalTim8);
        tarn_hal_tim_deinit(TarnHalTim5);
        stopped = !timers().timer(TarnHalTim5).running && !timers().timer(TarnHalTim8).clocked;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(counter_clock, 10'000'000u); // 160 MHz / 16
    EXPECT_EQ(period, 180u);               // 18 us a scan line
    EXPECT_FALSE(flag_after_clear);
    EXPECT_TRUE(flag_a_line_later);
    EXPECT_TRUE(bursts);
    EXPECT_TRUE(board_running);
    EXPECT_EQ(line_ns, 18'000u);
    EXPECT_EQ(pulses, 138u); // one line's burst of grey-scale clocks
    EXPECT_TRUE(stopped);
}

TEST_F(DisplayChipTest, TheLinkWritesOnTwoLinesAt20MHz) {
    bool running = false, busy = false, stopped = false;
    uint64_t byte_ns = 0;
    uint32_t ccr = 0;
    auto result = corvid::testing::run([&] {
        tarn_hal_octospi_init_dual_write(8);
        running = corvid_sim::octospi().running;
        byte_ns = corvid_sim::octospi().byte_ns();
        ccr = octospi_model().ccr();
        tarn_hal_octospi_write_byte(0xA8);
        busy = U5_OCTOSPI1->SR & u5::octospi::SR_BUSY;
        tarn_hal_octospi_deinit();
        stopped = !corvid_sim::octospi().running;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(running);
    EXPECT_EQ(byte_ns, 200u); // 4 clocks of 20 MHz
    EXPECT_EQ(ccr & u5::octospi::CCR_DMODE_MASK, u5::octospi::CCR_DMODE_TWO_LINES);
    EXPECT_TRUE(busy); // an unbounded write stays busy
    EXPECT_EQ(octospi_model().bytes_written(), 1u);
    EXPECT_TRUE(stopped);
}

} // namespace
