#include "front_display_driver.h"

#include "front_display.h"
#include "front_display_scan.h"

#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_interrupt.h>
#include <tarn_hal/tarn_hal_octospi.h>

#include <math.h>
#include <string.h>

namespace {

constexpr uint32_t kLinkPrescaler = 8; // 20 MHz DCLK
constexpr uint32_t kRegisterStreamBytes = 40;
constexpr uint32_t kStartupTransfers = 10;
constexpr uint32_t kStartupPeriodMs = 5;
constexpr uint8_t kVsyncByte = 0xA8; // LE high for three clocks, SDI low
constexpr uint32_t kRegisterWriteTimeoutUs = 10000;
constexpr size_t kSlotBytes = 12;
constexpr size_t kGroupBytes = 3 * kSlotBytes;
constexpr size_t kSlots = FRONT_DISPLAY_STREAM_BYTES / kSlotBytes;

/* The 4 bits of a nibble on the even bit positions of a byte (SDI's line). */
const uint8_t interleave_lut[16] = {
    0x00,
    0x01,
    0x04,
    0x05,
    0x10,
    0x11,
    0x14,
    0x15,
    0x40,
    0x41,
    0x44,
    0x45,
    0x50,
    0x51,
    0x54,
    0x55,
};

FrontDisplayDriver led_driver;

/* The register values this matrix needs (data[0], data[1], data[2] per command). */
const struct {
    LedDriverCommand cmd;
    uint16_t data[3];
} init_sequence[] = {
    {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
    {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
    {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
    {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
    {LedDriverCmdEnOp, {0, 0, 0}},
};

void dma_program(FrontDisplayDriver* driver, uint32_t length) {
    TarnHalDmaTransfer transfer = {};
    transfer.request = TarnHalDmaRequestOctospi1;
    transfer.direction = TarnHalDmaDirectionMemoryToPeripheral;
    transfer.memory = driver->spi_buf;
    transfer.length = length;
    transfer.trigger = TARN_HAL_DMA_TRIGGER_NONE;
    transfer.burst = 64;
    transfer.priority = TarnHalDmaPriorityHigh;
    tarn_hal_dma_channel_reset(driver->dma_channel);
    tarn_hal_dma_channel_setup(driver->dma_channel, &transfer);
}

void led_driver_encode_pixel(FrontDisplayDriver* driver, uint8_t* out, const uint8_t* pixel) {
    if(pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0) {
        memset(out, 0, kSlotBytes);
        return;
    }
    for(int c = 0; c < 3; c++) led_driver_encode_cmd_16(&out[4 * c], LedDriverCmdNone, driver->gamma_lut[pixel[c]]);
}

void led_driver_encode_empty_buffer(FrontDisplayDriver* driver) {
    memset(driver->spi_buf, 0, sizeof(driver->spi_buf));
    for(size_t group = 0; group < kSlots / 3; group++) driver->spi_buf[group * kGroupBytes + kGroupBytes - 1] |= 0x02;
}

void led_driver_write_reg(FrontDisplayDriver* driver, LedDriverCommand cmd, const uint16_t data[3]) {
    memset(driver->spi_buf, 0, kRegisterStreamBytes);
    led_driver_encode_cmd_16(&driver->spi_buf[0], LedDriverCmdPreactive, 0);
    uint8_t* word = &driver->spi_buf[4];
    for(int group = 0; group < 3; group++) {
        // The command's LE covers the last n clocks of the 144-bit stream.
        unsigned n = group == 2 ? (unsigned)cmd : 0;
        unsigned le[3] = {0, 0, 0};
        if(n > 32) {
            le[0] = n - 32;
            n = 32;
        }
        if(n > 16) {
            le[1] = n - 16;
            n = 16;
        }
        le[2] = n;
        for(int w = 0; w < 3; w++) {
            led_driver_encode_cmd_16(word, (uint8_t)le[w], data[2 - w]);
            word += 4;
        }
    }
    dma_program(driver, kRegisterStreamBytes);
    tarn_hal_dma_channel_enable(driver->dma_channel);
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kRegisterWriteTimeoutUs);
    while(tarn_hal_dma_channel_is_enabled(driver->dma_channel)) {
        if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash("FrontDisplay: register write timeout");
    }
    tarn_hal_dma_channel_clear_transfer_complete(driver->dma_channel);
}

void front_display_driver_send_init(FrontDisplayDriver* driver) {
    for(const auto& step : init_sequence) led_driver_write_reg(driver, step.cmd, step.data);
}

void front_display_driver_send_buffer(FrontDisplayDriver* driver) {
    dma_program(driver, FRONT_DISPLAY_STREAM_BYTES);
    tarn_hal_dma_channel_clear_transfer_complete(driver->dma_channel);
    tarn_hal_dma_channel_set_transfer_complete_interrupt(driver->dma_channel, true);
    front_display_scan_data_sync_enable();
}

/* The end of a frame transfer (interrupt context). */
void octospi_dma_tc_irq(void* context) {
    FrontDisplayDriver* driver = static_cast<FrontDisplayDriver*>(context);
    if(!tarn_hal_dma_channel_is_transfer_complete_interrupt_enabled(driver->dma_channel) ||
        !tarn_hal_dma_channel_is_transfer_complete(driver->dma_channel)) {
        return;
    }
    tarn_hal_dma_channel_set_transfer_complete_interrupt(driver->dma_channel, false);
    if(driver->refresh_count < kStartupTransfers) {
        driver->refresh_count = driver->refresh_count + 1;
    } else if(driver->refresh_count == kStartupTransfers) {
        // The start-up frames are through: the scan lines light up from now on.
        front_display_scan_output_enable(true);
        driver->refresh_count = driver->refresh_count + 1;
    } else if(driver->load_done_callback != nullptr) {
        driver->load_done_callback(driver->callback_context);
    }
}

} // namespace

extern "C" FrontDisplayDriver* front_display_driver_get(void) {
    return &led_driver;
}

extern "C" void led_driver_encode_cmd_16(uint8_t* tx_buf, uint8_t cmd, uint16_t data) {
    uint32_t word = (uint32_t)interleave_lut[(data >> 12) & 0xF] << 24 |
                    (uint32_t)interleave_lut[(data >> 8) & 0xF] << 16 |
                    (uint32_t)interleave_lut[(data >> 4) & 0xF] << 8 | interleave_lut[data & 0xF];
    uint32_t le = 0;
    for(unsigned k = 0; k < cmd; k++) le |= 1U << (2 * k);
    word |= le << 1;
    tx_buf[0] = (uint8_t)(word >> 24);
    tx_buf[1] = (uint8_t)(word >> 16);
    tx_buf[2] = (uint8_t)(word >> 8);
    tx_buf[3] = (uint8_t)word;
}

extern "C" void front_display_index_lut_generate(uint16_t* table) {
    for(uint32_t i = 0; i < kSlots; i++) {
        uint32_t r = (i / 3) % 16;
        uint32_t y = r >= 8 ? r - 8 : 15 - r;
        table[i] = (uint16_t)(i / 48 + 24 * (2 - i % 3) + 72 * y);
    }
}

extern "C" void front_display_gamma_lut_generate(uint16_t* table, uint8_t brightness, float gamma) {
    uint32_t scale = (uint32_t)(brightness > 100 ? 100 : brightness) * 65535U / 100U;
    for(int i = 0; i < 256; i++) {
        table[i] = (uint16_t)((float)scale * powf((float)i / 255.0f, 1.0f / gamma));
    }
}

extern "C" void led_driver_encode_buffer(FrontDisplayDriver* driver, const uint8_t* frame_buf) {
    for(size_t i = 0; i < kSlots; i++) {
        led_driver_encode_pixel(driver, &driver->spi_buf[i * kSlotBytes], &frame_buf[3 * driver->index_lut[i]]);
    }
    // Each group of three slots ends with a one-clock latch.
    for(size_t group = 0; group < kSlots / 3; group++) driver->spi_buf[group * kGroupBytes + kGroupBytes - 1] |= 0x02;
}

extern "C" void front_display_driver_init(uint8_t initial_brightness) {
    memset(&led_driver, 0, sizeof(led_driver));
    front_display_index_lut_generate(led_driver.index_lut);
    front_display_gamma_lut_generate(led_driver.gamma_lut, initial_brightness, FRONT_DISPLAY_GAMMA);

    tarn_hal_octospi_init_dual_write(kLinkPrescaler);
    tarn_check(tarn_hal_dma_allocate_gpdma_channel(&led_driver.dma_channel));
    tarn_hal_interrupt_set_isr_ex((TarnHalInterruptId)tarn_hal_dma_get_gpdma_interrupt_id(led_driver.dma_channel),
        TarnHalInterruptPriorityHighest, octospi_dma_tc_irq, &led_driver);

    front_display_driver_send_init(&led_driver);
}

extern "C" void front_display_driver_deinit(void) {
    tarn_hal_dma_free_gpdma_channel(led_driver.dma_channel);
    tarn_hal_octospi_deinit();
}

extern "C" void front_display_driver_start(void) {
    led_driver_encode_empty_buffer(&led_driver);
    while(led_driver.refresh_count < kStartupTransfers) {
        tarn_delay_ms(kStartupPeriodMs);
        front_display_driver_send_buffer(&led_driver);
    }
}

extern "C" void front_display_driver_send_frame(const uint8_t* frame_buf) {
    led_driver_encode_buffer(&led_driver, frame_buf);
    front_display_driver_send_buffer(&led_driver);
}

extern "C" void front_display_driver_set_brightness(uint8_t brightness) {
    front_display_gamma_lut_generate(led_driver.gamma_lut, brightness, FRONT_DISPLAY_GAMMA);
}

extern "C" void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    led_driver.callback_context = context;
    led_driver.load_done_callback = callback;
}

extern "C" void front_display_driver_vsync_trig(void) {
    if(led_driver.vsync_count < kStartupTransfers) {
        tarn_hal_octospi_write_byte(kVsyncByte);
        led_driver.vsync_count = led_driver.vsync_count + 1;
    }
}

extern "C" void front_display_driver_send_buf_start(void) {
    tarn_hal_dma_channel_enable(led_driver.dma_channel);
}
