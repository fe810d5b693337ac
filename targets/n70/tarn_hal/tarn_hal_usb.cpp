/*
 * The USB high-speed port at start-up: the PHY's reference clock (the 16 MHz crystal,
 * and the PHY told its frequency), the pins, the independent VDDUSB supply (the
 * monitor confirms VDDUSB before it is declared valid, which lifts the USB supply's
 * isolation), the OTG_HS power and its booster, then the controller's and the PHY's
 * clocks, the PHY itself, and the controller's VBUS-valid signal forced on. No USB
 * stack runs in this system. Every wait has a limit; one that expires is a crash
 * naming it.
 */
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_gpio.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_usb.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <u5_otg.h>
#include <u5_pwr.h>
#include <u5_rcc.h>
#include <u5_syscfg.h>

namespace {

// The monitor and the booster settle within microseconds.
constexpr uint32_t kSupplyWaitUs = 10000U;

void wait_for(const u5::Reg& reg, uint32_t mask, const char* message) {
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kSupplyWaitUs);
    while(!(reg.read() & mask)) {
        if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash(message);
    }
}

void select_reference_clock() {
    {
        // The kernel-clock selections are shared with the other drivers.
        TARN_CRITICAL_ENTER();
        U5_RCC->CCIPR2.modify(u5::rcc::CCIPR2_OTGHSSEL_MASK, u5::rcc::CCIPR2_OTGHSSEL_HSE);
        TARN_CRITICAL_EXIT();
    }
    using namespace u5::syscfg;
    U5_SYSCFG->OTGHSPHYCR.modify(OTGHSPHYCR_CLKSEL_MASK, OTGHSPHYCR_CLKSEL_16MHZ);
}

void power_up() {
    using namespace u5::pwr;
    tarn_hal_bus_enable(TarnHalBusPWR);
    // The power controller's registers are shared with the clock set-up and the RTC.
    u5::Pwr* pwr = U5_PWR;
    {
        TARN_CRITICAL_ENTER();
        pwr->SVMCR |= SVMCR_UVMEN;
        TARN_CRITICAL_EXIT();
    }
    wait_for(pwr->SVMSR, SVMSR_VDDUSBRDY, "VDDUSB timeout");
    {
        TARN_CRITICAL_ENTER();
        // Valid from now on; the monitor has done its work.
        pwr->SVMCR.modify(SVMCR_USV | SVMCR_UVMEN, SVMCR_USV);
        pwr->VOSR |= VOSR_USBPWREN | VOSR_USBBOOSTEN;
        TARN_CRITICAL_EXIT();
    }
    wait_for(pwr->VOSR, VOSR_USBBOOSTRDY, "USB booster timeout");
}

} // namespace

extern "C" void tarn_hal_usb_init(void) {
    select_reference_clock();
    tarn_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10USB_HS);
    tarn_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10USB_HS);
    power_up();
    // The OTG_HS clocks may run only once the booster is ready.
    tarn_hal_bus_enable(TarnHalBusOTG_HS);
    tarn_hal_bus_enable(TarnHalBusUSBPHY);
    U5_SYSCFG->OTGHSPHYCR |= u5::syscfg::OTGHSPHYCR_EN;
    // VBUS detection off; the PHY hands the controller VBUS-valid through its override.
    using namespace u5::otg;
    U5_OTG_HS->GCCFG.modify(GCCFG_VBDEN | GCCFG_VBVALOVAL | GCCFG_VBVALEXTOEN, GCCFG_VBVALOVAL | GCCFG_VBVALEXTOEN);
}
