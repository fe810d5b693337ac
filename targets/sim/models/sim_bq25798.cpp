#include "sim_bq25798.h"

#include <corvid_sim/board.h>
#include <sim_gpio.h>
#include <sim_kernel.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <cmath>

namespace corvid_sim {

namespace {

constexpr uint8_t kRegTermination = 0x09;
constexpr uint8_t kRegControl1 = 0x10;
constexpr uint8_t kRegControl2 = 0x11;
constexpr uint8_t kRegStatus0 = 0x1B;
constexpr uint8_t kRegFault0 = 0x20;
constexpr uint8_t kRegFlag0 = 0x22;
constexpr uint8_t kRegMask0 = 0x28;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegAdcFirst = 0x31;
constexpr uint8_t kRegAdcLast = 0x46;
constexpr uint8_t kRegPartInfo = 0x48;
constexpr uint64_t kInterruptPulseNs = 256'000;
constexpr uint64_t kSwitchDelayNs = 10'000'000'000ULL;

/* Power-on values of the 1-cell configuration. */
constexpr std::array<std::pair<uint8_t, uint8_t>, 27> kDefaults = {{
    {0x00, 0x0C},
    {0x01, 0x01},
    {0x02, 0xA4},
    {0x03, 0x00},
    {0x04, 0x64},
    {0x05, 0x24},
    {0x06, 0x01},
    {0x07, 0x2C},
    {0x08, 0xC3},
    {0x09, 0x05},
    {0x0A, 0x23},
    {0x0B, 0x00},
    {0x0C, 0xDC},
    {0x0D, 0x4B},
    {0x0E, 0x3D},
    {0x0F, 0xA2},
    {0x10, 0x85},
    {0x11, 0x40},
    {0x14, 0x16},
    {0x15, 0xAA},
    {0x16, 0xC0},
    {0x17, 0x7A},
    {0x18, 0x54},
    {0x2E, 0x30},
    {0x2F, 0x00},
    {0x30, 0x00},
    {0x48, 0x19},
}};

bool read_only(uint8_t address) {
    return (address >= kRegStatus0 && address <= 0x27) || (address >= kRegAdcFirst && address <= kRegAdcLast) ||
           address == kRegPartInfo;
}

} // namespace

Bq25798::Bq25798() {
    i2c().attach(kAddress, this);
    load_defaults();
}

void Bq25798::load_defaults() {
    regs_ = {};
    for(const auto& [address, value] : kDefaults) regs_[address] = value;
    refresh_status();
}

void Bq25798::reset() {
    scenario_ = Scenario{};
    load_defaults();
    pointer_ = 0;
    pointer_set_ = false;
    addressed_ = false;
    writes_ = pulses_ = resets_ = 0;
    generation_++;
    gpio().drive(pin_id(gpio_bq25798_irq), std::nullopt);
}

void Bq25798::refresh_status() {
    const Scenario& s = scenario_;
    bool power_good = s.usb_attached && s.usb_mv >= 4000;
    regs_[0x1B] = (uint8_t)((s.usb_attached ? 0x03 : 0) | (power_good ? 0x08 : 0));
    // VBUS_STAT 0x4: an adapter of unknown kind, the charger's own detection being off.
    regs_[0x1C] = (uint8_t)((s.charge_status & 7) << 5 | (s.usb_attached ? 0x4 << 1 : 0));
    regs_[0x1D] = s.battery_present ? 0x01 : 0x00;
    regs_[0x1E] = (regs_[kRegAdcControl] & 0x80) ? 0x20 : 0x00;
    regs_[0x1F] = 0;
    regs_[kRegFault0] = (uint8_t)s.faults;
    regs_[kRegFault0 + 1] = (uint8_t)(s.faults >> 8);
}

void Bq25798::refresh_adc() {
    if(!(regs_[kRegAdcControl] & 0x80)) return;
    const Scenario& s = scenario_;
    auto put = [this](uint8_t address, uint16_t value) {
        regs_[address] = (uint8_t)(value >> 8);
        regs_[address + 1] = (uint8_t)value;
    };
    put(0x31, s.usb_attached ? s.usb_ma : 0);
    put(0x33, (uint16_t)s.battery_ma);
    put(0x35, s.usb_attached ? s.usb_mv : 0);
    put(0x37, s.usb_attached ? s.usb_mv : 0);
    put(0x39, 0);
    put(0x3B, s.battery_present ? s.battery_mv : 0);
    put(0x3D, s.system_mv);
    put(0x3F, (uint16_t)std::lround(s.thermistor_percent / 0.0976563f));
    // The die temperature is two's complement, 0.5 degrees a step.
    put(0x41, (uint16_t)(int16_t)std::lround(s.die_celsius * 2.0f));
}

void Bq25798::set_scenario(const Scenario& scenario) {
    Scenario old = scenario_;
    scenario_ = scenario;
    refresh_status();
    if(old.usb_attached != scenario.usb_attached) raise_flags(kRegFlag0, 0x0B); // VBUS, AC1, power good
    if(old.battery_present != scenario.battery_present) raise_flags(kRegFlag0 + 1, 0x02);
    if(old.charge_status != scenario.charge_status) raise_flags(kRegFlag0 + 1, 0x80);
    uint16_t new_faults = scenario.faults & ~old.faults;
    if(new_faults & 0xFF) raise_flags(kRegFlag0 + 4, (uint8_t)new_faults);
    if(new_faults >> 8) raise_flags(kRegFlag0 + 5, (uint8_t)(new_faults >> 8));
}

void Bq25798::set_battery(uint16_t millivolts, int16_t milliamps) {
    Scenario s = scenario_;
    s.battery_mv = millivolts;
    s.battery_ma = milliamps;
    set_scenario(s);
}

void Bq25798::set_usb(bool attached, uint16_t millivolts, uint16_t milliamps) {
    Scenario s = scenario_;
    s.usb_attached = attached;
    s.usb_mv = attached ? millivolts : 0;
    s.usb_ma = attached ? milliamps : 0;
    set_scenario(s);
}

void Bq25798::set_charge_status(uint8_t status) {
    Scenario s = scenario_;
    s.charge_status = status;
    set_scenario(s);
}

void Bq25798::raise_flags(unsigned flag_register, uint8_t bits) {
    regs_[flag_register] |= bits;
    uint8_t mask = regs_[kRegMask0 + (flag_register - kRegFlag0)];
    if(bits & ~mask) pulse_interrupt();
}

void Bq25798::pulse_interrupt() {
    pulses_++;
    PinId pin = pin_id(gpio_bq25798_irq);
    gpio().drive(pin, false);
    uint64_t generation = ++generation_;
    sim::schedule_in(kInterruptPulseNs, [this, pin, generation] {
        if(generation == generation_) gpio().drive(pin, std::nullopt);
    });
}

bool Bq25798::i2c_start(bool read) {
    if(!scenario_.answers) return false;
    addressed_ = true;
    if(!read) pointer_set_ = false;
    return true;
}

bool Bq25798::i2c_write(uint8_t byte) {
    if(!addressed_) return false;
    if(!pointer_set_) {
        pointer_ = byte;
        pointer_set_ = true;
        return true;
    }
    if(pointer_ < kRegisterCount && !read_only(pointer_)) {
        regs_[pointer_] = byte;
        writes_++;
        written(pointer_);
    }
    pointer_++;
    return true;
}

uint8_t Bq25798::i2c_read() {
    if(!addressed_ || pointer_ >= kRegisterCount) return 0xFF;
    if(pointer_ >= kRegStatus0 && pointer_ <= kRegFault0 + 1) refresh_status();
    if(pointer_ >= kRegAdcFirst && pointer_ <= kRegAdcLast) refresh_adc();
    uint8_t value = regs_[pointer_];
    // Flags clear when read.
    if(pointer_ >= kRegFlag0 && pointer_ < kRegFlag0 + 6) regs_[pointer_] = 0;
    pointer_++;
    return value;
}

void Bq25798::i2c_stop() {
    addressed_ = false;
}

void Bq25798::written(uint8_t address) {
    switch(address) {
    case kRegTermination:
        if(regs_[address] & 0x40) {
            load_defaults();
            resets_++;
        }
        break;
    case kRegControl1:
        regs_[address] &= (uint8_t)~0x08; // WD_RST clears itself
        break;
    case kRegControl2: {
        uint8_t mode = (regs_[address] >> 1) & 3;
        if(mode == 0) break;
        uint64_t delay = (regs_[address] & 0x01) ? 0 : kSwitchDelayNs;
        regs_[address] &= (uint8_t)~0x06;
        sim::schedule_in(delay, [mode] {
            if(mode == 3) {
                board().request_reset();
                sim::restart("BQ25798: system power reset");
            } else {
                sim::halt(mode == 2 ? "BQ25798: ship mode, the system is off" : "BQ25798: shutdown, the system is off");
            }
        });
        break;
    }
    case kRegAdcControl:
        refresh_adc();
        break;
    default:
        break;
    }
}

} // namespace corvid_sim
