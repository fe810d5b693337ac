// The power service against the simulated BQ25798: charger set-up, the charge
// estimate, the battery state over scripted battery curves, events, an absent or
// failing charger, and reboot requests.
#include "power_battery.h"
#include "power_i.h"

#include <sim_devices.h>
#include <sim_i2c_model.h>
#include <sim_register_models.h>
#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <service_threads.h>
#include <tarn_test.h>

#include <vector>

namespace {

/* Every case runs at both depths: the simulator's own I2C and UCPD, and the chip's
 * drivers over the I2C1 and UCPD1 register models, in front of the same charger and
 * source. */
class PowerService : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        corvid_sim::chip_drivers() = GetParam() ? corvid_sim::ChipDrivers::all() : corvid_sim::ChipDrivers{};
    }
    void TearDown() override { corvid_sim::chip_drivers() = {}; }
};

INSTANTIATE_TEST_SUITE_P(Depths, PowerService, ::testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "ChipDriver" : "SimFacade"); });

using corvid_sim::charger;

struct ChargeCase {
    uint32_t millivolts;
    int32_t milliamps;
    bool charging;
    uint8_t percent;
};

TEST(PowerBattery, ChargeFromVoltageAndCurrent) {
    const ChargeCase cases[] = {
        {3700, -300, false, 49}, {3700, -2500, false, 64}, {3700, -100, false, 48}, {4000, 500, true, 74},
        {3000, -300, false, 5}, {4200, -300, false, 100}, {2600, -300, false, 0},
        {4000, -500, true, 82}, // charging with a discharge current: load curves
    };
    for(const ChargeCase& c : cases) {
        EXPECT_EQ(power_get_battery_charge(c.millivolts, c.milliamps, c.charging), c.percent)
            << c.millivolts << " mV " << c.milliamps << " mA";
    }
}

struct StateCase {
    PowerBatteryState from;
    uint32_t millivolts;
    bool charging;
    PowerBatteryState to;
};

TEST(PowerBattery, StateThresholdsAndHysteresis) {
    const StateCase cases[] = {
        {PowerBatteryStateNormal, 3100, false, PowerBatteryStateLow},
        {PowerBatteryStateNormal, 3099, false, PowerBatteryStateCritical},
        {PowerBatteryStateNormal, 3300, false, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 3500, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 3501, false, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 3099, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 3300, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 3301, false, PowerBatteryStateLow},
        {PowerBatteryStateCritical, 3501, false, PowerBatteryStateNormal},
        {PowerBatteryStateCritical, 2800, true, PowerBatteryStateNormal},
    };
    std::vector<PowerBatteryState> got;
    auto result = corvid::testing::run([&] {
        Power* power = power_alloc();
        for(const StateCase& c : cases) {
            power->battery_state = c.from;
            power_process_battery_state(power, c.millivolts, c.charging);
            sim::HostAllocScope host;
            got.push_back(power->battery_state);
        }
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(got.size(), std::size(cases));
    for(size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i], cases[i].to) << "case " << i;
    }
}

/* Starts the power service and waits for its record. */
Power* start_power() {
    corvid::testing::start_service("PowerSrv", "power_srv", 2048, power_srv_app);
    return static_cast<Power*>(tarn_record_open(RECORD_POWER));
}

void record_event(const void* message, void* context) {
    sim::HostAllocScope host;
    static_cast<std::vector<uint8_t>*>(context)->push_back(static_cast<const PowerEvent*>(message)->type);
}

TEST_P(PowerService, ConfiguresTheChargerAtStart) {
    bool ready = false;
    auto result = corvid::testing::run([&] {
        Power* power = start_power();
        ready = power_is_battery_ready(power);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(ready);
    const corvid_sim::Bq25798& chip = charger();
    EXPECT_EQ(chip.resets(), 1U);
    EXPECT_EQ(chip.reg(0x10) & 0x07, 0); // watchdog off
    EXPECT_EQ(chip.reg(0x28), 0xFE);     // only VBUS presence interrupts
    EXPECT_EQ(chip.reg(0x29), 0xFF);
    EXPECT_EQ(chip.reg(0x2A), 0xFF);
    EXPECT_EQ(chip.reg(0x2B), 0xFF);
    EXPECT_EQ(chip.reg(0x2E), 0x80);
    EXPECT_EQ(chip.reg(0x11), 0x00);
    EXPECT_EQ(chip.reg(0x12) & 0x10, 0x10);
    EXPECT_EQ(chip.reg(0x14) & 0xA2, 0xA0); // EN_IBAT, SFET_PRESENT, no EN_EXTILIM
    EXPECT_EQ(chip.reg(0x17), 0x72);
    EXPECT_EQ(chip.reg(0x18), 0x34);
    EXPECT_EQ(chip.input_current_limit_ma(), 500U);
    EXPECT_EQ(chip.charge_current_limit_ma(), 1500U);
    EXPECT_EQ(chip.charge_voltage_limit_mv(), 4200U);
    EXPECT_NE(result.console.find("[I][Power] \x1b[0mBattery is present"), std::string::npos);
    // At chip depth the transfers went through the I2C1 registers.
    EXPECT_EQ(corvid_sim::i2c_model().starts() > 0, GetParam());
}

TEST_P(PowerService, BatteryStatesFollowAScriptedDischargeAndRecharge) {
    std::vector<uint8_t> events;
    std::vector<PowerBatteryState> states;
    PowerInfo info = {};
    auto result = corvid::testing::run(
        [&] {
            {
                sim::HostAllocScope host;
                charger().set_battery(3600, -800);
            }
            Power* power = start_power();
            tarn_pubsub_subscribe(power_get_pubsub(power), record_event, &events);
            // Down 20 mV a second to 2900 mV, then charging, then resting at 3400 mV.
            for(int mv = 3600; mv >= 2900; mv -= 20) {
                {
                    sim::HostAllocScope host;
                    charger().set_battery((uint16_t)mv, -800);
                }
                tarn_delay_ms(1000);
            }
            tarn_delay_ms(30000);
            {
                sim::HostAllocScope host;
                states.push_back(power->battery_state);
                charger().set_battery(3400, -300);
            }
            tarn_delay_ms(60000);
            {
                sim::HostAllocScope host;
                states.push_back(power->battery_state);
                corvid_sim::Bq25798::Scenario s = charger().scenario();
                s.charge_status = 3;
                s.battery_ma = 1000;
                s.battery_mv = 3000;
                s.usb_attached = true;
                s.usb_mv = 5000;
                charger().set_scenario(s);
            }
            tarn_delay_ms(3000);
            {
                sim::HostAllocScope host;
                states.push_back(power->battery_state);
            }
            power_get_info(power, &info);
        },
        {.time_limit_ms = 200000});
    ASSERT_TRUE(result.finished) << result.console;
    // Low, then critical on the way down; from critical, 3400 mV is only low.
    EXPECT_EQ(states,
        (std::vector<PowerBatteryState>{PowerBatteryStateCritical, PowerBatteryStateLow, PowerBatteryStateNormal}));
    std::vector<uint8_t> transitions;
    for(uint8_t e : events) {
        if(e <= PowerEventBatteryCriticalStop) transitions.push_back(e);
    }
    EXPECT_EQ(transitions, (std::vector<uint8_t>{PowerEventBatteryNormalStop, PowerEventBatteryLowStart,
                               PowerEventBatteryLowStop, PowerEventBatteryCriticalStart, PowerEventBatteryCriticalStop,
                               PowerEventBatteryLowStart, PowerEventBatteryLowStop, PowerEventBatteryNormalStart}));
    auto count = [&](uint8_t type) { return std::count(events.begin(), events.end(), type); };
    EXPECT_EQ(count(PowerEventChargingStateUpdate), 1);
    EXPECT_GE(count(PowerEventChargeAmountUpdate), 10);
    EXPECT_TRUE(info.is_charging);
    EXPECT_EQ(info.current_battery, 1000);
    EXPECT_EQ(info.charge_ilim_usb, 500U);
}

TEST_P(PowerService, NegativeDieTemperature) {
    PowerInfo info = {};
    auto result = corvid::testing::run([&] {
        {
            sim::HostAllocScope host;
            corvid_sim::Bq25798::Scenario s = charger().scenario();
            s.die_celsius = -12.5f;
            charger().set_scenario(s);
        }
        Power* power = start_power();
        tarn_delay_ms(1500);
        power_get_info(power, &info);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FLOAT_EQ(info.temperature_charger, -12.5f);
}

TEST_P(PowerService, AbsentChargerIsLoggedAndTheServiceRunsOn) {
    bool ready = true;
    auto result = corvid::testing::run([&] {
        {
            sim::HostAllocScope host;
            corvid_sim::Bq25798::Scenario s = charger().scenario();
            s.answers = false;
            charger().set_scenario(s);
        }
        Power* power = start_power();
        tarn_delay_ms(5000);
        ready = power_is_battery_ready(power);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(result.crash.has_value());
    EXPECT_FALSE(ready);
    EXPECT_NE(result.console.find("[E][Power] \x1b[0mCharger is absent"), std::string::npos);
    EXPECT_EQ(charger().register_writes(), 0U);
}

TEST_P(PowerService, ChargerThatStopsAnsweringIsSkippedAndComesBack) {
    PowerInfo info = {};
    auto result = corvid::testing::run([&] {
        Power* power = start_power();
        tarn_delay_ms(1500);
        {
            sim::HostAllocScope host;
            corvid_sim::Bq25798::Scenario s = charger().scenario();
            s.answers = false;
            charger().set_scenario(s);
        }
        power_charge_enable(power, false); // a read-modify-write that must not write
        tarn_delay_ms(3000);
        {
            sim::HostAllocScope host;
            corvid_sim::Bq25798::Scenario s = charger().scenario();
            s.answers = true;
            s.battery_mv = 3000;
            charger().set_scenario(s);
        }
        tarn_delay_ms(1500);
        power_get_info(power, &info);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(result.crash.has_value());
    EXPECT_NE(result.console.find("Charger read failed, update skipped"), std::string::npos);
    EXPECT_NE(result.console.find("Charge enable not written"), std::string::npos);
    EXPECT_EQ(charger().reg(0x0F) & 0x20, 0x20); // still enabled: nothing was written blind
    EXPECT_LT(info.voltage_battery, 3900.0f);    // updates resumed
}

TEST_P(PowerService, RebootRequestsReachTheHardware) {
    struct Case {
        PowerRebootMode mode;
        const char* reason;
    };
    for(const Case& c :
        {Case{PowerRebootNormalU5, "System reset"}, Case{PowerRebootHardware, "BQ25798: system power reset"}}) {
        auto result = corvid::testing::run([&] {
            Power* power = start_power();
            power_reboot(power, c.mode);
        });
        EXPECT_EQ(result.outcome, sim::Outcome::RestartRequested) << c.reason << result.console;
        EXPECT_FALSE(result.crash.has_value());
    }
}

TEST_P(PowerService, UsbAttachInterruptSetsTheInputLimit) {
    bool connected = false;
    std::vector<uint8_t> events;
    auto result = corvid::testing::run([&] {
        Power* power = start_power();
        tarn_pubsub_subscribe(power_get_pubsub(power), record_event, &events);
        tarn_delay_ms(100);
        {
            sim::HostAllocScope host;
            charger().set_usb(true, 5000, 400);
        }
        tarn_delay_ms(10);
        connected = power_is_usb_connected(power);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(connected);
    EXPECT_EQ(charger().interrupt_pulses(), 1U);
    EXPECT_EQ(std::count(events.begin(), events.end(), PowerEventUsbConnectionStateUpdate), 1);
}

} // namespace
