#include "ssd1320.h"

#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <string.h>

namespace {

constexpr uint32_t kTimeoutMs = 100;
constexpr uint8_t kTableEnd = 0xFF;
constexpr uint8_t kTablePause = 0xFE;
constexpr size_t kMaxCommand = 16;

/* Command lengths minus one, then the bytes; FF ends it. */
const uint8_t display_init_table_ssd1320[] = {
    0x00,
    0xAE, // display off
    0x01,
    0xD5,
    0x22, // clock divide ratio / oscillator frequency
    0x01,
    0xA8,
    0x4F, // multiplex ratio: 80 lines
    0x01,
    0xD3,
    0x78, // display offset 120
    0x01,
    0xA2,
    0x00, // start line 0
    0x00,
    0xA1, // segment re-map
    0x00,
    0xC0, // COM scan direction normal
    0x01,
    0xDA,
    0x32, // SEG pins configuration
    0x01,
    0x81,
    0x27, // contrast
    0x01,
    0xBC,
    0x10, // pre-charge voltage
    0x01,
    0xD9,
    0x42, // pre-charge period
    0x01,
    0xDB,
    0x30, // VCOMH deselect level
    0x01,
    0xAD,
    0x10, // internal IREF
    0x03,
    0xD8,
    0xD5,
    0xF0,
    0x21, // the panel maker's setting
    0x0F,
    0xBE,
    0x00,
    0x02,
    0x04,
    0x06,
    0x09,
    0x0D,
    0x11,
    0x15,
    0x19,
    0x1E,
    0x24,
    0x2A,
    0x31,
    0x38,
    0x3F, // grey scale
    0x01,
    0x20,
    0x00, // horizontal addressing
    0x00,
    0xA4, // display follows RAM
    0x00,
    0xA6, // not inverted
    kTableEnd,
};
static_assert(sizeof(display_init_table_ssd1320) == 66, "the panel's table");

/* Column 0..79 (two pixels a byte), row 0..159. */
const uint8_t window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

void write_frame(const uint8_t* frame) {
    TarnHalSpiBusHandle* handle = &tarn_hal_spi_bus_handle_back_display;
    tarn_hal_spi_acquire(handle);
    tarn_hal_gpio_write(&gpio_back_display_dc, false);
    tarn_hal_spi_bus_tx(handle, window, sizeof(window), kTimeoutMs);
    tarn_hal_gpio_write(&gpio_back_display_dc, true);
    if(frame != nullptr) {
        tarn_hal_spi_bus_tx(handle, frame, SSD1320_FRAME_BYTES, kTimeoutMs);
    } else {
        static const uint8_t zeros[32] = {};
        for(size_t i = 0; i < SSD1320_FRAME_BYTES / sizeof(zeros); i++) {
            tarn_hal_spi_bus_tx(handle, zeros, sizeof(zeros), kTimeoutMs);
        }
    }
    tarn_hal_spi_release(handle);
}

} // namespace

extern "C" void ssd1320_send_command(TarnHalSpiBusHandle* handle, const uint8_t* command, size_t len) {
    tarn_check(handle != nullptr && command != nullptr && len > 0);
    tarn_hal_gpio_write(&gpio_back_display_dc, false);
    tarn_hal_spi_acquire(handle);
    tarn_hal_spi_bus_tx(handle, command, len, kTimeoutMs);
    tarn_hal_spi_release(handle);
}

extern "C" void ssd1320_send_init_sequence(const uint8_t* init_table, size_t table_len) {
    tarn_check(init_table != nullptr);
    size_t offset = 0;
    for(;;) {
        tarn_assert(offset < table_len);
        uint8_t code = init_table[offset];
        if(code == kTableEnd) break;
        if(code == kTablePause) {
            tarn_assert(offset + 1 < table_len);
            tarn_delay_ms(init_table[offset + 1]);
            offset += 2;
            continue;
        }
        tarn_assert(code < kMaxCommand);
        size_t length = (size_t)code + 1;
        tarn_assert(offset + 1 + length <= table_len);
        uint8_t command[kMaxCommand];
        memcpy(command, &init_table[offset + 1], length);
        ssd1320_send_command(&tarn_hal_spi_bus_handle_back_display, command, length);
        offset += length + 1;
    }
}

extern "C" void ssd1320_init(void) {
    tarn_hal_gpio_init(&gpio_back_display_vcc_en, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium);
    tarn_hal_gpio_write(&gpio_back_display_vcc_en, false);
    tarn_hal_gpio_write(&gpio_back_display_dc, true);
    tarn_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
    tarn_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    ssd1320_clear();
    tarn_hal_gpio_write(&gpio_back_display_vcc_en, true);
    tarn_delay_ms(5);
    ssd1320_sleep_mode(false);
    tarn_delay_ms(10);
}

extern "C" void ssd1320_clear(void) {
    write_frame(nullptr);
}

extern "C" void ssd1320_draw(const uint8_t* buf) {
    tarn_check(buf != nullptr);
    write_frame(buf);
}

extern "C" void ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t command[] = {0x81, contrast};
    ssd1320_send_command(&tarn_hal_spi_bus_handle_back_display, command, sizeof(command));
}

extern "C" void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? 0xAE : 0xAF;
    ssd1320_send_command(&tarn_hal_spi_bus_handle_back_display, &command, 1);
}
