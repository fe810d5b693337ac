/**
 * @file tarn_hal_dma.h
 * The pool of general-purpose DMA channels (GPDMA1) and the programming of one
 * channel for a peripheral transfer.
 *
 * Channels are handed out from 11 down to 0 (12..15 are never handed out). A driver
 * programs its channel with one TarnHalDmaTransfer, enables it, and learns the end
 * from the transfer-complete flag (polled, or through the channel's interrupt id,
 * tarn_hal_interrupt.h). Channel operations on a channel that is not allocated stop
 * the system. The flag and interrupt-enable operations are interrupt safe.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARN_HAL_GPDMA_CHANNEL_COUNT 16U

/** The peripheral request line that paces a transfer (the GPDMA1 request numbers). */
typedef enum {
    TarnHalDmaRequestSpi2Tx = 9,
    TarnHalDmaRequestOctospi1 = 40,
    TarnHalDmaRequestUcpd1Tx = 104,
    TarnHalDmaRequestUcpd1Rx = 105,
} TarnHalDmaRequest;

typedef enum {
    TarnHalDmaDirectionMemoryToPeripheral = 0,
    TarnHalDmaDirectionPeripheralToMemory = 1,
} TarnHalDmaDirection;

typedef enum {
    TarnHalDmaPriorityLow = 0,
    TarnHalDmaPriorityMedium = 1,
    TarnHalDmaPriorityHigh = 2,
    TarnHalDmaPriorityVeryHigh = 3,
} TarnHalDmaPriority;

/** No trigger: the request line alone paces the transfer. */
#define TARN_HAL_DMA_TRIGGER_NONE 0xFFU

/** One linked-list node of a channel (the hardware's 8-word format). */
typedef struct {
    uint32_t words[8];
} TarnHalDmaLinkNode;

typedef struct {
    TarnHalDmaRequest request;
    TarnHalDmaDirection direction;
    /** Source (memory to peripheral) or destination (peripheral to memory); it increments. */
    void* memory;
    /** Bytes of one pass. */
    uint32_t length;
    /** With a node: the pass repeats for ever (the node links to itself); the node must
     * live as long as the transfer. NULL: one pass, then the channel disables itself. */
    TarnHalDmaLinkNode* circular_node;
    /** Trigger input (0..63): one byte per rising edge of it; TARN_HAL_DMA_TRIGGER_NONE. */
    uint8_t trigger;
    /** Bytes per burst on the peripheral side (1 or a power of two up to 64). */
    uint8_t burst;
    TarnHalDmaPriority priority;
} TarnHalDmaTransfer;

/** Clocks of GPDMA1 and LPDMA1 on / off. */
void tarn_hal_dma_init_early(void);
void tarn_hal_dma_deinit_early(void);

/** Take a free channel (11, 10, ... 0); false when none is free. */
bool tarn_hal_dma_allocate_gpdma_channel(uint32_t* channel);
/** Free it: reset configuration, interrupt callback detached. */
void tarn_hal_dma_free_gpdma_channel(uint32_t channel);
/** The channel's TarnHalInterruptId (channel + 1). "Invalid GPDMA channel" above 15,
 * "GPDMA channel is not allocated" for a free one. */
uint32_t tarn_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

/** Back to the reset configuration (disabled, flags cleared, interrupts off). */
void tarn_hal_dma_channel_reset(uint32_t channel);
/** Program a transfer; the channel stays disabled. */
void tarn_hal_dma_channel_setup(uint32_t channel, const TarnHalDmaTransfer* transfer);
/** Start the programmed transfer (the request line and trigger pace it from now). */
void tarn_hal_dma_channel_enable(uint32_t channel);
/** Stop at once (suspend and reset the channel's state; the programming is kept). */
void tarn_hal_dma_channel_disable(uint32_t channel);
/** A transfer is running: enabled and not finished. */
bool tarn_hal_dma_channel_is_enabled(uint32_t channel);
/** Bytes of the current pass not yet moved. */
uint32_t tarn_hal_dma_channel_get_remaining(uint32_t channel);

bool tarn_hal_dma_channel_is_transfer_complete(uint32_t channel);
void tarn_hal_dma_channel_clear_transfer_complete(uint32_t channel);
void tarn_hal_dma_channel_set_transfer_complete_interrupt(uint32_t channel, bool enabled);
bool tarn_hal_dma_channel_is_transfer_complete_interrupt_enabled(uint32_t channel);

/** A channel's events, as flags (what it reports) and as interrupt sources. A data
 * transfer error, a user setting error or an update link error stops the channel. */
typedef enum {
    TarnHalDmaFlagTransferComplete = 1U << 0,
    TarnHalDmaFlagHalfTransfer = 1U << 1,
    TarnHalDmaFlagDataTransferError = 1U << 2,
    TarnHalDmaFlagUpdateLinkError = 1U << 3,
    TarnHalDmaFlagUserSettingError = 1U << 4,
    TarnHalDmaFlagSuspended = 1U << 5,
    TarnHalDmaFlagTriggerOverrun = 1U << 6,
} TarnHalDmaFlag;

#define TARN_HAL_DMA_FLAG_ERRORS                                                                                       \
    (TarnHalDmaFlagDataTransferError | TarnHalDmaFlagUpdateLinkError | TarnHalDmaFlagUserSettingError |                \
        TarnHalDmaFlagTriggerOverrun)

/** The flags (TarnHalDmaFlag bits) standing on the channel. */
uint32_t tarn_hal_dma_channel_get_flags(uint32_t channel);
/** Clear the given flags. */
void tarn_hal_dma_channel_clear_flags(uint32_t channel, uint32_t flags);
/** The events (TarnHalDmaFlag bits) that raise the channel's interrupt; the others do not. */
void tarn_hal_dma_channel_set_interrupts(uint32_t channel, uint32_t flags);

#ifdef __cplusplus
}
#endif
