/**
 * @file sim_rcc.h
 * Reset and clock control, the power controller's bring-up registers and the
 * SysTick timer of the STM32U5 at register level. Host only.
 *
 * RCC: oscillators (MSIS, MSIK, HSI16, HSI48, the 16 MHz HSE crystal, the 32.768 kHz
 * LSE crystal) whose ready flags rise a start-up time after they are switched on and
 * drop when they are switched off; PLL1 that locks only on a running source with an
 * input in its range (PLL1RGE) and ignores new settings while it runs; the system
 * clock switch (SWS follows SW once the source is ready); prescalers; kernel-clock
 * selections; the clock-security system (CSSON, HSECSSF); the bus enable and reset
 * registers with their reserved bits reading zero. Faults: a crystal that never starts,
 * a PLL that never locks, an HSE failure while the security system watches.
 * PWR: voltage scaling (VOS, VOSRDY after a settling time), SVMCR, DBPR, UCPDR; the
 * USB supply: the VDDUSB monitor (UVMEN) reports VDDUSBRDY in SVMSR a settling time
 * after it is switched on while the board's VDDUSB is present, and the OTG_HS booster
 * (USBBOOSTEN) reports USBBOOSTRDY in VOSR a settling time after it is switched on
 * with USBPWREN. DBPR's DBP grants backup-domain write access: without it BDCR, the
 * RTC and the TAMP backup registers ignore writes, as on the chip; a system reset
 * clears it. Faults: VDDUSB absent.
 */
#pragma once

#include "sim_mmio.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace corvid_sim {

struct PllSettings {
    unsigned source;        // 0 none, 1 MSIS, 2 HSI16, 3 HSE
    unsigned m, n, p, q, r; // divider and multiplier values (not the fields minus one)
    bool p_enabled, q_enabled, r_enabled;
    bool locked;
};

class RccModel {
public:
    static constexpr uint32_t kHseHz = 16000000;
    static constexpr uint32_t kLseHz = 32768;

    /** The system clock the registers select now (0 when its source is off). */
    uint32_t system_clock_hz() const;
    /** The AHB clock (system clock through HPRE). */
    uint32_t ahb_clock_hz() const;
    PllSettings pll1() const;
    /** PLL1's P output (0 while the PLL is unlocked or P is off). */
    uint32_t pll1_p_hz() const;
    uint32_t reg(uint32_t offset) const;

    /* Faults, kept across resets so a harness can set them before a boot. */
    bool hse_missing = false;
    bool lse_missing = false;
    bool pll1_never_locks = false;
    bool hsi48_missing = false;
    /** The crystal stops: HSERDY drops; with CSSON the failure is flagged (HSECSSF). */
    void fail_hse();

    /* Start-up times in microseconds. */
    uint32_t hse_startup_us = 2000;
    uint32_t lse_startup_us = 100000;
    uint32_t hsi_startup_us = 5;
    uint32_t msi_startup_us = 5;
    uint32_t pll_lock_us = 50;

    void reset();
    void attach(MmioBus& bus);
    /** `action` runs whenever a write sets a bit of `mask` in the reset register at
     * `reset_offset`: the peripheral's own registers return to their reset values.
     * Wiring: kept across resets. */
    void on_peripheral_reset(uint32_t reset_offset, uint32_t mask, std::function<void()> action);
    /** `action` runs whenever a write sets a bit of `mask` in the enable register at
     * `enable_offset` (a peripheral's clock starts). Wiring: kept across resets. */
    void on_peripheral_enable(uint32_t enable_offset, uint32_t mask, std::function<void()> action);
    /** The backup domain loses power: BDCR, the RTC and its backup registers in reset. */
    void backup_domain_reset();

    /* The register window. */
    uint32_t read_register(uint32_t offset);
    void write_register(uint32_t offset, uint32_t value);

private:
    void update();
    bool pll1_can_lock() const;
    uint32_t source_hz(unsigned sw) const;
    static uint32_t pll1_output_hz(const PllSettings& pll, unsigned divider);
    void start(uint32_t ready_bit, uint32_t delay_us, bool works);

    uint32_t regs_[0x100 / 4] = {};
    // Due time of each rising CR ready flag (bit index), 0 when not pending; UINT64_MAX: never.
    uint64_t cr_ready_at_[32] = {};
    uint64_t lse_ready_at_ = 0;
    struct BusWatch {
        uint32_t offset;
        uint32_t mask;
        std::function<void()> action;
    };
    std::vector<BusWatch> bus_watches_;
};

class PwrModel {
public:
    uint32_t reg(uint32_t offset) const { return regs_[offset / 4]; }
    uint32_t vos_settle_us = 40;
    uint32_t usb_settle_us = 20;
    /* Fault, kept across resets: the board's USB supply is absent (VDDUSBRDY never). */
    bool vddusb_missing = false;
    /** Backup-domain writes allowed (DBP). */
    bool backup_writable() const;
    /** Writes to the backup domain dropped because DBP was clear, since the boot. */
    uint64_t backup_writes_refused = 0;
    void reset();
    uint32_t read_register(uint32_t offset);
    void write_register(uint32_t offset, uint32_t value);

private:
    uint32_t regs_[0x100 / 4] = {};
    uint64_t vos_ready_at_ = 0;
    uint64_t vddusb_ready_at_ = 0;
    uint64_t usbboost_ready_at_ = 0;
};

class SysTickModel {
public:
    uint32_t csr = 0, rvr = 0, cvr = 0;
    void reset() { csr = rvr = cvr = 0; }
};

RccModel& rcc();
/** Returns the backup domain's other registers (the RTC's) to reset; sim_rtc_registers.cpp. */
void backup_domain_reset_hook();
PwrModel& pwr();
SysTickModel& systick();

} // namespace corvid_sim
