/**
 * @file front_display_scan.h
 * The scan layer of the front matrix: TIM5 paces the 24 scan lines (18 us each) and
 * latches the row shift register, TIM8 gives each line a burst of grey-scale clocks,
 * and a circular DMA shifts one selection byte per line into the register over SPI2.
 * Frame transfers are synchronised to it (front_display_scan_data_sync_enable).
 */
#pragma once

#include <tarn_hal/tarn_hal_dma.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_SCAN_LINES 24U

typedef struct {
    TarnHalDmaLinkNode dma_link_node;
    uint32_t dma_channel;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES];
} FrontDisplayScan;

/** The shift-register byte of each scan line, line 0 first. */
extern const uint8_t display_scan_table[FRONT_DISPLAY_SCAN_LINES];

void front_display_scan_init(void);
void front_display_scan_deinit(void);
/** The scan timer starts counting. */
void front_display_scan_start(void);
/** Scan lines selected (true) or none (all 0x20). */
void front_display_scan_output_enable(bool enable);
/** Arm one synchronisation: the next pass over the table starts the transfer. */
void front_display_scan_data_sync_enable(void);

void TIM5_IRQHandler(void);

#ifdef __cplusplus
}
#endif
