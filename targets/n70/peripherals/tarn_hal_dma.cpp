/*
 * GPDMA1 on the chip: the channel pool and linear (optionally self-linked) transfers
 * between memory and a peripheral's data register.
 */
#include "stm32u5_peripherals.h"

#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_interrupt.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>

namespace {

struct Channel {
    bool allocated;
    uint32_t interrupt_id;
};

Channel tarn_hal_gpdma_channel[TARN_HAL_GPDMA_CHANNEL_COUNT];

/* The data register each request line serves. */
uint32_t peripheral_address(TarnHalDmaRequest request) {
    switch(request) {
    case TarnHalDmaRequestSpi2Tx:
        return U5_SPI2 + U5_SPI_TXDR;
    case TarnHalDmaRequestOctospi1:
        return U5_OCTOSPI1 + 0x50U;
    case TarnHalDmaRequestUcpd1Tx:
        return U5_UCPD1 + 0x24U;
    case TarnHalDmaRequestUcpd1Rx:
        return U5_UCPD1 + 0x30U;
    }
    tarn_crash("Invalid DMA request");
}

Channel& allocated(uint32_t channel) {
    if(channel >= TARN_HAL_GPDMA_CHANNEL_COUNT) tarn_crash("Invalid GPDMA channel");
    if(!tarn_hal_gpdma_channel[channel].allocated) tarn_crash("GPDMA channel is not allocated");
    return tarn_hal_gpdma_channel[channel];
}

void channel_reset(uint32_t channel) {
    U5_DMA_CH(channel, U5_DMA_CCR) = U5_DMA_CCR_RESET;
    U5_DMA_CH(channel, U5_DMA_CFCR) = U5_DMA_CFCR_ALL;
    U5_DMA_CH(channel, U5_DMA_CTR1) = 0;
    U5_DMA_CH(channel, U5_DMA_CTR2) = 0;
    U5_DMA_CH(channel, U5_DMA_CBR1) = 0;
    U5_DMA_CH(channel, U5_DMA_CLLR) = 0;
}

uint32_t burst_field(uint8_t burst) {
    return burst > 1 ? (uint32_t)(burst - 1) & 0x3FU : 0;
}

} // namespace

extern "C" void tarn_hal_dma_init_early(void) {
    U5_RCC_AHB1ENR |= U5_RCC_AHB1_GPDMA1;
    U5_REG(0x46020C94U) |= 1U << 9; // AHB3ENR: LPDMA1
    for(Channel& c : tarn_hal_gpdma_channel) c = Channel{false, 0};
}

extern "C" void tarn_hal_dma_deinit_early(void) {
    U5_RCC_AHB1ENR &= ~U5_RCC_AHB1_GPDMA1;
    U5_REG(0x46020C94U) &= ~(1U << 9);
}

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
    tarn_check(transfer != nullptr && transfer->memory != nullptr && transfer->length > 0 && transfer->length <= 0xFFFF);
    uint32_t memory = (uint32_t)(uintptr_t)transfer->memory;
    uint32_t peripheral = peripheral_address(transfer->request);
    bool to_peripheral = transfer->direction == TarnHalDmaDirectionMemoryToPeripheral;
    uint32_t burst = burst_field(transfer->burst);
    // Byte transfers; the memory side increments.
    U5_DMA_CH(channel, U5_DMA_CTR1) = to_peripheral ? (1U << 3) | (burst << 20) : (1U << 19) | (burst << 4);
    uint32_t ctr2 = (uint32_t)transfer->request & 0x7FU;
    if(to_peripheral) ctr2 |= 1U << 10; // the request comes from the destination
    if(transfer->trigger != TARN_HAL_DMA_TRIGGER_NONE) {
        // One burst per rising edge of the trigger.
        ctr2 |= ((uint32_t)transfer->trigger & 0x3FU) << 16 | 1U << 24 | 2U << 14;
    }
    U5_DMA_CH(channel, U5_DMA_CTR2) = ctr2;
    U5_DMA_CH(channel, U5_DMA_CBR1) = transfer->length;
    U5_DMA_CH(channel, U5_DMA_CSAR) = to_peripheral ? memory : peripheral;
    U5_DMA_CH(channel, U5_DMA_CDAR) = to_peripheral ? peripheral : memory;
    if(transfer->circular_node != nullptr) {
        // The node reloads the length and the addresses and links to itself.
        uint32_t* node = transfer->circular_node->words;
        uint32_t node_address = (uint32_t)(uintptr_t)node;
        node[0] = transfer->length;
        node[1] = to_peripheral ? memory : peripheral;
        node[2] = to_peripheral ? peripheral : memory;
        node[3] = (node_address & 0xFFFCU) | (1U << 18) | (1U << 17) | (1U << 16);
        U5_DMA_CH(channel, U5_DMA_CLBAR) = node_address & 0xFFFF0000U;
        U5_DMA_CH(channel, U5_DMA_CLLR) = node[3];
    }
    U5_DMA_CH(channel, U5_DMA_CCR) = (uint32_t)transfer->priority << 22;
}

extern "C" void tarn_hal_dma_channel_enable(uint32_t channel) {
    allocated(channel);
    U5_DMA_CH(channel, U5_DMA_CCR) |= U5_DMA_CCR_EN;
}

extern "C" void tarn_hal_dma_channel_disable(uint32_t channel) {
    allocated(channel);
    if(!(U5_DMA_CH(channel, U5_DMA_CCR) & U5_DMA_CCR_EN)) return;
    U5_DMA_CH(channel, U5_DMA_CCR) |= U5_DMA_CCR_SUSP;
    while(!(U5_DMA_CH(channel, U5_DMA_CSR) & (1U << 13))) {
    }
    uint32_t keep = U5_DMA_CH(channel, U5_DMA_CCR) & ~(U5_DMA_CCR_EN | U5_DMA_CCR_SUSP);
    U5_DMA_CH(channel, U5_DMA_CCR) = U5_DMA_CCR_RESET;
    U5_DMA_CH(channel, U5_DMA_CCR) = keep;
}

extern "C" bool tarn_hal_dma_channel_is_enabled(uint32_t channel) {
    allocated(channel);
    return (U5_DMA_CH(channel, U5_DMA_CCR) & U5_DMA_CCR_EN) != 0 && !(U5_DMA_CH(channel, U5_DMA_CSR) & U5_DMA_CSR_IDLEF);
}

extern "C" uint32_t tarn_hal_dma_channel_get_remaining(uint32_t channel) {
    allocated(channel);
    return U5_DMA_CH(channel, U5_DMA_CBR1) & 0xFFFFU;
}

extern "C" bool tarn_hal_dma_channel_is_transfer_complete(uint32_t channel) {
    allocated(channel);
    return (U5_DMA_CH(channel, U5_DMA_CSR) & U5_DMA_CSR_TCF) != 0;
}

extern "C" void tarn_hal_dma_channel_clear_transfer_complete(uint32_t channel) {
    allocated(channel);
    U5_DMA_CH(channel, U5_DMA_CFCR) = U5_DMA_CSR_TCF;
}

extern "C" void tarn_hal_dma_channel_set_transfer_complete_interrupt(uint32_t channel, bool enabled) {
    allocated(channel);
    if(enabled) {
        U5_DMA_CH(channel, U5_DMA_CCR) |= U5_DMA_CCR_TCIE;
    } else {
        U5_DMA_CH(channel, U5_DMA_CCR) &= ~U5_DMA_CCR_TCIE;
    }
}

extern "C" bool tarn_hal_dma_channel_is_transfer_complete_interrupt_enabled(uint32_t channel) {
    allocated(channel);
    return (U5_DMA_CH(channel, U5_DMA_CCR) & U5_DMA_CCR_TCIE) != 0;
}
