#include "sim_usb_hs_model.h"

#include "sim_rcc.h"

#include <u5_otg.h>
#include <u5_pwr.h>
#include <u5_rcc.h>
#include <u5_syscfg.h>

namespace corvid_sim {

namespace {

using namespace u5::otg;
using namespace u5::syscfg;

constexpr uint32_t kOtghsphycr = 0x74;
constexpr uint32_t kGotgctl = 0x00, kGccfg = 0x38;
constexpr uint32_t kAhb2Rstr1 = 0x64, kAhb2Enr1 = 0x8C, kApb3Rstr = 0x80, kApb3Enr = 0xA8, kCcipr2 = 0xE4;
constexpr uint32_t kPwrVosr = 0x0C, kPwrSvmcr = 0x10;

constexpr uint32_t kPhyControlBits = OTGHSPHYCR_EN | OTGHSPHYCR_PDCTRL | OTGHSPHYCR_CLKSEL_MASK;
constexpr uint32_t kGotgctlWritable = 0x7FU << 1 | 0xFU << 9 | 1U << 20;
constexpr uint32_t kGccfgWritable = 0x3FFU << 16;

// The reference frequencies CLKSEL names (0: a reserved value).
uint32_t clksel_hz(uint32_t otghsphycr) {
    switch(otghsphycr & OTGHSPHYCR_CLKSEL_MASK) {
    case OTGHSPHYCR_CLKSEL_16MHZ:
        return 16000000;
    case OTGHSPHYCR_CLKSEL_19_2MHZ:
        return 19200000;
    case OTGHSPHYCR_CLKSEL_20MHZ:
        return 20000000;
    case OTGHSPHYCR_CLKSEL_24MHZ:
        return 24000000;
    case OTGHSPHYCR_CLKSEL_26MHZ:
        return 26000000;
    case OTGHSPHYCR_CLKSEL_32MHZ:
        return 32000000;
    default:
        return 0;
    }
}

bool booster_ready() {
    // A read brings the supply's settling flags up to date.
    return pwr().read_register(kPwrVosr) & u5::pwr::VOSR_USBBOOSTRDY;
}

class SyscfgWindow : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned) override { return syscfg_model().read_register(offset); }
    void write(uint32_t offset, uint64_t value, unsigned) override {
        syscfg_model().write_register(offset, (uint32_t)value);
    }
};

class OtgHsWindow : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned) override { return usb_hs_model().read_register(offset); }
    void write(uint32_t offset, uint64_t value, unsigned) override {
        usb_hs_model().write_register(offset, (uint32_t)value);
    }
};

} // namespace

const char* to_string(UsbPhyState state) {
    switch(state) {
    case UsbPhyState::Off:
        return "off";
    case UsbPhyState::Running:
        return "running";
    case UsbPhyState::NoClock:
        return "no clock";
    case UsbPhyState::WrongReference:
        return "wrong reference frequency";
    case UsbPhyState::NoSupply:
        return "no supply";
    }
    return "?";
}

// SYSCFG.

void SyscfgModel::reset() {
    otghsphycr_ = OTGHSPHYCR_RESET;
}

void SyscfgModel::attach(MmioBus& bus) {
    static SyscfgWindow window;
    bus.attach((uint32_t)u5::kSyscfg, 0x400, &window);
}

bool SyscfgModel::clocked() const {
    const uint32_t bit = u5::rcc::APB3_SYSCFG;
    return (rcc().reg(kApb3Enr) & bit) && !(rcc().reg(kApb3Rstr) & bit);
}

uint32_t SyscfgModel::reg(uint32_t offset) const {
    return offset == kOtghsphycr ? otghsphycr_ : 0;
}

uint32_t SyscfgModel::read_register(uint32_t offset) {
    return clocked() ? reg(offset) : 0;
}

void SyscfgModel::write_register(uint32_t offset, uint32_t value) {
    if(!clocked() || offset != kOtghsphycr) return;
    const uint32_t before = otghsphycr_;
    otghsphycr_ = value & kPhyControlBits;
    usb_hs_model().phy_control(before, otghsphycr_);
}

// The PHY and the controller.

void UsbHsModel::reset() {
    controller_reset();
    started_ = UsbPhyState::Off;
    clocks_before_booster_ = 0;
}

void UsbHsModel::controller_reset() {
    gotgctl_ = GOTGCTL_RESET;
    gccfg_ = 0;
}

void UsbHsModel::attach(MmioBus& bus) {
    static OtgHsWindow window;
    bus.attach((uint32_t)u5::kOtgHs, 0x40000, &window);
    using namespace u5::rcc;
    rcc().on_peripheral_reset(kAhb2Rstr1, AHB2_OTG, [this] { controller_reset(); });
    rcc().on_peripheral_enable(kAhb2Enr1, AHB2_OTG | AHB2_OTGHSPHY, [this] {
        if(!booster_ready()) clocks_before_booster_++;
    });
}

uint32_t UsbHsModel::reference_hz() const {
    using namespace u5::rcc;
    const uint32_t cr = rcc().reg(0x00);
    const uint32_t hse = (cr & CR_HSERDY) ? RccModel::kHseHz : 0;
    const uint32_t pll1_p = rcc().pll1_p_hz();
    switch(rcc().reg(kCcipr2) & CCIPR2_OTGHSSEL_MASK) {
    case CCIPR2_OTGHSSEL_HSE:
        return hse;
    case CCIPR2_OTGHSSEL_PLL1P:
        return pll1_p;
    case CCIPR2_OTGHSSEL_HSE_DIV2:
        return hse / 2;
    default:
        return pll1_p / 2;
    }
}

UsbPhyState UsbHsModel::conditions() const {
    const uint32_t reference = reference_hz();
    if(!(rcc().reg(kAhb2Enr1) & u5::rcc::AHB2_OTGHSPHY) || reference == 0) return UsbPhyState::NoClock;
    if(clksel_hz(syscfg_model().reg(kOtghsphycr)) != reference) return UsbPhyState::WrongReference;
    using namespace u5::pwr;
    const bool supply = (pwr().reg(kPwrSvmcr) & SVMCR_USV) && (pwr().reg(kPwrVosr) & VOSR_USBPWREN) && booster_ready();
    return supply ? UsbPhyState::Running : UsbPhyState::NoSupply;
}

void UsbHsModel::phy_control(uint32_t before, uint32_t after) {
    if(!(after & OTGHSPHYCR_EN)) {
        started_ = UsbPhyState::Off;
    } else if(!(before & OTGHSPHYCR_EN)) {
        started_ = conditions();
    }
}

UsbPhyState UsbHsModel::phy_state() {
    if(started_ != UsbPhyState::Running) return started_;
    return conditions();
}

bool UsbHsModel::vbus_valid() const {
    if(gccfg_ & GCCFG_VBVALEXTOEN) return gccfg_ & GCCFG_VBVALOVAL;
    return (gccfg_ & GCCFG_VBDEN) && vbus_present;
}

uint32_t UsbHsModel::reg(uint32_t offset) const {
    switch(offset) {
    case kGotgctl: {
        const bool b_valid = (gotgctl_ & GOTGCTL_BVALOEN) ? (gotgctl_ & GOTGCTL_BVALOVAL) != 0 : vbus_valid();
        return gotgctl_ | (b_valid ? GOTGCTL_BSVLD : 0U);
    }
    case kGccfg:
        return gccfg_ | (((gccfg_ & GCCFG_VBDEN) && vbus_present) ? GCCFG_SESSVLD : 0U);
    default:
        return 0;
    }
}

uint32_t UsbHsModel::read_register(uint32_t offset) {
    if(!(rcc().reg(kAhb2Enr1) & u5::rcc::AHB2_OTG)) return 0;
    return reg(offset);
}

void UsbHsModel::write_register(uint32_t offset, uint32_t value) {
    if(!(rcc().reg(kAhb2Enr1) & u5::rcc::AHB2_OTG)) return;
    if(offset == kGotgctl) gotgctl_ = GOTGCTL_RESET | (value & kGotgctlWritable);
    if(offset == kGccfg) gccfg_ = value & kGccfgWritable;
}

SyscfgModel& syscfg_model() {
    static SyscfgModel model;
    return model;
}

UsbHsModel& usb_hs_model() {
    static UsbHsModel model;
    return model;
}

} // namespace corvid_sim
