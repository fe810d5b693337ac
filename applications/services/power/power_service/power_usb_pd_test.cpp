// The USB-PD sink inside the power service against a simulated PD source: contracts
// with fixed and PPS supplies, the input current limit that reaches the charger,
// detach and hard reset recovery.
#include "power_i.h"
#include "power_usb_pd_i.h"

#include <sim_devices.h>
#include <sim_gpdma_model.h>
#include <sim_register_models.h>
#include <sim_ucpd_model.h>
#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <service_threads.h>
#include <tarn_test.h>

#include <functional>
#include <string>
#include <vector>

namespace {

/* Every case runs at each depth: the simulator's own UCPD, I2C and DMA; the chip's
 * drivers over the UCPD1 and I2C1 register models with the simulator's DMA channels;
 * and the same with the chip's DMA driver over the GPDMA1 model. The charger and the
 * source are the same models throughout. */
enum class Depth { SimFacade, ChipDriver, ChipDriverAndDma };

// Fixture parameterised by depth: SetUp selects the chip drivers the simulator uses before any
// service starts, and TearDown restores the default so later tests are unaffected.
class PowerUsbPd : public ::testing::TestWithParam<Depth> {
protected:
    void SetUp() override {
        corvid_sim::ChipDrivers drivers = {};
        if(GetParam() != Depth::SimFacade) drivers = corvid_sim::ChipDrivers::all();
        drivers.dma = GetParam() == Depth::ChipDriverAndDma;
        corvid_sim::chip_drivers() = drivers;
    }
    void TearDown() override { corvid_sim::chip_drivers() = {}; }
    // True at both chip-driver depths, where frames pass through the UCPD1 register model.
    bool chip() const { return GetParam() != Depth::SimFacade; }
};

// The name lambda gives each instance a readable suffix.
INSTANTIATE_TEST_SUITE_P(Depths, PowerUsbPd,
    ::testing::Values(Depth::SimFacade, Depth::ChipDriver, Depth::ChipDriverAndDma), [](const auto& info) {
        switch(info.param) {
        case Depth::SimFacade:
            return std::string("SimFacade");
        case Depth::ChipDriver:
            return std::string("ChipDriver");
        default:
            return std::string("ChipDriverAndDma");
        }
    });

using corvid_sim::charger;
using corvid_sim::pd_source;
using corvid_sim::PdSource;

/* A charging battery on USB: the power service starts the sink at its first tick. */
void charging_on_usb() {
    sim::HostAllocScope host;
    // The scenario is read, changed and written back, so its other fields keep their values.
    corvid_sim::Bq25798::Scenario s = charger().scenario();
    s.usb_attached = true;
    s.usb_mv = 5000;
    s.charge_status = 3;
    s.battery_ma = 800;
    charger().set_scenario(s);
}

struct PdRun {
    corvid::testing::Result result;
    PowerPdInfo pd_info = {};
    std::vector<std::string> trace;
};

/* Source attached before start; `script` runs with the service up (default: 4 s). */
PdRun run_with_source(const std::vector<uint32_t>& pdos, const std::function<void(Power*)>& script = {}) {
    PdRun run;
    run.result = corvid::testing::run(
        [&] {
            charging_on_usb();
            {
                sim::HostAllocScope host;
                pd_source().attach(pdos);
            }
            corvid::testing::start_service("PowerSrv", "power_srv", 2048, power_srv_app);
            Power* power = static_cast<Power*>(tarn_record_open(RECORD_POWER));
            tarn_delay_ms(4000);
            if(script) script(power);
            power_get_pd_info(power, &run.pd_info);
        },
        {.time_limit_ms = 120000});
    run.trace = pd_source().trace();
    return run;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for(const auto& line : lines) out += line + "\n";
    return out;
}

struct ContractCase {
    const char* name;
    std::vector<uint32_t> pdos;
    uint32_t millivolts;
    uint32_t milliamps;
    uint8_t pdo_id;
    bool pps;
};

TEST_P(PowerUsbPd, NegotiatesTheContractAndTheChargerGetsItsLimit) {
    // In the last case the first object's top bits are 1, neither fixed nor PPS, so it is skipped
    // yet still counts: 5 V is position 2 and 9 V at 1.5 A is position 3.
    const ContractCase cases[] = {
        {"5 V only", {PdSource::fixed_pdo(5000, 3000)}, 5000, 3000, 1, false},
        {"5/9/15/20 V fixed",
            {PdSource::fixed_pdo(5000, 3000), PdSource::fixed_pdo(9000, 3000), PdSource::fixed_pdo(15000, 3000),
                PdSource::fixed_pdo(20000, 5000)},
            9000, 3000, 2, false},
        {"9 V from PPS", {PdSource::fixed_pdo(5000, 2000), PdSource::pps_apdo(3300, 11000, 3000)}, 9000, 3000, 2, true},
        {"skipped first PDO",
            {(1U << 30) | (100U << 20) | (50U << 10) | 100U, PdSource::fixed_pdo(5000, 3000),
                PdSource::fixed_pdo(9000, 1500)},
            9000, 1500, 3, false},
    };
    for(const ContractCase& c : cases) {
        PdRun run = run_with_source(c.pdos);
        ASSERT_TRUE(run.result.finished) << c.name << run.result.console;
        const PdSource::Contract& contract = pd_source().contract();
        EXPECT_TRUE(contract.explicit_contract) << c.name << "\n" << joined(run.trace) << run.result.console;
        EXPECT_EQ(contract.millivolts, c.millivolts) << c.name;
        EXPECT_EQ(contract.milliamps, c.milliamps) << c.name;
        EXPECT_EQ(contract.pdo_id, c.pdo_id) << c.name;
        EXPECT_EQ(contract.pps, c.pps) << c.name;
        EXPECT_EQ(run.pd_info.voltage_set, c.millivolts) << c.name;
        EXPECT_EQ(run.pd_info.current_max, c.milliamps) << c.name;
        EXPECT_EQ(run.pd_info.cap_id, c.pdo_id) << c.name;
        // The negotiated current must reach the charger model as its input limit.
        EXPECT_EQ(charger().input_current_limit_ma(), c.milliamps) << c.name;
        EXPECT_EQ(pd_source().stats().rejects, 0U) << c.name;
        // At chip depth the frames went through the UCPD1 registers.
        EXPECT_EQ(corvid_sim::ucpd_model().stats().sent > 0, chip()) << c.name;
        uint64_t dma_items = 0;
        for(unsigned n = 0; n < corvid_sim::GpdmaModel::kChannels; n++) {
            dma_items += corvid_sim::gpdma_model().channel(n).items_moved;
        }
        // Only at the deepest level does the GPDMA1 model move any data.
        EXPECT_EQ(dma_items > 0, GetParam() == Depth::ChipDriverAndDma) << c.name;
        // The power service logs the voltage in volts with three decimals, so 9000 mV appears as
        // 9.000V.
        EXPECT_NE(
            run.result.console.find("[I][Power] \x1b[0mUSB PD Mode: " + std::to_string(c.millivolts / 1000) + ".000V"),
            std::string::npos)
            << c.name;
    }
}

// Over 45 s the one-shot 10 s timer re-sends the PPS request about four times; with the 5 V
// request and the 7 V one that makes at least 6, and no hard reset from the source shows the
// contract never lapsed.
TEST_P(PowerUsbPd, PpsContractIsKeptAliveAndFollowsARequest) {
    PdRun run =
        run_with_source({PdSource::fixed_pdo(5000, 3000), PdSource::pps_apdo(3300, 11000, 2000)}, [](Power* power) {
            power_set_pd_mode(power, 7000);
            tarn_delay_ms(45000);
        });
    ASSERT_TRUE(run.result.finished) << run.result.console;
    const PdSource::Contract& contract = pd_source().contract();
    EXPECT_TRUE(contract.pps);
    EXPECT_EQ(contract.millivolts, 7000U) << joined(run.trace);
    EXPECT_EQ(contract.milliamps, 2000U);
    // Refreshed every 10 s: the source never timed out.
    EXPECT_EQ(pd_source().stats().hard_resets_sent, 0U);
    EXPECT_GE(pd_source().stats().requests, 6U);
    EXPECT_EQ(run.pd_info.voltage_set, 7000U);
    EXPECT_EQ(charger().input_current_limit_ma(), 2000U);
}

// The 1.5 s after detach spans three 500 ms CC polls, enough for the sink to see it and report 5 V
// at 500 mA on no line, with the charger limit following. Reattaching must then give a fresh 9 V
// contract.
TEST_P(PowerUsbPd, DetachMidContractFallsBackAndReattachRecovers) {
    uint32_t detached_limit = 0;
    PowerPdInfo detached = {};
    PdRun run = run_with_source({PdSource::fixed_pdo(5000, 3000), PdSource::fixed_pdo(9000, 2000)}, [&](Power* power) {
        {
            sim::HostAllocScope host;
            pd_source().detach();
        }
        tarn_delay_ms(1500);
        power_get_pd_info(power, &detached);
        {
            sim::HostAllocScope host;
            detached_limit = charger().input_current_limit_ma();
            pd_source().attach({PdSource::fixed_pdo(5000, 3000), PdSource::fixed_pdo(9000, 2000)});
        }
        tarn_delay_ms(4000);
    });
    ASSERT_TRUE(run.result.finished) << run.result.console;
    EXPECT_EQ(detached.voltage_set, 5000U);
    EXPECT_EQ(detached.current_max, 500U);
    EXPECT_EQ(detached.cc_line, 0U);
    EXPECT_EQ(detached_limit, 500U);
    EXPECT_TRUE(pd_source().contract().explicit_contract) << joined(run.trace);
    EXPECT_EQ(pd_source().contract().millivolts, 9000U);
    EXPECT_EQ(run.pd_info.voltage_set, 9000U);
    EXPECT_EQ(charger().input_current_limit_ma(), 2000U);
}

struct HardResetCase {
    const char* name;
    int resets;
    bool fallback;
    uint32_t millivolts;
    uint32_t milliamps;
    uint8_t cap_number;
};

// Each hard reset is followed by 4 s for the source to resend capabilities. With one the contract
// returns; with three the handler's count passes 2, and pd_fallback leaves no capabilities and the
// Type-C level's current.
TEST_P(PowerUsbPd, HardResetsFromTheSourceAreRecoveredUntilTheThirdFallsBack) {
    const HardResetCase cases[] = {
        // One hard reset: the source starts over and the 9 V contract comes back.
        {"one", 1, false, 9000, 3000, 2},
        // Three in a row: passive mode at the Type-C level's 3 A, no capabilities.
        {"three in a row", 3, true, 5000, 3000, 0},
    };
    for(const HardResetCase& c : cases) {
        PdRun run = run_with_source({PdSource::fixed_pdo(5000, 3000), PdSource::fixed_pdo(9000, 3000)}, [&](Power*) {
            for(int i = 0; i < c.resets; i++) {
                {
                    sim::HostAllocScope host;
                    pd_source().send_hard_reset();
                }
                tarn_delay_ms(4000);
            }
        });
        ASSERT_TRUE(run.result.finished) << c.name << run.result.console;
        // Counts HRST warnings in the console to check that every reset reached the handler.
        size_t hrst = 0;
        for(size_t at = run.result.console.find("[W][UsbPD] \x1b[0mHRST"); at != std::string::npos;
            at = run.result.console.find("[W][UsbPD] \x1b[0mHRST", at + 1)) {
            hrst++;
        }
        EXPECT_EQ(hrst, (size_t)c.resets) << c.name;
        EXPECT_EQ(
            run.result.console.find("[W][UsbPD] \x1b[0mFallback to passive mode") != std::string::npos, c.fallback)
            << c.name;
        EXPECT_EQ(pd_source().contract().explicit_contract, !c.fallback) << c.name << "\n" << joined(run.trace);
        EXPECT_EQ(run.pd_info.voltage_set, c.millivolts) << c.name;
        EXPECT_EQ(run.pd_info.current_max, c.milliamps) << c.name;
        EXPECT_EQ(run.pd_info.cap_number, c.cap_number) << c.name;
        EXPECT_EQ(charger().input_current_limit_ma(), c.milliamps) << c.name;
    }
}

// With nothing attached, ucpd_init's wait ends after 100 ms, and the power service must still
// report the battery ready within 3 s.
TEST_P(PowerUsbPd, NoSourceAtStartDoesNotStallThePowerThread) {
    bool ready = false;
    auto result = corvid::testing::run([&] {
        charging_on_usb();
        corvid::testing::start_service("PowerSrv", "power_srv", 2048, power_srv_app);
        Power* power = static_cast<Power*>(tarn_record_open(RECORD_POWER));
        tarn_delay_ms(3000);
        ready = power_is_battery_ready(power);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(ready);
    EXPECT_NE(result.console.find("Initializing USB PD"), std::string::npos);
}

} // namespace
