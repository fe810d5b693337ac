#include "sim_rcc.h"

#include <sim_kernel.h>
#include <u5_pwr.h>
#include <u5_rcc.h>
#include <u5_systick.h>

#include <cstdint>

namespace corvid_sim {

namespace {

using namespace u5::rcc;

constexpr uint32_t kCR = 0x00, kCFGR1 = 0x1C, kCFGR2 = 0x20, kPLL1CFGR = 0x28, kPLL1DIVR = 0x34, kCIFR = 0x54,
                   kCICR = 0x58, kBDCR = 0xF0;
constexpr uint32_t kMsisHz = 4000000, kHsiHz = 16000000;
constexpr uint64_t kNever = UINT64_MAX;

constexpr uint32_t bits(std::initializer_list<unsigned> list) {
    uint32_t value = 0;
    for(unsigned b : list) value |= 1U << b;
    return value;
}

// Implemented bits of the enable and reset registers (the others read as zero).
struct BusRegister {
    uint32_t enable_offset;
    uint32_t reset_offset;
    uint32_t bits;
    uint32_t enable_reset_value;
};
const BusRegister kBusRegisters[] = {
    {0x88, 0x60, bits({0, 1, 2, 3, 8, 12, 16, 17, 18, 24, 28, 29, 30, 31}), bits({8, 31})},
    {0x8C, 0x64, bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 15, 18, 19, 21, 23, 27, 28, 30, 31}), bits({30, 31})},
    {0x94, 0x6C, bits({0, 2, 5, 6, 9, 10, 12, 31}), bits({31})},
    {0x90, 0x68, bits({0, 4, 8, 12, 31}), bits({31})},
    {0x9C, 0x74, bits({0, 1, 2, 3, 4, 5, 11, 14, 17, 18, 19, 20, 21, 22, 24, 25}), 0},
    {0xA0, 0x78, bits({1, 5, 6, 7, 9, 23}), 0},
    {0xA4, 0x7C, bits({11, 12, 13, 14, 16, 17, 18, 21, 22}), 0},
    {0xA8, 0x80, bits({1, 5, 6, 7, 11, 12, 13, 14, 15, 20, 21}), 0},
};

const BusRegister* bus_register(uint32_t offset) {
    for(const BusRegister& r : kBusRegisters) {
        if(r.enable_offset == offset || r.reset_offset == offset) return &r;
    }
    return nullptr;
}

unsigned bit_index(uint32_t bit) {
    return (unsigned)__builtin_ctz(bit);
}

class RccWindow : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned) override { return rcc().read_register(offset); }
    void write(uint32_t offset, uint64_t value, unsigned) override { rcc().write_register(offset, (uint32_t)value); }
};

class PwrWindow : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned) override { return pwr().read_register(offset); }
    void write(uint32_t offset, uint64_t value, unsigned) override { pwr().write_register(offset, (uint32_t)value); }
};

class SysTickWindow : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned) override {
        switch(offset) {
        case 0x0:
            return systick().csr;
        case 0x4:
            return systick().rvr;
        case 0x8:
            return systick().cvr;
        default:
            return 0;
        }
    }
    void write(uint32_t offset, uint64_t value, unsigned) override {
        // The simulated kernel keeps its own 1 kHz tick; the model records the set-up.
        if(offset == 0x0) systick().csr = (uint32_t)value & 7U;
        if(offset == 0x4) systick().rvr = (uint32_t)value & 0xFFFFFFU;
        if(offset == 0x8) systick().cvr = 0; // any write clears the counter
    }
};

} // namespace

void RccModel::reset() {
    // BDCR is in the backup domain: a system reset keeps it (and a running LSE).
    const uint32_t bdcr = regs_[kBDCR / 4];
    for(uint32_t& r : regs_) r = 0;
    for(uint64_t& t : cr_ready_at_) t = 0;
    regs_[kBDCR / 4] = bdcr;
    lse_ready_at_ = 0;
    if(bdcr & BDCR_LSEON) {
        uint32_t& kept = regs_[kBDCR / 4];
        kept &= ~(BDCR_LSERDY | BDCR_LSESYSRDY);
        if(!lse_missing) kept |= BDCR_LSERDY | ((kept & BDCR_LSESYSEN) ? BDCR_LSESYSRDY : 0U);
        lse_ready_at_ = lse_missing ? kNever : 0;
    }
    regs_[kCR / 4] = CR_MSISON | CR_MSISRDY | CR_MSIKON | CR_MSIKRDY;
    regs_[kPLL1DIVR / 4] = PLL1DIVR_RESET;
    regs_[0x3C / 4] = PLL1DIVR_RESET;
    regs_[0x44 / 4] = PLL1DIVR_RESET;
    for(const BusRegister& r : kBusRegisters) regs_[r.enable_offset / 4] = r.enable_reset_value;
}

void RccModel::attach(MmioBus& bus) {
    static RccWindow rcc_window;
    static PwrWindow pwr_window;
    static SysTickWindow systick_window;
    bus.attach((uint32_t)u5::kRcc, 0x400, &rcc_window);
    bus.attach((uint32_t)u5::kPwr, 0x400, &pwr_window);
    bus.attach((uint32_t)u5::kSysTick, 0x10, &systick_window);
}

void RccModel::start(uint32_t ready_bit, uint32_t delay_us, bool works) {
    unsigned i = bit_index(ready_bit);
    if(regs_[kCR / 4] & ready_bit || cr_ready_at_[i] != 0) return;
    cr_ready_at_[i] = works ? sim::now_ns() + (uint64_t)delay_us * 1000 : kNever;
}

bool RccModel::pll1_can_lock() const {
    const uint32_t config = regs_[kPLL1CFGR / 4];
    const uint32_t cr = regs_[kCR / 4];
    uint32_t input = 0;
    switch(config & PLLCFGR_SRC_MASK) {
    case 1:
        input = (cr & CR_MSISRDY) ? kMsisHz : 0;
        break;
    case 2:
        input = (cr & CR_HSIRDY) ? kHsiHz : 0;
        break;
    case 3:
        input = (cr & CR_HSERDY) ? kHseHz : 0;
        break;
    default:
        return false;
    }
    if(input == 0) return false;
    const uint32_t m = ((config & PLLCFGR_M_MASK) >> PLLCFGR_M_SHIFT) + 1;
    const uint32_t ref = input / m;
    // PLL1RGE: 0 for 4-8 MHz, 1 for 8-16 MHz.
    const uint32_t range = (config & PLLCFGR_RGE_MASK) >> 2;
    if(range == 0 && (ref < 4000000 || ref > 8000000)) return false;
    if(range == 1 && (ref < 8000000 || ref > 16000000)) return false;
    if(range > 1) return false;
    const uint32_t n = (regs_[kPLL1DIVR / 4] & PLLDIVR_N_MASK) + 1;
    const uint64_t vco = (uint64_t)ref * n;
    return vco >= 128000000ULL && vco <= 544000000ULL && !pll1_never_locks;
}

void RccModel::update() {
    const uint64_t now = sim::now_ns();
    uint32_t& cr = regs_[kCR / 4];
    for(unsigned i = 0; i < 32; i++) {
        if(cr_ready_at_[i] != 0 && cr_ready_at_[i] != kNever && now >= cr_ready_at_[i]) {
            cr |= 1U << i;
            cr_ready_at_[i] = 0;
        }
    }
    uint32_t& bdcr = regs_[kBDCR / 4];
    if(lse_ready_at_ != 0 && lse_ready_at_ != kNever && now >= lse_ready_at_) {
        bdcr |= BDCR_LSERDY;
        if(bdcr & BDCR_LSESYSEN) bdcr |= BDCR_LSESYSRDY;
        lse_ready_at_ = 0;
    }
    // PLL1 loses its lock when its source goes away.
    if((cr & CR_PLL1RDY) && !pll1_can_lock()) cr &= ~CR_PLL1RDY;
    // The switch completes once the selected source runs.
    uint32_t& cfgr1 = regs_[kCFGR1 / 4];
    const uint32_t sw = cfgr1 & CFGR1_SW_MASK;
    if(source_hz(sw) != 0) cfgr1 = (cfgr1 & ~CFGR1_SWS_MASK) | (sw << CFGR1_SWS_SHIFT);
}

uint32_t RccModel::source_hz(unsigned sw) const {
    const uint32_t cr = regs_[kCR / 4];
    switch(sw) {
    case CFGR1_SW_MSIS:
        return (cr & CR_MSISRDY) ? kMsisHz : 0;
    case 1:
        return (cr & CR_HSIRDY) ? kHsiHz : 0;
    case CFGR1_SW_HSE:
        return (cr & CR_HSERDY) ? kHseHz : 0;
    default: {
        const PllSettings pll = pll1();
        return pll.locked && pll.r_enabled ? pll1_output_hz(pll, pll.r) : 0;
    }
    }
}

uint32_t RccModel::pll1_output_hz(const PllSettings& pll, unsigned divider) {
    const uint32_t input = pll.source == 3 ? kHseHz : pll.source == 2 ? kHsiHz : kMsisHz;
    return (uint32_t)((uint64_t)input / pll.m * pll.n / divider);
}

uint32_t RccModel::pll1_p_hz() const {
    const PllSettings pll = pll1();
    return pll.locked && pll.p_enabled ? pll1_output_hz(pll, pll.p) : 0;
}

uint32_t RccModel::system_clock_hz() const {
    return source_hz((regs_[kCFGR1 / 4] & CFGR1_SWS_MASK) >> CFGR1_SWS_SHIFT);
}

uint32_t RccModel::ahb_clock_hz() const {
    const uint32_t hpre = regs_[kCFGR2 / 4] & CFGR2_HPRE_MASK;
    const unsigned shift[] = {1, 2, 3, 4, 6, 7, 8, 9}; // HPRE 8..15: /2 /4 /8 /16 /64 /128 /256 /512
    return hpre < 8 ? system_clock_hz() : system_clock_hz() >> shift[hpre - 8];
}

PllSettings RccModel::pll1() const {
    const uint32_t config = regs_[kPLL1CFGR / 4];
    const uint32_t div = regs_[kPLL1DIVR / 4];
    PllSettings p{};
    p.source = config & PLLCFGR_SRC_MASK;
    p.m = ((config & PLLCFGR_M_MASK) >> PLLCFGR_M_SHIFT) + 1;
    p.n = (div & PLLDIVR_N_MASK) + 1;
    p.p = ((div & PLLDIVR_P_MASK) >> PLLDIVR_P_SHIFT) + 1;
    p.q = ((div & PLLDIVR_Q_MASK) >> PLLDIVR_Q_SHIFT) + 1;
    p.r = ((div & PLLDIVR_R_MASK) >> PLLDIVR_R_SHIFT) + 1;
    p.p_enabled = config & PLLCFGR_PEN;
    p.q_enabled = config & PLLCFGR_QEN;
    p.r_enabled = config & PLLCFGR_REN;
    p.locked = regs_[kCR / 4] & CR_PLL1RDY;
    return p;
}

uint32_t RccModel::reg(uint32_t offset) const {
    return regs_[offset / 4];
}

void RccModel::fail_hse() {
    uint32_t& cr = regs_[kCR / 4];
    cr &= ~CR_HSERDY;
    cr_ready_at_[bit_index(CR_HSERDY)] = kNever;
    if(cr & CR_CSSON) regs_[kCIFR / 4] |= CIFR_HSECSSF;
}

uint32_t RccModel::read_register(uint32_t offset) {
    if(offset >= sizeof(regs_)) return 0;
    update();
    return regs_[offset / 4];
}

void RccModel::write_register(uint32_t offset, uint32_t value) {
    if(offset >= sizeof(regs_)) return;
    update();
    uint32_t& r = regs_[offset / 4];
    if(const BusRegister* bus = bus_register(offset)) {
        const uint32_t rising = value & bus->bits & ~r;
        r = value & bus->bits;
        for(const BusWatch& watch : bus_watches_) {
            if(watch.offset == offset && (rising & watch.mask)) watch.action();
        }
        return;
    }
    switch(offset) {
    case kCR: {
        const uint32_t on_bits = CR_MSISON | CR_MSIKON | CR_HSION | CR_HSI48ON | CR_HSEON | CR_PLL1ON | CR_PLL2ON |
                                 CR_PLL3ON | (1U << 1) | (1U << 9) | CR_HSEBYP | CR_HSEEXT;
        const uint32_t old = r;
        // CSSON can only be set; a reset clears it.
        r = (r & ~on_bits) | (value & on_bits) | (old & CR_CSSON) | (value & CR_CSSON);
        struct Osc {
            uint32_t on, ready, delay;
            bool works;
        };
        const Osc oscillators[] = {
            {CR_MSISON, CR_MSISRDY, msi_startup_us, true},
            {CR_MSIKON, CR_MSIKRDY, msi_startup_us, true},
            {CR_HSION, CR_HSIRDY, hsi_startup_us, true},
            {CR_HSI48ON, CR_HSI48RDY, hsi_startup_us, !hsi48_missing},
            {CR_HSEON, CR_HSERDY, hse_startup_us, !hse_missing},
            {CR_PLL1ON, CR_PLL1RDY, pll_lock_us, pll1_can_lock()},
        };
        for(const Osc& o : oscillators) {
            if(r & o.on) {
                start(o.ready, o.delay, o.works);
            } else {
                r &= ~o.ready;
                cr_ready_at_[bit_index(o.ready)] = 0;
            }
        }
        return;
    }
    case kPLL1CFGR:
    case kPLL1DIVR:
        // Settings are taken only while the PLL is off.
        if(!(regs_[kCR / 4] & CR_PLL1ON)) r = value;
        return;
    case kCFGR1:
        r = (r & CFGR1_SWS_MASK) | (value & ~CFGR1_SWS_MASK);
        update();
        return;
    case kCIFR:
        return; // read-only
    case kCICR:
        regs_[kCIFR / 4] &= ~value;
        return;
    case kBDCR: {
        if(!pwr().backup_writable()) {
            pwr().backup_writes_refused++;
            return;
        }
        if(value & BDCR_BDRST) {
            // Held in the backup domain's reset: everything there returns to reset.
            r = BDCR_BDRST;
            lse_ready_at_ = 0;
            backup_domain_reset_hook();
            return;
        }
        const uint32_t old = r & ~BDCR_BDRST;
        const uint32_t readonly = BDCR_LSERDY | BDCR_LSESYSRDY;
        r = (value & ~readonly) | (old & readonly);
        if(!(r & BDCR_LSEON)) {
            r &= ~(BDCR_LSERDY | BDCR_LSESYSRDY);
            lse_ready_at_ = 0;
        } else if(!(old & BDCR_LSEON)) {
            lse_ready_at_ = lse_missing ? kNever : sim::now_ns() + (uint64_t)lse_startup_us * 1000;
        }
        return;
    }
    default:
        r = value;
        return;
    }
}

void RccModel::on_peripheral_reset(uint32_t reset_offset, uint32_t mask, std::function<void()> action) {
    bus_watches_.push_back(BusWatch{reset_offset, mask, std::move(action)});
}

void RccModel::on_peripheral_enable(uint32_t enable_offset, uint32_t mask, std::function<void()> action) {
    bus_watches_.push_back(BusWatch{enable_offset, mask, std::move(action)});
}

void RccModel::backup_domain_reset() {
    regs_[kBDCR / 4] = 0;
    lse_ready_at_ = 0;
    backup_domain_reset_hook();
}

void PwrModel::reset() {
    for(uint32_t& r : regs_) r = 0;
    // Range 4 after reset, and ready.
    regs_[0x0C / 4] = u5::pwr::VOSR_VOSRDY;
    vos_ready_at_ = 0;
    vddusb_ready_at_ = 0;
    usbboost_ready_at_ = 0;
    backup_writes_refused = 0;
}

bool PwrModel::backup_writable() const {
    return (regs_[0x28 / 4] & u5::pwr::DBPR_DBP) != 0;
}

uint32_t PwrModel::read_register(uint32_t offset) {
    if(offset >= sizeof(regs_)) return 0;
    uint32_t& vosr = regs_[0x0C / 4];
    if(vos_ready_at_ != 0 && sim::now_ns() >= vos_ready_at_) {
        vosr |= u5::pwr::VOSR_VOSRDY;
        if(vosr & u5::pwr::VOSR_BOOSTEN) vosr |= u5::pwr::VOSR_BOOSTRDY;
        vos_ready_at_ = 0;
    }
    const uint64_t now = sim::now_ns();
    if(vddusb_ready_at_ != 0 && now >= vddusb_ready_at_) {
        regs_[0x3C / 4] |= u5::pwr::SVMSR_VDDUSBRDY;
        vddusb_ready_at_ = 0;
    }
    if(usbboost_ready_at_ != 0 && now >= usbboost_ready_at_) {
        vosr |= u5::pwr::VOSR_USBBOOSTRDY;
        usbboost_ready_at_ = 0;
    }
    return regs_[offset / 4];
}

void PwrModel::write_register(uint32_t offset, uint32_t value) {
    if(offset >= sizeof(regs_)) return;
    using namespace u5::pwr;
    if(offset == 0x0C) {
        uint32_t& vosr = regs_[0x0C / 4];
        const uint32_t readonly = VOSR_VOSRDY | VOSR_BOOSTRDY | VOSR_USBBOOSTRDY;
        const bool changed = ((vosr ^ value) & (VOSR_VOS_MASK | VOSR_BOOSTEN)) != 0;
        const uint32_t usb = VOSR_USBPWREN | VOSR_USBBOOSTEN;
        const bool usb_changed = ((vosr ^ value) & usb) != 0;
        vosr = (value & ~readonly) | (vosr & readonly);
        if(changed) {
            vosr &= ~(VOSR_VOSRDY | VOSR_BOOSTRDY);
            vos_ready_at_ = sim::now_ns() + (uint64_t)vos_settle_us * 1000;
        }
        if(usb_changed) {
            vosr &= ~VOSR_USBBOOSTRDY;
            usbboost_ready_at_ = (vosr & usb) == usb ? sim::now_ns() + (uint64_t)usb_settle_us * 1000 : 0;
        }
        return;
    }
    if(offset == 0x10) {
        uint32_t& svmcr = regs_[0x10 / 4];
        const bool monitor_was_on = svmcr & SVMCR_UVMEN;
        svmcr = value;
        if(!(value & SVMCR_UVMEN)) {
            regs_[0x3C / 4] &= ~SVMSR_VDDUSBRDY;
            vddusb_ready_at_ = 0;
        } else if(!monitor_was_on && !vddusb_missing) {
            vddusb_ready_at_ = sim::now_ns() + (uint64_t)usb_settle_us * 1000;
        }
        return;
    }
    if(offset == 0x3C) return; // status, read-only
    regs_[offset / 4] = value;
}

RccModel& rcc() {
    static RccModel model;
    return model;
}

PwrModel& pwr() {
    static PwrModel model;
    return model;
}

SysTickModel& systick() {
    static SysTickModel model;
    return model;
}

} // namespace corvid_sim
