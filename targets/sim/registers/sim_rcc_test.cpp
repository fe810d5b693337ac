// The chip's clock and bus drivers over the clock controller's register model: what
// the bring-up leaves in the registers, the bus table's ownership rules, the kernel
// clock checks, and oscillators that never start.
#include <sim_rcc.h>

#include <chip_drivers.h>
#include <gtest/gtest.h>
#include <sim_register_models.h>
#include <tarn/core/check.h>
#include <tarn_test.h>
#include <u5_flash.h>
#include <u5_pwr.h>
#include <u5_rcc.h>
#include <u5_systick.h>

#include <functional>

namespace {

using namespace u5::rcc;
using corvid_sim::rcc;

class ClockTreeTest : public ::testing::Test {
protected:
    void SetUp() override { corvid_sim::chip_drivers().clocks = true; }
    void TearDown() override {
        corvid_sim::chip_drivers().clocks = false;
        rcc().hse_missing = rcc().lse_missing = rcc().pll1_never_locks = false;
    }
};

TEST_F(ClockTreeTest, BringUpRunsTheSystemFromPll1At160MHz) {
    uint32_t core_clock = 0;
    auto result = corvid::testing::run([&] { core_clock = tarn_hal_chip_system_core_clock; });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(core_clock, 160000000U);
    EXPECT_EQ(rcc().system_clock_hz(), 160000000U);
    EXPECT_EQ(rcc().ahb_clock_hz(), 160000000U);
    corvid_sim::PllSettings pll = rcc().pll1();
    EXPECT_EQ(pll.source, 3U); // HSE
    EXPECT_EQ(pll.m, 1U);
    EXPECT_EQ(pll.n, 10U);
    EXPECT_EQ(pll.p, 1U);
    EXPECT_EQ(pll.q, 2U); // reset divider
    EXPECT_EQ(pll.r, 1U);
    EXPECT_TRUE(pll.p_enabled && pll.r_enabled && pll.locked);
    EXPECT_EQ(rcc().reg(0x28) & PLLCFGR_RGE_MASK, PLLCFGR_RGE_8_16MHZ);
    EXPECT_EQ(rcc().reg(0x20) & (CFGR2_HPRE_MASK | CFGR2_PPRE1_MASK | CFGR2_PPRE2_MASK), 0U);
    const uint32_t cr = rcc().reg(0x00);
    EXPECT_TRUE(cr & CR_HSERDY);
    EXPECT_TRUE(cr & CR_HSIRDY);
    EXPECT_TRUE(cr & CR_MSIKRDY);
    EXPECT_EQ((rcc().reg(0x08) & ICSCR1_MSIKRANGE_MASK) >> ICSCR1_MSIKRANGE_SHIFT, 15U);
    EXPECT_EQ((rcc().reg(0x0C) & ICSCR2_MSITRIM3_MASK) >> ICSCR2_MSITRIM3_SHIFT, 16U);
    const uint32_t bdcr = rcc().reg(0xF0);
    EXPECT_TRUE(bdcr & BDCR_LSERDY);
    EXPECT_TRUE(bdcr & BDCR_LSESYSEN);
    EXPECT_EQ(bdcr & BDCR_LSEDRV_MASK, 0U);
    // Range 1, 4 wait states, the 1 kHz tick with its interrupt, SYSCFG clocked.
    EXPECT_EQ(corvid_sim::pwr().reg(0x0C) & u5::pwr::VOSR_VOS_MASK, u5::pwr::VOSR_VOS_RANGE1);
    EXPECT_TRUE(corvid_sim::pwr().reg(0x10) & u5::pwr::SVMCR_IO2SV);
    EXPECT_EQ(corvid_sim::systick().rvr, 159999U);
    EXPECT_EQ(corvid_sim::systick().csr, 7U);
    EXPECT_TRUE(rcc().reg(0xA8) & APB3_SYSCFG);
}

struct BusCase {
    const char* name;
    std::function<void()> body;
    bool stops;
};

TEST_F(ClockTreeTest, BusTableOwnershipRules) {
    const BusCase cases[] = {
        {"APB enable twice",
            [] {
                tarn_hal_chip_bus_enable(TarnHalBusTIM5);
                tarn_hal_chip_bus_enable(TarnHalBusTIM5);
            },
            true},
        {"AHB enable twice",
            [] {
                tarn_hal_chip_bus_enable(TarnHalBusGPDMA1);
                tarn_hal_chip_bus_enable(TarnHalBusGPDMA1);
            },
            false},
        {"reset after disable",
            [] {
                tarn_hal_chip_bus_enable(TarnHalBusUSART2);
                tarn_hal_chip_bus_disable(TarnHalBusUSART2);
                tarn_hal_chip_bus_reset(TarnHalBusUSART2);
            },
            true},
        {"enable, reset, disable",
            [] {
                tarn_hal_chip_bus_enable(TarnHalBusUSART2);
                tarn_hal_chip_bus_reset(TarnHalBusUSART2);
                tarn_hal_chip_bus_disable(TarnHalBusUSART2);
            },
            false},
        {"disable of a stopped peripheral", [] { tarn_hal_chip_bus_disable(TarnHalBusI2C2); }, true},
        {"SYSCFG is already on after the bring-up", [] { tarn_hal_chip_bus_enable(TarnHalBusSYSCFG); }, true},
        {"identifier 100", [] { tarn_hal_chip_bus_enable((TarnHalBus)100); }, true},
        {"identifier 99", [] { tarn_hal_chip_bus_enable(TarnHalBusRTCAPB); }, false},
        {"group word of an APB register: all of it",
            [] {
                tarn_hal_chip_bus_enable(TarnHalBusAPB1_GRP2);
                tarn_check(U5_RCC->APB1ENR2 == (1U << 1 | 1U << 5 | 1U << 6 | 1U << 7 | 1U << 9 | 1U << 23));
                tarn_check(U5_RCC->APB1RSTR2 == 0);
                tarn_hal_chip_bus_enable(TarnHalBusUCPD1);
            },
            true},
        {"group words of the AHB and APB2 registers do nothing",
            [] {
                const uint32_t before = U5_RCC->AHB1ENR;
                tarn_hal_chip_bus_disable(TarnHalBusAHB1_GRP1);
                tarn_hal_chip_bus_enable(TarnHalBusAPB2_GRP1);
                tarn_check(U5_RCC->AHB1ENR == before);
                tarn_check(U5_RCC->APB2ENR == 0);
            },
            false},
    };
    for(const BusCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = corvid::testing::run(c.body);
        EXPECT_EQ(result.finished, !c.stops) << result.console;
        if(c.stops) {
            ASSERT_TRUE(result.crash.has_value()) << result.console;
            EXPECT_EQ(result.crash->message, "tarn_check failed");
        }
    }
}

TEST_F(ClockTreeTest, KernelClockOnlyForTheClockTreeTheDriversSet) {
    const BusCase cases[] = {
        {"SDMMC on PLL1 P",
            [] {
                U5_RCC->CCIPR2 |= CCIPR2_SDMMCSEL;
                tarn_check(tarn_hal_chip_clock_get_freq(TarnHalClockHwSdMmc12) == 160000000U);
            },
            false},
        {"SDMMC on its 48 MHz clock", [] { tarn_hal_chip_clock_get_freq(TarnHalClockHwSdMmc12); }, true},
        {"SAI1 on PLL1 P",
            [] {
                U5_RCC->CCIPR2.modify(CCIPR2_SAI1SEL_MASK, CCIPR2_SAI1SEL_PLL1P);
                tarn_check(tarn_hal_chip_clock_get_freq(TarnHalClockHwSAI1) == 160000000U);
            },
            false},
        {"SAI1 on PLL2 P", [] { tarn_hal_chip_clock_get_freq(TarnHalClockHwSAI1); }, true},
        {"another consumer", [] { tarn_hal_chip_clock_get_freq((TarnHalClockHW)2); }, true},
    };
    for(const BusCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = corvid::testing::run(c.body);
        EXPECT_EQ(result.finished, !c.stops) << result.console;
    }
}

struct OscillatorFault {
    const char* name;
    bool* fault;
    const char* message;
};

TEST_F(ClockTreeTest, AnOscillatorThatNeverStartsEndsInItsCrash) {
    const OscillatorFault cases[] = {
        {"no crystal", &rcc().hse_missing, "HSE timeout"},
        {"no watch crystal", &rcc().lse_missing, "LSE timeout"},
        {"PLL1 never locks", &rcc().pll1_never_locks, "PLL1 lock timeout"},
    };
    for(const OscillatorFault& c : cases) {
        SCOPED_TRACE(c.name);
        *c.fault = true;
        auto result = corvid::testing::run([] {});
        *c.fault = false;
        EXPECT_FALSE(result.finished);
        ASSERT_TRUE(result.crash.has_value()) << result.console;
        EXPECT_EQ(result.crash->message, c.message);
    }
}

} // namespace
