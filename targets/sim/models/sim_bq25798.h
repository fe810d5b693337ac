/**
 * @file sim_bq25798.h
 * The battery charger of the simulated board: a BQ25798 at I2C address 0xD6 (8-bit
 * form) with its interrupt output on gpio_bq25798_irq. Host only.
 *
 * The register file has the chip's defaults and part number; a write or read moves
 * through consecutive registers (auto-increment), 16-bit registers are big-endian
 * (high byte at the lower address). Status, fault and ADC registers come from the
 * scenario below; the ADC registers follow it only while ADC_EN is set (continuous
 * conversion) and hold their last values otherwise. A change of the scenario sets
 * the chip's flags, which clear on read, and a flag whose mask bit is clear pulls
 * the interrupt line low for 256 us. REG_RST returns every register to its default;
 * the power switch (SDRV_CTRL) turns the system off (ship mode, shutdown) or resets it.
 */
#pragma once

#include <sim_peripherals.h>

#include <array>
#include <cstdint>

namespace corvid_sim {

class Bq25798 : public I2cDevice {
public:
    static constexpr uint8_t kAddress = 0xD6;
    static constexpr size_t kRegisterCount = 0x49;

    /** What the chip measures and reports; set it between runs of the device. */
    struct Scenario {
        bool answers = true; /**< false: the chip does not acknowledge its address */
        bool battery_present = true;
        uint16_t battery_mv = 3900;
        int16_t battery_ma = -200; /**< positive while charging */
        bool usb_attached = false;
        uint16_t usb_mv = 0;
        uint16_t usb_ma = 0;
        uint16_t system_mv = 3900;
        float thermistor_percent = 50.0f;
        float die_celsius = 30.0f;
        uint8_t charge_status =
            0;               /**< CHG_STAT: 0 not charging, 1 trickle, 2 pre, 3 fast, 4 taper, 6 top-off, 7 done */
        uint16_t faults = 0; /**< REG20 in bits 0-7, REG21 in bits 8-15 */
    };

    Bq25798();

    /** Change what the chip sees; sets the flags of what changed (and pulses INT). */
    void set_scenario(const Scenario& scenario);
    const Scenario& scenario() const { return scenario_; }
    /** Shorthands of set_scenario. */
    void set_battery(uint16_t millivolts, int16_t milliamps);
    void set_usb(bool attached, uint16_t millivolts = 5000, uint16_t milliamps = 0);
    void set_charge_status(uint8_t status);

    uint8_t reg(uint8_t address) const { return regs_.at(address); }
    uint16_t reg16(uint8_t address) const { return (uint16_t)(regs_.at(address) << 8 | regs_.at(address + 1)); }
    /** Input current limit, charge current limit (mA) and charge voltage limit (mV) as set. */
    uint32_t input_current_limit_ma() const { return (reg16(0x06) & 0x1FF) * 10; }
    uint32_t charge_current_limit_ma() const { return (reg16(0x03) & 0x1FF) * 10; }
    uint32_t charge_voltage_limit_mv() const { return (reg16(0x01) & 0x7FF) * 10; }
    uint64_t register_writes() const { return writes_; }
    uint64_t interrupt_pulses() const { return pulses_; }
    uint64_t resets() const { return resets_; }

    void reset();

    /* Wiring. */
    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;

private:
    void load_defaults();
    void refresh_status();
    void refresh_adc();
    void raise_flags(unsigned flag_register, uint8_t bits);
    void written(uint8_t address);
    void pulse_interrupt();

    Scenario scenario_;
    std::array<uint8_t, kRegisterCount> regs_ = {};
    uint8_t pointer_ = 0;
    bool pointer_set_ = false;
    bool addressed_ = false;
    uint64_t writes_ = 0;
    uint64_t pulses_ = 0;
    uint64_t resets_ = 0;
    uint64_t generation_ = 0;
};

} // namespace corvid_sim
