// The chip's USB start-up over the clock, power, pin, SYSCFG and OTG_HS models: every
// field it leaves, as a table; the PHY started from the 16 MHz crystal with its supply
// there and the OTG_HS clocks started only once the booster was ready; and the PHY
// model refusing the settings and orders a start-up could get wrong, so the first
// test would see them.
#include <sim_gpio_model.h>
#include <sim_rcc.h>
#include <sim_usb_hs_model.h>

#include <gtest/gtest.h>
#include <sim_register_models.h>
#include <tarn_test.h>
#include <u5_otg.h>
#include <u5_pwr.h>
#include <u5_rcc.h>
#include <u5_syscfg.h>

#include <functional>

namespace {

using corvid_sim::gpio_model;
using corvid_sim::pwr;
using corvid_sim::rcc;
using corvid_sim::syscfg_model;
using corvid_sim::usb_hs_model;
using corvid_sim::UsbPhyState;

constexpr uint32_t kAhb2Enr1 = 0x8C, kCcipr2 = 0xE4, kVosr = 0x0C, kSvmcr = 0x10, kOtghsphycr = 0x74;
constexpr uint32_t kGotgctl = 0x00, kGccfg = 0x38;
constexpr unsigned kPortA = 0;
constexpr uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C, kAfrh = 0x24;

// Two-bit fields of pins 11 and 12 (PA11, PA12), and their four-bit AFRH fields.
constexpr uint32_t pins_2bit(uint32_t value) {
    return value << 22 | value << 24;
}
constexpr uint32_t pins_afrh(uint32_t value) {
    return value << 12 | value << 16;
}

class UsbHsChipTest : public ::testing::Test {
protected:
    void SetUp() override {
        corvid_sim::chip_drivers().clocks = true;
        corvid_sim::chip_drivers().pins = true;
        corvid_sim::chip_drivers().usb = true;
    }
    void TearDown() override { corvid_sim::chip_drivers() = corvid_sim::ChipDrivers{}; }
};

TEST_F(UsbHsChipTest, StartUpLeavesThePhyRunningOnTheCrystalWithItsSupply) {
    auto result = corvid::testing::run([] {});
    ASSERT_TRUE(result.finished) << result.console;

    using namespace u5::rcc;
    using namespace u5::pwr;
    using namespace u5::syscfg;
    using namespace u5::otg;
    struct Field {
        const char* name;
        uint32_t value;
        uint32_t mask;
        uint32_t expected;
    };
    const uint32_t otghsphycr = syscfg_model().reg(kOtghsphycr);
    const uint32_t gccfg = usb_hs_model().reg(kGccfg);
    const uint32_t vosr = pwr().reg(kVosr), svmcr = pwr().reg(kSvmcr);
    const Field fields[] = {
        {"RCC CCIPR2 OTGHSSEL: HSE", rcc().reg(kCcipr2), CCIPR2_OTGHSSEL_MASK, CCIPR2_OTGHSSEL_HSE},
        {"RCC AHB2ENR1 OTGEN", rcc().reg(kAhb2Enr1), AHB2_OTG, AHB2_OTG},
        {"RCC AHB2ENR1 OTGHSPHYEN", rcc().reg(kAhb2Enr1), AHB2_OTGHSPHY, AHB2_OTGHSPHY},
        {"SYSCFG OTGHSPHYCR CLKSEL: 16 MHz", otghsphycr, OTGHSPHYCR_CLKSEL_MASK, 3U << 2},
        {"SYSCFG OTGHSPHYCR EN", otghsphycr, OTGHSPHYCR_EN, OTGHSPHYCR_EN},
        {"SYSCFG OTGHSPHYCR PDCTRL left clear", otghsphycr, OTGHSPHYCR_PDCTRL, 0},
        {"PWR SVMCR USV", svmcr, SVMCR_USV, SVMCR_USV},
        {"PWR SVMCR UVMEN off again", svmcr, SVMCR_UVMEN, 0},
        {"PWR VOSR USBPWREN", vosr, VOSR_USBPWREN, VOSR_USBPWREN},
        {"PWR VOSR USBBOOSTEN", vosr, VOSR_USBBOOSTEN, VOSR_USBBOOSTEN},
        {"PWR VOSR USBBOOSTRDY", vosr, VOSR_USBBOOSTRDY, VOSR_USBBOOSTRDY},
        {"OTG_HS GCCFG VBDEN clear", gccfg, 1U << 21, 0},
        {"OTG_HS GCCFG VBVALOVAL", gccfg, 1U << 23, 1U << 23},
        {"OTG_HS GCCFG VBVALEXTOEN", gccfg, 1U << 24, 1U << 24},
        {"OTG_HS GCCFG, no other bit", gccfg, ~(3U << 23), 0},
        {"OTG_HS GOTGCTL at reset", usb_hs_model().reg(kGotgctl), 0xFFU, 0},
        {"GPIOA MODER PA11/PA12: alternate", gpio_model().read_port(kPortA, kModer), pins_2bit(3), pins_2bit(2)},
        {"GPIOA OTYPER PA11/PA12: push-pull", gpio_model().read_port(kPortA, kOtyper), 3U << 11, 0},
        {"GPIOA OSPEEDR PA11/PA12: high", gpio_model().read_port(kPortA, kOspeedr), pins_2bit(3), pins_2bit(2)},
        {"GPIOA PUPDR PA11/PA12: no pull", gpio_model().read_port(kPortA, kPupdr), pins_2bit(3), 0},
        {"GPIOA AFRH PA11/PA12: AF10", gpio_model().read_port(kPortA, kAfrh), pins_afrh(0xF), pins_afrh(10)},
    };
    for(const Field& f : fields) {
        EXPECT_EQ(f.value & f.mask, f.expected) << f.name << " (register 0x" << std::hex << f.value << ")";
    }

    EXPECT_EQ(usb_hs_model().reference_hz(), 16000000U);
    EXPECT_STREQ(to_string(usb_hs_model().phy_state()), to_string(UsbPhyState::Running));
    EXPECT_EQ(usb_hs_model().clocks_before_booster(), 0U);
    EXPECT_TRUE(usb_hs_model().vbus_valid());
}

// Register changes made from inside the running system, after the start-up.
void set(u5::Reg& reg, uint32_t mask, uint32_t value) {
    reg.modify(mask, value);
}

void restart_phy() {
    U5_SYSCFG->OTGHSPHYCR &= ~u5::syscfg::OTGHSPHYCR_EN;
    U5_SYSCFG->OTGHSPHYCR |= u5::syscfg::OTGHSPHYCR_EN;
}

TEST_F(UsbHsChipTest, PhyRunsOnlyWithItsClockMatchingReferenceAndSupplyInPlaceFirst) {
    using namespace u5::rcc;
    using namespace u5::pwr;
    using namespace u5::syscfg;
    struct Case {
        const char* name;
        std::function<void()> change;
        UsbPhyState expected;
        unsigned clocks_before_booster;
    };
    const Case cases[] = {
        {"restarted as the start-up left it", [] { restart_phy(); }, UsbPhyState::Running, 0},
        {"restarted without its clock",
            [] {
                set(U5_RCC->AHB2ENR1, AHB2_OTGHSPHY, 0);
                restart_phy();
            },
            UsbPhyState::NoClock, 0},
        {"restarted on PLL1 P (160 MHz)",
            [] {
                set(U5_RCC->CCIPR2, CCIPR2_OTGHSSEL_MASK, CCIPR2_OTGHSSEL_PLL1P);
                restart_phy();
            },
            UsbPhyState::WrongReference, 0},
        {"restarted on HSE / 2 (8 MHz)",
            [] {
                set(U5_RCC->CCIPR2, CCIPR2_OTGHSSEL_MASK, CCIPR2_OTGHSSEL_HSE_DIV2);
                restart_phy();
            },
            UsbPhyState::WrongReference, 0},
        {"restarted told 24 MHz (CLKSEL's reset value)",
            [] {
                set(U5_SYSCFG->OTGHSPHYCR, OTGHSPHYCR_CLKSEL_MASK, OTGHSPHYCR_CLKSEL_24MHZ);
                restart_phy();
            },
            UsbPhyState::WrongReference, 0},
        {"restarted with the USB supply not declared valid",
            [] {
                set(U5_PWR->SVMCR, SVMCR_USV, 0);
                restart_phy();
            },
            UsbPhyState::NoSupply, 0},
        {"restarted without the OTG_HS power",
            [] {
                set(U5_PWR->VOSR, VOSR_USBPWREN, 0);
                restart_phy();
            },
            UsbPhyState::NoSupply, 0},
        {"enabled before the supply, which comes later",
            [] {
                set(U5_PWR->SVMCR, SVMCR_USV, 0);
                restart_phy();
                set(U5_PWR->SVMCR, SVMCR_USV, SVMCR_USV);
            },
            UsbPhyState::NoSupply, 0},
        {"running, then the booster switched off", [] { set(U5_PWR->VOSR, VOSR_USBBOOSTEN, 0); }, UsbPhyState::NoSupply,
            0},
        {"running, then its clock stopped", [] { set(U5_RCC->AHB2ENR1, AHB2_OTGHSPHY, 0); }, UsbPhyState::NoClock, 0},
        {"clocks started before the booster was ready",
            [] {
                set(U5_RCC->AHB2ENR1, AHB2_OTG | AHB2_OTGHSPHY, 0);
                set(U5_PWR->VOSR, VOSR_USBBOOSTEN, 0);
                set(U5_RCC->AHB2ENR1, AHB2_OTG | AHB2_OTGHSPHY, AHB2_OTG | AHB2_OTGHSPHY);
                restart_phy();
            },
            UsbPhyState::NoSupply, 1},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsbPhyState state = UsbPhyState::Off;
        auto result = corvid::testing::run([&] {
            c.change();
            state = usb_hs_model().phy_state();
        });
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_STREQ(to_string(state), to_string(c.expected));
        EXPECT_EQ(usb_hs_model().clocks_before_booster(), c.clocks_before_booster);
    }
}

TEST_F(UsbHsChipTest, VbusValidReachesTheControllerOnlyThroughTheOverrideOrADetectedVbus) {
    using namespace u5::otg;
    struct Case {
        const char* name;
        uint32_t gccfg;
        bool vbus_present;
        bool valid;
    };
    const Case cases[] = {
        {"override on, value set", GCCFG_VBVALEXTOEN | GCCFG_VBVALOVAL, false, true},
        {"override on, value clear, VBUS there", GCCFG_VBVALEXTOEN | GCCFG_VBDEN, true, false},
        {"value without the override", GCCFG_VBVALOVAL, true, false},
        {"detection, VBUS there", GCCFG_VBDEN, true, true},
        {"detection, no VBUS", GCCFG_VBDEN, false, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usb_hs_model().vbus_present = c.vbus_present;
        bool valid = false;
        uint32_t gotgctl = 0;
        auto result = corvid::testing::run([&] {
            U5_OTG_HS->GCCFG = c.gccfg;
            valid = usb_hs_model().vbus_valid();
            gotgctl = U5_OTG_HS->GOTGCTL;
        });
        usb_hs_model().vbus_present = false;
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ((gotgctl & GOTGCTL_BSVLD) != 0, c.valid); // the B session follows it
    }
}

} // namespace
