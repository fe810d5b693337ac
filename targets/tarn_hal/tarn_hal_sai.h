/**
 * @file tarn_hal_sai.h
 * The audio interface (SAI1 block A, 16-bit mono frames near 44.1 kHz) and its
 * amplifier: the interface's state and the master-clock arithmetic.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnHalSaiEventHalfTransfer = 0,
    TarnHalSaiEventTransferComplete = 1,
} TarnHalSaiEvent;

/** The amplifier (lib/drivers/ns4168). */
typedef struct NS4168 NS4168;

typedef void (*TarnHalSaiCallback)(TarnHalSaiEvent event, void* context);

typedef struct {
    TarnHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    uint32_t dma_data_ptr;
    uint32_t dma_data_size;
    NS4168* ns4168;
} TarnHalSai;

/** The master-clock divider for a kernel clock and what it gives. */
typedef struct {
    uint32_t mckdiv;
    uint32_t frame_rate_hz; /**< kernel clock / (mckdiv x 256) */
    double error_percent;   /**< deviation from 44 100 Hz */
} TarnHalSaiClock;

/** The divider for `kernel_hz`: floor(kernel_hz / 11 289 600), one more when the
 * first decimal digit is 9. 160 MHz gives 14, 44 642 Hz, +1.23 %. */
TarnHalSaiClock tarn_hal_sai_clock(uint32_t kernel_hz);

#ifdef __cplusplus
}
#endif
