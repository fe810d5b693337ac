/*
 * The true random-number generator, clocked from HSI48. The oscillator is started
 * here and waited for with a limit: without it the generator never has data. One
 * mutex makes each enable, read and disable one thread's.
 */
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_random.h>

#include <stdlib.h>
#include <tarn/core/check.h>
#include <tarn/core/mutex.h>
#include <u5_rcc.h>
#include <u5_rng.h>

namespace {

constexpr uint32_t kHsi48WaitUs = 100000U;
// A word takes a few microseconds; a generator without data for this long is broken.
constexpr uint32_t kWordWaitUs = 100000U;
constexpr unsigned kWordsAfterSeedError = 12;

TarnMutex* random_mutex;

void start_hsi48(void) {
    using namespace u5::rcc;
    u5::Rcc* rcc = U5_RCC;
    rcc->CR |= CR_HSI48ON;
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kHsi48WaitUs);
    while(!(rcc->CR & CR_HSI48RDY)) {
        if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash("HSI48 timeout");
    }
}

uint32_t read_word(u5::Rng* rng) {
    using namespace u5::rng;
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kWordWaitUs);
    for(;;) {
        const uint32_t status = rng->SR;
        if(!(status & (SR_CECS | SR_SECS)) && (status & SR_DRDY)) return rng->DR;
        if(status & SR_CECS) rng->SR = ~SR_CEIS; // the flags clear on writing 0
        if(status & SR_SECS) {
            rng->SR = ~SR_SEIS;
            for(unsigned i = 0; i < kWordsAfterSeedError; i++) (void)rng->DR.read();
        }
        if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash("RNG timeout");
    }
}

} // namespace

extern "C" void tarn_hal_random_init(void) {
    start_hsi48();
    tarn_hal_bus_enable(TarnHalBusRNG);
    U5_RCC->CCIPR2.modify(u5::rcc::CCIPR2_RNGSEL_MASK, u5::rcc::CCIPR2_RNGSEL_HSI48);
    random_mutex = tarn_mutex_alloc(TarnMutexTypeNormal);
    srand(tarn_hal_random_get());
}

extern "C" uint32_t tarn_hal_random_get(void) {
    using namespace u5::rng;
    tarn_check(tarn_mutex_acquire(random_mutex, TarnWaitForever) == TarnStatusOk);
    u5::Rng* rng = U5_RNG;
    rng->CR |= CR_RNGEN;
    const uint32_t word = read_word(rng);
    rng->CR &= ~CR_RNGEN;
    tarn_check(tarn_mutex_release(random_mutex) == TarnStatusOk);
    return word;
}
