/*
 * The clock tree: the 4 MHz MSIS left by SystemInit until the "Init" thread, then the
 * 16 MHz crystal through PLL1 (M 1, N 10, P 1, R 1) for a 160 MHz system clock, the
 * 32.768 kHz crystal, HSI16 and MSIK. Every oscillator and the PLL lock are waited
 * for with a limit; an oscillator that never starts is a crash naming it.
 */
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_clock.h>
#include <tarn_hal/tarn_hal_cortex.h>

#include <tarn/core/check.h>
#include <tarn/core/log.h>
#include <u5_flash.h>
#include <u5_pwr.h>
#include <u5_rcc.h>
#include <u5_systick.h>

#define TAG "TarnHalClock"

namespace {

constexpr uint32_t kEarlyClockHz = 4000000U;
constexpr uint32_t kSystemClockHz = 160000000U;
constexpr uint32_t kFlashLatency = 4;
constexpr uint32_t kPll1N = 10; // 16 MHz x 10 = 160 MHz
constexpr uint32_t kMsiTrimMiddle = 16;
constexpr uint32_t kMsikRange100kHz = 15;
constexpr uint32_t kWaitUs = 1000000U;

// Polls until (reg & mask) == value, with a limit.
void wait_for(const u5::Reg& reg, uint32_t mask, uint32_t value, const char* message) {
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kWaitUs);
    while((reg.read() & mask) != value) {
        if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash(message);
    }
}

void systick_start(uint32_t core_clock_hz, bool interrupt) {
    using namespace u5::systick;
    U5_SYSTICK->RVR = core_clock_hz / 1000U - 1U;
    U5_SYSTICK->CVR = 0;
    U5_SYSTICK->CSR = CSR_CLKSOURCE | CSR_ENABLE | (interrupt ? CSR_TICKINT : 0U);
}

} // namespace

extern "C" void tarn_hal_clock_init_early(void) {
    SystemCoreClock = kEarlyClockHz;
    systick_start(SystemCoreClock, false);
}

extern "C" void tarn_hal_clock_deinit_early(void) {}

extern "C" void tarn_hal_clock_init(void) {
    using namespace u5::rcc;
    u5::Rcc* rcc = U5_RCC;

    U5_SYSTICK->CSR &= ~u5::systick::CSR_TICKINT;
    tarn_hal_bus_enable(TarnHalBusSYSCFG);
    U5_PWR->SVMCR |= u5::pwr::SVMCR_IO2SV;

    // Wait states before the clock rises.
    U5_FLASH->ACR.modify(u5::flash::ACR_LATENCY_MASK, kFlashLatency);
    wait_for(U5_FLASH->ACR, u5::flash::ACR_LATENCY_MASK, kFlashLatency, "Flash latency timeout");

    U5_PWR->VOSR.modify(u5::pwr::VOSR_VOS_MASK, u5::pwr::VOSR_VOS_RANGE1);
    wait_for(U5_PWR->VOSR, u5::pwr::VOSR_VOSRDY, u5::pwr::VOSR_VOSRDY, "VOS timeout");

    rcc->CR |= CR_HSEON;
    wait_for(rcc->CR, CR_HSERDY, CR_HSERDY, "HSE timeout");

    // LSE lives in the backup domain, whose registers take writes only with access
    // granted (a system reset takes it away).
    U5_PWR->DBPR |= u5::pwr::DBPR_DBP;
    wait_for(U5_PWR->DBPR, u5::pwr::DBPR_DBP, u5::pwr::DBPR_DBP, "Backup domain access timeout");
    rcc->BDCR &= ~BDCR_LSEDRV_MASK; // lowest drive
    rcc->BDCR |= BDCR_LSESYSEN;
    rcc->BDCR |= BDCR_LSEON;
    wait_for(rcc->BDCR, BDCR_LSERDY, BDCR_LSERDY, "LSE timeout");

    rcc->PLL1CFGR.modify(PLLCFGR_SRC_MASK | PLLCFGR_M_MASK | PLLCFGR_MBOOST_MASK | PLLCFGR_RGE_MASK | PLLCFGR_PEN |
                             PLLCFGR_REN | PLLCFGR_FRACEN,
        PLLCFGR_SRC_HSE | PLLCFGR_RGE_8_16MHZ | PLLCFGR_PEN | PLLCFGR_REN);
    // N, P and R fields hold the value minus one; Q keeps its reset divider.
    rcc->PLL1DIVR.modify(PLLDIVR_N_MASK | PLLDIVR_P_MASK | PLLDIVR_R_MASK, kPll1N - 1U);
    rcc->CR |= CR_PLL1ON;
    wait_for(rcc->CR, CR_PLL1RDY, CR_PLL1RDY, "PLL1 lock timeout");

    // Through AHB/2 while the source changes, then full speed.
    rcc->CFGR2.modify(CFGR2_HPRE_MASK, CFGR2_HPRE_DIV2);
    rcc->CFGR1.modify(CFGR1_SW_MASK, CFGR1_SW_PLL1);
    wait_for(rcc->CFGR1, CFGR1_SWS_MASK, CFGR1_SW_PLL1 << CFGR1_SWS_SHIFT, "Clock switch timeout");
    for(unsigned i = 0; i < 80; i++) __asm volatile("nop");
    rcc->CFGR2.modify(CFGR2_HPRE_MASK | CFGR2_PPRE1_MASK | CFGR2_PPRE2_MASK, 0);
    rcc->CFGR3.modify(CFGR3_PPRE3_MASK, 0);

    SystemCoreClock = kSystemClockHz;
    systick_start(SystemCoreClock, true);

    rcc->CR |= CR_HSION;
    wait_for(rcc->CR, CR_HSIRDY, CR_HSIRDY, "HSI16 timeout");
    rcc->ICSCR1 |= ICSCR1_MSIRGSEL;
    rcc->ICSCR2.modify(ICSCR2_MSITRIM3_MASK, kMsiTrimMiddle << ICSCR2_MSITRIM3_SHIFT);
    rcc->ICSCR1.modify(ICSCR1_MSIKRANGE_MASK, kMsikRange100kHz << ICSCR1_MSIKRANGE_SHIFT);
    rcc->CR |= CR_MSIKON;
    wait_for(rcc->CR, CR_MSIKRDY, CR_MSIKRDY, "MSIK timeout");

    TARN_LOG_I(TAG, "Init OK");
}

extern "C" uint32_t tarn_hal_clock_get_freq(TarnHalClockHW hw) {
    using namespace u5::rcc;
    u5::Rcc* rcc = U5_RCC;
    switch(hw) {
    case TarnHalClockHwSdMmc12:
        tarn_check(rcc->CCIPR2 & CCIPR2_SDMMCSEL);
        break;
    case TarnHalClockHwSAI1:
        tarn_check((rcc->CCIPR2 & CCIPR2_SAI1SEL_MASK) == CCIPR2_SAI1SEL_PLL1P);
        break;
    default:
        tarn_check(false);
    }
    // PLL1 P is 160 MHz only as the bring-up set it: HSE, M 1, N 10, P 1.
    const uint32_t config = rcc->PLL1CFGR;
    const uint32_t dividers = rcc->PLL1DIVR;
    tarn_check((config & PLLCFGR_SRC_MASK) == PLLCFGR_SRC_HSE);
    tarn_check((config & PLLCFGR_M_MASK) == 0);
    tarn_check((dividers & PLLDIVR_N_MASK) == kPll1N - 1U);
    tarn_check((dividers & PLLDIVR_P_MASK) == 0);
    return kSystemClockHz;
}
