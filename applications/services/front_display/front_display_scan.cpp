#include "front_display_scan.h"

#include "front_display_driver.h"

#include <tarn/core/check.h>
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_interrupt.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_spi.h>
#include <tarn_hal/tarn_hal_tim.h>

#include <string.h>

namespace {

constexpr uint8_t kScanNone = 0x20;
constexpr uint32_t kScanPrescaler = 16; // 10 MHz
constexpr uint32_t kScanPeriod = 180;   // 18 us a line
constexpr uint32_t kSyncCompare = 170;  // the transfer starts here, near the line's end
constexpr uint32_t kLatchCompare = 176; // latch high for counts 176..179
constexpr uint32_t kGreyClockPrescaler = 10;
constexpr uint32_t kGreyClockPeriod = 2; // 8 MHz
constexpr uint32_t kGreyClockPulsesPerLine = 138;
constexpr uint8_t kScanTimerNvicPriority = 0;

FrontDisplayScan led_scan;

/* Kernel-free (above the kernel's mask): one pass per arming. */
void scan_dma_tc_irq(void* context) {
    FrontDisplayScan* scan = static_cast<FrontDisplayScan*>(context);
    tarn_hal_dma_channel_clear_transfer_complete(scan->dma_channel);
    tarn_hal_dma_channel_set_transfer_complete_interrupt(scan->dma_channel, false);
    tarn_hal_tim_compare_clear_flag(TarnHalTim5, 1);
    tarn_hal_tim_compare_set_interrupt(TarnHalTim5, 1, true);
}

} // namespace

const uint8_t display_scan_table[FRONT_DISPLAY_SCAN_LINES] = {
    0x11,
    0x09,
    0x19,
    0x05,
    0x15,
    0x0D,
    0x1D,
    0x02,
    0x12,
    0x0A,
    0x1A,
    0x06,
    0x16,
    0x0E,
    0x1E,
    0x40,
    0x50,
    0x48,
    0x58,
    0x44,
    0x54,
    0x4C,
    0x5C,
    0x01,
};

extern "C" void TIM5_IRQHandler(void) {
    if(!tarn_hal_tim_compare_is_flag_set(TarnHalTim5, 1) ||
        !tarn_hal_tim_compare_is_interrupt_enabled(TarnHalTim5, 1)) {
        return;
    }
    tarn_hal_tim_compare_clear_flag(TarnHalTim5, 1);
    front_display_driver_vsync_trig();
    front_display_driver_send_buf_start();
    tarn_hal_tim_compare_set_interrupt(TarnHalTim5, 1, false);
}

extern "C" void front_display_scan_init(void) {
    memset(&led_scan, 0, sizeof(led_scan));
    memset(led_scan.scan_order_table, kScanNone, sizeof(led_scan.scan_order_table));

    TarnHalTimConfig scan_timer = {};
    scan_timer.prescaler = kScanPrescaler;
    scan_timer.period = kScanPeriod;
    scan_timer.preload = true;
    scan_timer.trgo_on_update = true;
    tarn_hal_tim_init(TarnHalTim5, &scan_timer);
    TarnHalTimOutput sync = {};
    sync.channel = 1;
    sync.mode = TarnHalTimOutputModeToggle;
    sync.compare = kSyncCompare;
    tarn_hal_tim_output_init(TarnHalTim5, &sync);
    TarnHalTimOutput latch = {};
    latch.channel = 2;
    latch.mode = TarnHalTimOutputModePwm1;
    latch.compare = kLatchCompare;
    latch.active_low = true;
    latch.pin = &gpio_front_display_scan_latch;
    tarn_hal_tim_output_init(TarnHalTim5, &latch);
    tarn_hal_tim_interrupt_enable(TarnHalTim5, kScanTimerNvicPriority);

    TarnHalTimConfig grey_clock = {};
    grey_clock.prescaler = kGreyClockPrescaler;
    grey_clock.period = kGreyClockPeriod;
    grey_clock.one_pulse = true;
    grey_clock.repetition = kGreyClockPulsesPerLine - 1;
    grey_clock.slave_trigger_tim5 = true;
    tarn_hal_tim_init(TarnHalTim8, &grey_clock);
    TarnHalTimOutput gclk = {};
    gclk.channel = 4;
    gclk.mode = TarnHalTimOutputModePwm1;
    gclk.compare = 1;
    gclk.complementary = true;
    gclk.pin = &gpio_front_display_gclk;
    tarn_hal_tim_output_init(TarnHalTim8, &gclk);

    tarn_hal_spi_scan_init();
    tarn_hal_spi_scan_write(kScanNone);
    tarn_hal_spi_scan_enable_tx_dma();

    tarn_check(tarn_hal_dma_allocate_gpdma_channel(&led_scan.dma_channel));
    TarnHalDmaTransfer transfer = {};
    transfer.request = TarnHalDmaRequestSpi2Tx;
    transfer.direction = TarnHalDmaDirectionMemoryToPeripheral;
    transfer.memory = led_scan.scan_order_table;
    transfer.length = FRONT_DISPLAY_SCAN_LINES;
    transfer.circular_node = &led_scan.dma_link_node;
    transfer.trigger = TARN_HAL_TIM5_TRGO_DMA_TRIGGER;
    transfer.burst = 1;
    transfer.priority = TarnHalDmaPriorityHigh;
    tarn_hal_dma_channel_setup(led_scan.dma_channel, &transfer);
    tarn_hal_interrupt_set_isr_ex((TarnHalInterruptId)tarn_hal_dma_get_gpdma_interrupt_id(led_scan.dma_channel),
        TarnHalInterruptPriorityKamiSama, scan_dma_tc_irq, &led_scan);
    tarn_hal_dma_channel_enable(led_scan.dma_channel);
}

extern "C" void front_display_scan_deinit(void) {
    tarn_hal_dma_free_gpdma_channel(led_scan.dma_channel);
    tarn_hal_spi_scan_deinit();
    tarn_hal_tim_deinit(TarnHalTim8);
    tarn_hal_tim_deinit(TarnHalTim5);
}

extern "C" void front_display_scan_start(void) {
    tarn_hal_tim_start(TarnHalTim5);
}

extern "C" void front_display_scan_output_enable(bool enable) {
    if(enable) {
        memcpy(led_scan.scan_order_table, display_scan_table, sizeof(led_scan.scan_order_table));
    } else {
        memset(led_scan.scan_order_table, kScanNone, sizeof(led_scan.scan_order_table));
    }
}

extern "C" void front_display_scan_data_sync_enable(void) {
    tarn_hal_dma_channel_clear_transfer_complete(led_scan.dma_channel);
    tarn_hal_dma_channel_set_transfer_complete_interrupt(led_scan.dma_channel, true);
}
