// Pins of the simulated board: the co-processor's reset sequence as a device on the
// pins sees it, and external-line interrupts raised by outside devices. Every case
// runs at both depths: the simulator's pin functions, and the chip's pin driver over
// the GPIO, EXTI and NVIC register models.
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal.h>

#include <gtest/gtest.h>
#include <sim_gpio.h>
#include <sim_kernel.h>
#include <sim_mmio.h>
#include <sim_register_models.h>
#include <tarn_test.h>

#include <vector>

namespace {

using corvid_sim::gpio;
using corvid_sim::pin_id;
using corvid_sim::PinId;
using corvid_sim::PinOutput;

class PinsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { corvid_sim::chip_drivers().pins = GetParam(); }
    void TearDown() override { corvid_sim::chip_drivers().pins = false; }
};

INSTANTIATE_TEST_SUITE_P(Depths, PinsTest, ::testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "ChipDriver" : "SimFacade"); });

struct Edge {
    uint64_t ms;
    bool reset;
    bool strap;
};

struct ResetWatch {
    /* The strap as the bring-up left it: the amplifier's start-up drives the shared
     * pin (PC7) low. */
    bool strap_before = true;
    std::vector<Edge> edges;
};

/* The reset line and the strap from the start of the reset sequence, after the
 * bring-up (which includes the audio start-up). */
ResetWatch watch_reset(bool to_dfu) {
    ResetWatch watch;
    const PinId rst = pin_id(gpio_917_rst);
    const PinId swo = pin_id(gpio_917_swo);
    bool last_reset = true, last_strap = true;
    uint64_t start = 0;
    auto record = [&](PinOutput) {
        const bool r = gpio().level(rst);
        const bool s = gpio().level(swo);
        if(r != last_reset || s != last_strap) watch.edges.push_back({sim::now_ns() / sim::kNsPerMs - start, r, s});
        last_reset = r;
        last_strap = s;
    };
    const uint64_t accesses = corvid_sim::mmio().accesses();
    auto result = corvid::testing::run([&] {
        {
            sim::HostAllocScope host;
            start = sim::now_ns() / sim::kNsPerMs;
            last_reset = gpio().level(rst);
            last_strap = watch.strap_before = gpio().level(swo);
            gpio().set_listener(rst, record);
            gpio().set_listener(swo, record);
        }
        tarn_hal_power_reset_917(to_dfu);
    });
    gpio().set_listener(rst, nullptr);
    gpio().set_listener(swo, nullptr);
    EXPECT_TRUE(result.finished) << result.console;
    // The chip's driver reaches the pins through the port registers only.
    EXPECT_EQ(corvid_sim::mmio().accesses() > accesses, corvid_sim::chip_drivers().pins);
    return watch;
}

/* The edges from the fall of the reset line on. */
std::vector<Edge> from_reset_pulse(const std::vector<Edge>& edges) {
    for(size_t i = 0; i < edges.size(); i++) {
        if(!edges[i].reset) return std::vector<Edge>(edges.begin() + (long)i, edges.end());
    }
    return {};
}

TEST_P(PinsTest, BootLoaderStrapHeldLowThroughAndAfterTheResetPulse) {
    const ResetWatch watch = watch_reset(true);
    const std::vector<Edge> edges = from_reset_pulse(watch.edges);
    ASSERT_EQ(edges.size(), 3U);
    EXPECT_EQ(edges[0].ms, 0U); // reset low at once, strap already low
    EXPECT_FALSE(edges[0].reset);
    EXPECT_FALSE(edges[0].strap);
    // Released after at least 20 ms (a kernel delay: up to one tick more), strap still low.
    EXPECT_GE(edges[1].ms - edges[0].ms, 20U);
    EXPECT_LE(edges[1].ms - edges[0].ms, 21U);
    EXPECT_TRUE(edges[1].reset);
    EXPECT_FALSE(edges[1].strap);
    EXPECT_GE(edges[2].ms - edges[1].ms, 150U); // the strap is let go 150 ms later
    EXPECT_LE(edges[2].ms - edges[1].ms, 151U);
    EXPECT_TRUE(edges[2].strap);
    EXPECT_EQ(gpio().mode(pin_id(gpio_917_rst)), GpioModeAnalog);
    EXPECT_EQ(gpio().mode(pin_id(gpio_917_swo)), GpioModeAnalog);
}

TEST_P(PinsTest, NormalResetHoldsTheStrapHighAfterTheAmplifierPulledItLow) {
    const ResetWatch watch = watch_reset(false);
    // The amplifier's enable line is the strap: the audio start-up left it low, which
    // would select the boot loader; the reset sequence drives it high first.
    EXPECT_FALSE(watch.strap_before);
    ASSERT_FALSE(watch.edges.empty());
    EXPECT_TRUE(watch.edges[0].reset);
    EXPECT_TRUE(watch.edges[0].strap);
    const std::vector<Edge> edges = from_reset_pulse(watch.edges);
    ASSERT_EQ(edges.size(), 2U);
    for(const Edge& e : edges) EXPECT_TRUE(e.strap);
    EXPECT_FALSE(edges[0].reset);
    EXPECT_TRUE(edges[1].reset);
    EXPECT_GE(edges[1].ms - edges[0].ms, 20U);
    EXPECT_LE(edges[1].ms - edges[0].ms, 21U);
}

struct ExtiCount {
    int calls;
    bool in_interrupt;
};

void count_edge(void* context) {
    ExtiCount* count = static_cast<ExtiCount*>(context);
    count->calls++;
    count->in_interrupt = count->in_interrupt || tarn_kernel_is_irq_or_masked();
}

TEST_P(PinsTest, OutsideEdgesRaiseTheConfiguredInterrupt) {
    const GpioPin pin = gpio_usart2_rx; // any free pin will do: PA3, line 3
    ExtiCount count{0, false};
    int after_mask = -1;
    auto result = corvid::testing::run([&] {
        tarn_hal_gpio_init(&pin, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
        tarn_hal_gpio_add_int_callback(&pin, count_edge, &count);
        {
            sim::HostAllocScope host;
            sim::schedule_in(sim::kNsPerMs, [pin] { gpio().drive(pin_id(pin), false); });
            sim::schedule_in(2 * sim::kNsPerMs, [pin] { gpio().drive(pin_id(pin), true); }); // rising: not asked for
            sim::schedule_in(3 * sim::kNsPerMs, [pin] { gpio().drive(pin_id(pin), false); });
        }
        tarn_delay_ms(5);
        tarn_hal_gpio_disable_int_callback(&pin);
        {
            sim::HostAllocScope host;
            sim::schedule_in(sim::kNsPerMs, [pin] { gpio().drive(pin_id(pin), true); });
            sim::schedule_in(2 * sim::kNsPerMs, [pin] { gpio().drive(pin_id(pin), false); });
        }
        tarn_delay_ms(5);
        after_mask = count.calls;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(after_mask, 2);
    EXPECT_TRUE(count.in_interrupt);
}

TEST_P(PinsTest, OneCallbackPerLineNumber) {
    auto result = corvid::testing::run([] {
        ExtiCount count{0, false};
        // PA3 and the same number on port B share external line 3.
        const GpioPin a = gpio_usart2_rx;
        const GpioPin b = {gpio_usart1_rts.port, a.pin};
        tarn_hal_gpio_add_int_callback(&a, count_edge, &count);
        tarn_hal_gpio_add_int_callback(&b, count_edge, &count);
    });
    ASSERT_TRUE(result.crash.has_value());
    EXPECT_EQ(result.crash->message, "tarn_check failed");
}

TEST_P(PinsTest, BothEdgesPendingCallTheCallbackTwice) {
    const GpioPin pin = gpio_bq25798_irq; // PC0, line 0
    std::vector<bool> levels;
    auto result = corvid::testing::run([&] {
        tarn_hal_gpio_init(&pin, GpioModeInterruptRiseFall, GpioPullNo, GpioSpeedLow);
        tarn_hal_gpio_add_int_callback(
            &pin,
            [](void* context) {
                sim::HostAllocScope host;
                static_cast<std::vector<bool>*>(context)->push_back(tarn_hal_gpio_read(&gpio_bq25798_irq));
            },
            &levels);
        // Both edges arrive while the line's interrupt is held off.
        TARN_CRITICAL_ENTER();
        {
            sim::HostAllocScope host;
            gpio().drive(pin_id(pin), false);
            gpio().drive(pin_id(pin), true);
        }
        TARN_CRITICAL_EXIT();
        tarn_delay_ms(1);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(levels.size(), 2U);
}

} // namespace
