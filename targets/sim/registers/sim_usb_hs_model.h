/**
 * @file sim_usb_hs_model.h
 * The USB high-speed port of the STM32U59x/5Ax at register level: the system
 * configuration controller's OTG_HS PHY control (SYSCFG), the PHY between it and the
 * controller, and the OTG_HS controller's global registers. Host only.
 *
 * SYSCFG answers only with its bus clock on and out of reset (APB3ENR SYSCFGEN);
 * OTGHSPHYCR keeps EN, PDCTRL and CLKSEL (reset 0x28: CLKSEL for 24 MHz), the other
 * registers read 0 and ignore writes.
 *
 * The PHY starts when OTGHSPHYCR EN is set, and only if, at that moment, its clock
 * and its supply are there, as the manual asks: the PHY's clock (AHB2ENR1 OTGHSPHYEN)
 * on a running reference (CCIPR2 OTGHSSEL: HSE, PLL1 P, HSE / 2, PLL1 P / 2) whose
 * frequency is the one CLKSEL names, and the USB supply declared valid (SVMCR USV)
 * with the OTG_HS power on and its booster ready (VOSR USBPWREN, USBBOOSTRDY).
 * Otherwise it stays stopped, with the reason, until EN is cleared and set again. A
 * running PHY stops when its clock or its supply goes away. Enabling the OTG_HS or
 * PHY clock while the booster is not ready (the manual allows the OTG_HS clock only
 * after USBBOOSTRDY) is counted.
 *
 * The controller answers only with its bus clock (AHB2ENR1 OTGEN); its registers
 * return to reset with AHB2RSTR1 OTGRST. GOTGCTL: the session overrides (bits 1-7,
 * 9-12, 20) writable, CIDSTS set (B device), BSVLD the B-session-valid signal (its
 * override with BVALOEN, else VBUS-valid). GCCFG: bits 16-25 writable; SESSVLD is
 * the VBUS comparator's output with VBDEN. The VBUS-valid signal the PHY hands the
 * controller is VBVALOVAL while VBVALEXTOEN is set, else the comparator's output
 * with VBDEN (the board's VBUS, `vbus_present`), else false. Other controller
 * registers read 0 and ignore writes.
 */
#pragma once

#include "sim_mmio.h"

#include <cstdint>

namespace corvid_sim {

enum class UsbPhyState {
    Off,            // EN clear
    Running,        // started with its clock and supply, and both still there
    NoClock,        // the PHY's clock off, or its reference not running
    WrongReference, // CLKSEL names another frequency than the reference has
    NoSupply,       // USV, USBPWREN or the booster's ready flag missing
};

const char* to_string(UsbPhyState state);

class SyscfgModel {
public:
    uint32_t reg(uint32_t offset) const;
    void reset();
    void attach(MmioBus& bus);
    uint32_t read_register(uint32_t offset);
    void write_register(uint32_t offset, uint32_t value);

private:
    bool clocked() const;
    uint32_t otghsphycr_ = 0;
};

class UsbHsModel {
public:
    /** The board's VBUS at the connector (kept across resets). */
    bool vbus_present = false;

    UsbPhyState phy_state();
    /** The PHY's reference clock now (0: none). */
    uint32_t reference_hz() const;
    /** The VBUS-valid signal the PHY hands the controller. */
    bool vbus_valid() const;
    /** Enables of the OTG_HS or PHY clock while the booster was not ready, since the boot. */
    unsigned clocks_before_booster() const { return clocks_before_booster_; }
    uint32_t reg(uint32_t offset) const;

    void reset();
    void attach(MmioBus& bus);
    uint32_t read_register(uint32_t offset);
    void write_register(uint32_t offset, uint32_t value);
    /** SYSCFG's OTGHSPHYCR changed from `before` to `after`. */
    void phy_control(uint32_t before, uint32_t after);

private:
    UsbPhyState conditions() const;
    void controller_reset();

    uint32_t gotgctl_ = 0, gccfg_ = 0;
    // What the PHY found when EN was last set (Off while EN is clear).
    UsbPhyState started_ = UsbPhyState::Off;
    unsigned clocks_before_booster_ = 0;
};

SyscfgModel& syscfg_model();
UsbHsModel& usb_hs_model();

} // namespace corvid_sim
