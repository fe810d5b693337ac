/*
 * GPDMA1 on the chip: the channel pool and linear (optionally self-linked) transfers
 * between memory and a peripheral's data register.
 */
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_interrupt.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <u5_gpdma.h>
#include <u5_rcc.h>

namespace {

using namespace u5::gpdma;

struct Channel {
    bool allocated;
    uint32_t interrupt_id;
};

Channel tarn_hal_gpdma_channel[TARN_HAL_GPDMA_CHANNEL_COUNT];

constexpr uint32_t kAhb1Gpdma1 = 1U << 0;
constexpr uint32_t kAhb3Lpdma1 = 1U << 9;
// A suspension completes within the current burst; a channel that does not report it
// in this time is broken.
constexpr uint32_t kSuspendWaitUs = 1000U;
// TarnHalDmaFlag bit n is the channel status flag at position 8 + n.
constexpr unsigned kFlagShift = 8;

/* The data register each request line serves. */
uint32_t peripheral_address(TarnHalDmaRequest request) {
    switch(request) {
    case TarnHalDmaRequestSpi2Tx:
        return 0x40003800U + 0x20U; // SPI2 TXDR
    case TarnHalDmaRequestOctospi1:
        return 0x420D1400U + 0x50U; // OCTOSPI1 DR
    case TarnHalDmaRequestUcpd1Tx:
        return 0x4000DC00U + 0x24U; // UCPD1 TXDR
    case TarnHalDmaRequestUcpd1Rx:
        return 0x4000DC00U + 0x30U; // UCPD1 RXDR
    }
    tarn_crash("Invalid DMA request");
}

u5::GpdmaChannel& regs(uint32_t channel) {
    return U5_GPDMA->C[channel];
}

Channel& allocated(uint32_t channel) {
    if(channel >= TARN_HAL_GPDMA_CHANNEL_COUNT) tarn_crash("Invalid GPDMA channel");
    if(!tarn_hal_gpdma_channel[channel].allocated) tarn_crash("GPDMA channel is not allocated");
    return tarn_hal_gpdma_channel[channel];
}

void channel_reset(uint32_t channel) {
    u5::GpdmaChannel& c = regs(channel);
    c.CR = CR_RESET;
    c.CR = 0;
    c.FCR = SR_FLAGS;
    c.TR1 = 0;
    c.TR2 = 0;
    c.BR1 = 0;
    c.SAR = 0;
    c.DAR = 0;
    c.LBAR = 0;
    c.LLR = 0;
}

uint32_t burst_field(uint8_t burst) {
    return burst > 1 ? (uint32_t)(burst - 1) & 0x3FU : 0;
}

} // namespace

extern "C" void tarn_hal_dma_init_early(void) {
    U5_RCC->AHB1ENR |= kAhb1Gpdma1;
    U5_RCC->AHB3ENR |= kAhb3Lpdma1;
    for(Channel& c : tarn_hal_gpdma_channel) c = Channel{false, 0};
}

extern "C" void tarn_hal_dma_deinit_early(void) {
    U5_RCC->AHB1ENR &= ~kAhb1Gpdma1;
    U5_RCC->AHB3ENR &= ~kAhb3Lpdma1;
}

#ifdef TARN_HAL_REGISTER_MODELS
// On the host the image boots many times in one process; the chip starts with zeroed memory.
extern "C" void tarn_hal_dma_reset_state(void) {
    for(Channel& c : tarn_hal_gpdma_channel) c = Channel{false, 0};
}
#endif

extern "C" bool tarn_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    tarn_check(channel != nullptr);
    bool found = false;
    TARN_CRITICAL_ENTER();
    for(int i = 11; i >= 0 && !found; i--) {
        if(tarn_hal_gpdma_channel[i].allocated) continue;
        tarn_hal_gpdma_channel[i].allocated = true;
        tarn_hal_gpdma_channel[i].interrupt_id = (uint32_t)i + 1;
        channel_reset((uint32_t)i);
        *channel = (uint32_t)i;
        found = true;
    }
    TARN_CRITICAL_EXIT();
    if(found) tarn_hal_interrupt_set_isr((TarnHalInterruptId)(*channel + 1), nullptr, nullptr);
    return found;
}

extern "C" void tarn_hal_dma_free_gpdma_channel(uint32_t channel) {
    allocated(channel);
    TARN_CRITICAL_ENTER();
    channel_reset(channel);
    tarn_hal_gpdma_channel[channel].allocated = false;
    TARN_CRITICAL_EXIT();
    tarn_hal_interrupt_set_isr((TarnHalInterruptId)(channel + 1), nullptr, nullptr);
}

extern "C" uint32_t tarn_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    return allocated(channel).interrupt_id;
}

extern "C" void tarn_hal_dma_channel_reset(uint32_t channel) {
    allocated(channel);
    channel_reset(channel);
}

extern "C" void tarn_hal_dma_channel_setup(uint32_t channel, const TarnHalDmaTransfer* transfer) {
    allocated(channel);
    tarn_check(
        transfer != nullptr && transfer->memory != nullptr && transfer->length > 0 && transfer->length <= 0xFFFF);
    u5::GpdmaChannel& c = regs(channel);
    tarn_check(!(c.CR & CR_EN));
    const uint32_t memory = dma_address(transfer->memory);
    const uint32_t peripheral = peripheral_address(transfer->request);
    const bool to_peripheral = transfer->direction == TarnHalDmaDirectionMemoryToPeripheral;
    const uint32_t burst = burst_field(transfer->burst);
    // Byte transfers; the memory side increments, the burst is the peripheral side's.
    c.TR1 = to_peripheral ? TR1_SINC | burst << TR1_DBL_SHIFT : TR1_DINC | burst << TR1_SBL_SHIFT;
    uint32_t tr2 = (uint32_t)transfer->request & TR2_REQSEL_MASK;
    if(to_peripheral) tr2 |= TR2_DREQ;
    if(transfer->trigger != TARN_HAL_DMA_TRIGGER_NONE) {
        // One programmed burst per rising edge of the trigger.
        tr2 |= ((uint32_t)transfer->trigger << TR2_TRIGSEL_SHIFT & TR2_TRIGSEL_MASK) | TR2_TRIGPOL_RISING |
               TR2_TRIGM_BURST;
    }
    c.TR2 = tr2;
    c.BR1 = transfer->length;
    c.SAR = to_peripheral ? memory : peripheral;
    c.DAR = to_peripheral ? peripheral : memory;
    c.LBAR = 0;
    c.LLR = 0;
    if(transfer->circular_node != nullptr) {
        // The node reloads the length and both addresses and links to itself; the
        // words are in the order of the registers they update.
        uint32_t* node = transfer->circular_node->words;
        const uint32_t node_address = dma_address(node);
        node[0] = transfer->length;
        node[1] = to_peripheral ? memory : peripheral;
        node[2] = to_peripheral ? peripheral : memory;
        node[3] = (node_address & LLR_LA_MASK) | LLR_UB1 | LLR_USA | LLR_UDA | LLR_ULL;
        c.LBAR = node_address & LBAR_LBA_MASK;
        c.LLR = node[3];
    }
    c.CR = (uint32_t)transfer->priority << CR_PRIO_SHIFT;
}

extern "C" void tarn_hal_dma_channel_enable(uint32_t channel) {
    allocated(channel);
    regs(channel).CR |= CR_EN;
}

extern "C" void tarn_hal_dma_channel_disable(uint32_t channel) {
    allocated(channel);
    u5::GpdmaChannel& c = regs(channel);
    if(!(c.CR & CR_EN)) return;
    // Suspend, wait for the channel to report it, then reset it: the programming stays.
    c.CR |= CR_SUSP;
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kSuspendWaitUs);
    while(!(c.SR & (SR_SUSPF | SR_IDLEF))) {
        if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash("GPDMA suspend timeout");
    }
    const uint32_t keep = c.CR & ~(CR_EN | CR_SUSP);
    c.CR = CR_RESET;
    c.CR = keep;
    c.FCR = SR_SUSPF;
}

extern "C" bool tarn_hal_dma_channel_is_enabled(uint32_t channel) {
    allocated(channel);
    return (regs(channel).CR & CR_EN) != 0;
}

extern "C" uint32_t tarn_hal_dma_channel_get_remaining(uint32_t channel) {
    allocated(channel);
    return regs(channel).BR1 & BR1_BNDT_MASK;
}

extern "C" bool tarn_hal_dma_channel_is_transfer_complete(uint32_t channel) {
    allocated(channel);
    return (regs(channel).SR & SR_TCF) != 0;
}

extern "C" void tarn_hal_dma_channel_clear_transfer_complete(uint32_t channel) {
    allocated(channel);
    regs(channel).FCR = SR_TCF;
}

extern "C" void tarn_hal_dma_channel_set_transfer_complete_interrupt(uint32_t channel, bool enabled) {
    allocated(channel);
    if(enabled) {
        regs(channel).CR |= CR_TCIE;
    } else {
        regs(channel).CR &= ~CR_TCIE;
    }
}

extern "C" bool tarn_hal_dma_channel_is_transfer_complete_interrupt_enabled(uint32_t channel) {
    allocated(channel);
    return (regs(channel).CR & CR_TCIE) != 0;
}

extern "C" uint32_t tarn_hal_dma_channel_get_flags(uint32_t channel) {
    allocated(channel);
    return (regs(channel).SR & SR_FLAGS) >> kFlagShift;
}

extern "C" void tarn_hal_dma_channel_clear_flags(uint32_t channel, uint32_t flags) {
    allocated(channel);
    regs(channel).FCR = (flags << kFlagShift) & SR_FLAGS;
}

extern "C" void tarn_hal_dma_channel_set_interrupts(uint32_t channel, uint32_t flags) {
    allocated(channel);
    regs(channel).CR.modify(CR_FLAG_IE, flags << kFlagShift);
}
