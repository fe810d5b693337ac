/*
 * GPDMA1 on the simulated board: the channel pool with the chip's bookkeeping, and
 * channels whose transfers the peripheral models move (each request line has one
 * endpoint model that decides when the bytes go and when a pass completes). With the
 * chip drivers selected (corvid_sim::chip_drivers().dma) the chip's driver runs over
 * the GPDMA1 register model instead.
 */
#include "sim_peripherals.h"

#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_interrupt.h>

#include <chip_drivers.h>
#include <sim_kernel.h>
#include <sim_register_models.h>
#include <tarn/core/check.h>
#include <tarn/core/critical.h>

namespace corvid_sim {

SimDma& dma() {
    static SimDma instance;
    return instance;
}

void SimDma::attach(TarnHalDmaRequest request, DmaEndpoint* endpoint) {
    for(auto& entry : endpoints_) {
        if(entry.first == request) {
            entry.second = endpoint;
            return;
        }
    }
    endpoints_.emplace_back(request, endpoint);
}

DmaChannel& SimDma::channel(uint32_t number) {
    if(number >= TARN_HAL_GPDMA_CHANNEL_COUNT) tarn_crash("Invalid GPDMA channel");
    return channels_[number];
}

std::optional<uint32_t> SimDma::active_channel(TarnHalDmaRequest request) const {
    for(uint32_t i = 0; i < TARN_HAL_GPDMA_CHANNEL_COUNT; i++) {
        const DmaChannel& c = channels_[i];
        if(c.enabled && c.programmed && c.transfer.request == request) return i;
    }
    return std::nullopt;
}

void SimDma::progress(uint32_t number, uint32_t bytes) {
    DmaChannel& c = channel(number);
    c.remaining = bytes >= c.remaining ? 0 : c.remaining - bytes;
}

void SimDma::complete(uint32_t number) {
    DmaChannel& c = channel(number);
    if(!c.enabled) return;
    c.transfer_complete = true;
    if(c.transfer.circular_node != nullptr) {
        c.remaining = c.transfer.length;
    } else {
        c.remaining = 0;
        c.enabled = false;
    }
    if(c.tc_interrupt) {
        sim::irq_set_pending(interrupt_exception((TarnHalInterruptId)(TarnHalInterruptIdGPDMA1Channel0 + number)));
    }
}

void SimDma::enable(uint32_t number) {
    DmaChannel& c = channel(number);
    tarn_check(c.programmed);
    c.enabled = true;
    c.remaining = c.transfer.length;
    c.generation++;
    for(auto& entry : endpoints_) {
        if(entry.first == c.transfer.request && entry.second != nullptr) {
            sim::HostAllocScope host;
            entry.second->dma_enabled(number);
        }
    }
}

void SimDma::disable(uint32_t number) {
    DmaChannel& c = channel(number);
    bool was_enabled = c.enabled;
    c.enabled = false;
    c.generation++;
    if(!was_enabled || !c.programmed) return;
    for(auto& entry : endpoints_) {
        if(entry.first == c.transfer.request && entry.second != nullptr) {
            sim::HostAllocScope host;
            entry.second->dma_disabled(number);
        }
    }
}

void SimDma::interrupt_changed(uint32_t number) {
    DmaChannel& c = channel(number);
    if(!c.programmed) return;
    for(auto& entry : endpoints_) {
        if(entry.first == c.transfer.request && entry.second != nullptr) {
            sim::HostAllocScope host;
            entry.second->dma_interrupt_changed(number);
        }
    }
}

void SimDma::reset() {
    for(DmaChannel& c : channels_) c = DmaChannel{};
}

} // namespace corvid_sim

using corvid_sim::dma;

namespace {
corvid_sim::DmaChannel& allocated(uint32_t channel) {
    corvid_sim::DmaChannel& c = dma().channel(channel);
    if(!c.allocated) tarn_crash("GPDMA channel is not allocated");
    return c;
}
} // namespace

extern "C" void tarn_hal_dma_init_early(void) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_init_early();
}

extern "C" void tarn_hal_dma_deinit_early(void) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_deinit_early();
}

extern "C" bool tarn_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_allocate_gpdma_channel(channel);
    tarn_check(channel != nullptr);
    bool found = false;
    TARN_CRITICAL_ENTER();
    // 12..15 stay free: the chip's 2D channels, which this system leaves alone.
    for(int i = 11; i >= 0 && !found; i--) {
        corvid_sim::DmaChannel& c = dma().channel((uint32_t)i);
        if(c.allocated) continue;
        c = corvid_sim::DmaChannel{};
        c.allocated = true;
        *channel = (uint32_t)i;
        found = true;
    }
    TARN_CRITICAL_EXIT();
    if(found) {
        tarn_hal_interrupt_set_isr((TarnHalInterruptId)(TarnHalInterruptIdGPDMA1Channel0 + *channel), nullptr, nullptr);
    }
    return found;
}

extern "C" void tarn_hal_dma_free_gpdma_channel(uint32_t channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_free_gpdma_channel(channel);
    allocated(channel);
    dma().disable(channel);
    TARN_CRITICAL_ENTER();
    dma().channel(channel) = corvid_sim::DmaChannel{};
    TARN_CRITICAL_EXIT();
    tarn_hal_interrupt_set_isr((TarnHalInterruptId)(TarnHalInterruptIdGPDMA1Channel0 + channel), nullptr, nullptr);
}

extern "C" uint32_t tarn_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_get_gpdma_interrupt_id(channel);
    allocated(channel);
    return channel + 1;
}

extern "C" void tarn_hal_dma_channel_reset(uint32_t channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_reset(channel);
    corvid_sim::DmaChannel& c = allocated(channel);
    dma().disable(channel);
    c.programmed = false;
    c.transfer = TarnHalDmaTransfer{};
    c.transfer_complete = false;
    c.tc_interrupt = false;
    c.remaining = 0;
}

extern "C" void tarn_hal_dma_channel_setup(uint32_t channel, const TarnHalDmaTransfer* transfer) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_setup(channel, transfer);
    corvid_sim::DmaChannel& c = allocated(channel);
    tarn_check(transfer != nullptr && transfer->memory != nullptr && transfer->length > 0);
    tarn_check(!c.enabled);
    c.transfer = *transfer;
    c.programmed = true;
    c.remaining = transfer->length;
}

extern "C" void tarn_hal_dma_channel_enable(uint32_t channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_enable(channel);
    allocated(channel);
    dma().enable(channel);
}

extern "C" void tarn_hal_dma_channel_disable(uint32_t channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_disable(channel);
    allocated(channel);
    dma().disable(channel);
}

extern "C" bool tarn_hal_dma_channel_is_enabled(uint32_t channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_is_enabled(channel);
    return allocated(channel).enabled;
}

extern "C" uint32_t tarn_hal_dma_channel_get_remaining(uint32_t channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_get_remaining(channel);
    return allocated(channel).remaining;
}

extern "C" bool tarn_hal_dma_channel_is_transfer_complete(uint32_t channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_is_transfer_complete(channel);
    return allocated(channel).transfer_complete;
}

extern "C" void tarn_hal_dma_channel_clear_transfer_complete(uint32_t channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_clear_transfer_complete(channel);
    allocated(channel).transfer_complete = false;
}

extern "C" void tarn_hal_dma_channel_set_transfer_complete_interrupt(uint32_t channel, bool enabled) {
    if(corvid_sim::chip_drivers().dma)
        return tarn_hal_chip_dma_channel_set_transfer_complete_interrupt(channel, enabled);
    corvid_sim::DmaChannel& c = allocated(channel);
    bool was = c.tc_interrupt;
    c.tc_interrupt = enabled;
    if(was != enabled) dma().interrupt_changed(channel);
    // A flag already standing raises the interrupt as soon as it is enabled, as on the chip.
    if(enabled && c.transfer_complete) {
        sim::irq_set_pending(
            corvid_sim::interrupt_exception((TarnHalInterruptId)(TarnHalInterruptIdGPDMA1Channel0 + channel)));
    }
}

extern "C" bool tarn_hal_dma_channel_is_transfer_complete_interrupt_enabled(uint32_t channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_is_transfer_complete_interrupt_enabled(channel);
    return allocated(channel).tc_interrupt;
}

namespace {
constexpr uint32_t kKnownFlags = TarnHalDmaFlagTransferComplete;
} // namespace

extern "C" uint32_t tarn_hal_dma_channel_get_flags(uint32_t channel) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_get_flags(channel);
    // The endpoint models end passes; they report no errors at this depth.
    return allocated(channel).transfer_complete ? (uint32_t)TarnHalDmaFlagTransferComplete : 0U;
}

extern "C" void tarn_hal_dma_channel_clear_flags(uint32_t channel, uint32_t flags) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_clear_flags(channel, flags);
    if(flags & TarnHalDmaFlagTransferComplete) allocated(channel).transfer_complete = false;
}

extern "C" void tarn_hal_dma_channel_set_interrupts(uint32_t channel, uint32_t flags) {
    if(corvid_sim::chip_drivers().dma) return tarn_hal_chip_dma_channel_set_interrupts(channel, flags);
    allocated(channel);
    tarn_hal_dma_channel_set_transfer_complete_interrupt(channel, (flags & kKnownFlags) != 0);
}
