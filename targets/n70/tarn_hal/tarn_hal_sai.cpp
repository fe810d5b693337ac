/*
 * The audio interface: SAI1 block A as a 16-bit mono master transmitter near
 * 44.1 kHz, with the amplifier's enable line and a DMA channel. The system plays
 * nothing: the start-up leaves the block configured and stopped, the amplifier off.
 */
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_clock.h>
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_gpio.h>
#include <tarn_hal/tarn_hal_interrupt.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_sai.h>

#include <ns4168.h>
#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <tarn/core/log.h>
#include <u5_rcc.h>
#include <u5_sai.h>

#define TAG "TarnHalSAI"

TarnHalSai tarn_hal_sai;

namespace {

using namespace u5::sai;

constexpr uint32_t kFrameBits = 32;
constexpr uint32_t kFrameSyncBits = 16;
constexpr uint32_t kSlots = 2;
constexpr uint32_t kDmaInterrupts = TarnHalDmaFlagTransferComplete | TarnHalDmaFlagHalfTransfer |
                                    TarnHalDmaFlagTriggerOverrun | TarnHalDmaFlagUserSettingError |
                                    TarnHalDmaFlagUpdateLinkError | TarnHalDmaFlagDataTransferError;

void pins_init(void) {
    const GpioPin* pins[] = {&gpio_i2s_sd, &gpio_i2s_fs, &gpio_i2s_sck};
    for(const GpioPin* pin : pins) {
        tarn_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn13SAI1);
    }
}

} // namespace

extern "C" bool tarn_hal_sai_disable(void) {
    u5::SaiBlock& block = U5_SAI1->A;
    block.CR1 &= ~CR1_SAIEN;
    // The block stops at the end of the frame it is sending.
    const uint32_t polls = SystemCoreClock / 7000U * 4U;
    for(uint32_t i = 0; i < polls; i++) {
        if(!(block.CR1 & CR1_SAIEN)) return true;
    }
    return (block.CR1 & CR1_SAIEN) == 0;
}

extern "C" bool tarn_hal_sai_init(void) {
    tarn_hal_sai = TarnHalSai{};
    TARN_CRITICAL_ENTER();
    U5_RCC->CCIPR2.modify(u5::rcc::CCIPR2_SAI1SEL_MASK, u5::rcc::CCIPR2_SAI1SEL_PLL1P);
    TARN_CRITICAL_EXIT();
    tarn_hal_bus_enable(TarnHalBusSAI1);
    pins_init();

    tarn_hal_sai.ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(tarn_hal_sai.ns4168);

    if(!tarn_hal_sai_disable()) {
        TARN_LOG_E(TAG, "tarn_hal_sai_disable failed");
        return false;
    }

    u5::Sai* sai = U5_SAI1;
    sai->GCR = 0;
    const uint32_t mckdiv = tarn_hal_sai_mckdiv(tarn_hal_clock_get_freq(TarnHalClockHwSAI1));

    u5::SaiBlock& block = sai->A;
    block.CR1 = CR1_MODE_MASTER_TX | CR1_PRTCFG_FREE | CR1_DS_16 | CR1_CKSTR | CR1_MONO | mckdiv << CR1_MCKDIV_SHIFT;
    block.CR2 = CR2_FTH_EMPTY;
    block.FRCR = (kFrameBits - 1) | (kFrameSyncBits - 1) << FRCR_FSALL_SHIFT | FRCR_FSDEF | FRCR_FSOFF;
    block.SLOTR = SLOTR_SLOTSZ_16 | (kSlots - 1) << SLOTR_NBSLOT_SHIFT | SLOTR_SLOTEN_MASK;
    sai->PDMCR = 0;

    tarn_check(tarn_hal_dma_allocate_gpdma_channel(&tarn_hal_sai.dma_channel));
    tarn_hal_dma_channel_set_interrupts(tarn_hal_sai.dma_channel, kDmaInterrupts);
    tarn_hal_interrupt_set_isr_ex((TarnHalInterruptId)tarn_hal_dma_get_gpdma_interrupt_id(tarn_hal_sai.dma_channel),
        TarnHalInterruptPriorityNormal, tarn_hal_sai_isr, &tarn_hal_sai);

    block.CR1 |= CR1_DMAEN;
    TARN_LOG_I(TAG, "tarn_hal_sai_init done");
    return true;
}
