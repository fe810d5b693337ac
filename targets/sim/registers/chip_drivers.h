/**
 * @file chip_drivers.h
 * The chip's drivers as built for the simulated board (chip_names.h gives their
 * names), for the simulator's facade to call when they are selected. Host only.
 */
#pragma once

#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_clock.h>
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_gpio.h>
#include <tarn_hal/tarn_hal_i2c.h>
#include <tarn_hal/tarn_hal_sd.h>
#include <tarn_hal/tarn_hal_serial.h>
#include <tarn_hal/tarn_hal_spi.h>
#include <tarn_hal/tarn_hal_tim.h>
#include <tarn_hal/tarn_hal_rtc.h>
#include <tarn_hal/tarn_hal_sai.h>
#include <tarn_hal/tarn_hal_ucpd.h>

#include <stddef.h>
#include <stdint.h>

extern "C" {
void tarn_hal_chip_flash_init(void);
size_t tarn_hal_chip_flash_get_base(void);
size_t tarn_hal_chip_flash_get_page_size(void);
size_t tarn_hal_chip_flash_get_free_end_address(void);
uint16_t tarn_hal_chip_flash_get_page_count(void);
int16_t tarn_hal_chip_flash_get_page_number(size_t address);
void tarn_hal_chip_flash_unlock(void);
void tarn_hal_chip_flash_lock(void);
void tarn_hal_chip_flash_ob_unlock(void);
void tarn_hal_chip_flash_erase(uint8_t page);
bool tarn_hal_chip_flash_program_quad_word_remainder(
    size_t page_address, uint16_t* bytes_done, const uint8_t* data, uint16_t total_length);
void tarn_hal_chip_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);
bool tarn_hal_chip_flash_compare_page(uint8_t page, const uint8_t* data, uint16_t length);

void tarn_hal_chip_bus_init_early(void);
void tarn_hal_chip_bus_deinit_early(void);
void tarn_hal_chip_bus_enable(TarnHalBus bus);
void tarn_hal_chip_bus_reset(TarnHalBus bus);
void tarn_hal_chip_bus_disable(TarnHalBus bus);
void tarn_hal_chip_clock_init_early(void);
void tarn_hal_chip_clock_init(void);
void tarn_hal_chip_clock_deinit_early(void);
uint32_t tarn_hal_chip_clock_get_freq(TarnHalClockHW hw);
/** The chip clock driver's SystemCoreClock. */
extern uint32_t tarn_hal_chip_system_core_clock;
void tarn_hal_chip_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
void tarn_hal_chip_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
void tarn_hal_chip_gpio_init_simple(const GpioPin* gpio, GpioMode mode);
void tarn_hal_chip_gpio_write(const GpioPin* gpio, bool state);
bool tarn_hal_chip_gpio_read(const GpioPin* gpio);
uint8_t tarn_hal_chip_gpio_get_pin_num(const GpioPin* gpio);
void tarn_hal_chip_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);
void tarn_hal_chip_gpio_enable_int_callback(const GpioPin* gpio);
void tarn_hal_chip_gpio_disable_int_callback(const GpioPin* gpio);
void tarn_hal_chip_nvic_enable(uint32_t irqn);
void tarn_hal_chip_resources_init_early(void);
void tarn_hal_chip_resources_deinit_early(void);
/** Forget the callbacks (the chip starts each boot with zeroed memory). */
void tarn_hal_chip_gpio_reset_state(void);
void tarn_hal_chip_EXTI0_IRQHandler(void);
void tarn_hal_chip_EXTI1_IRQHandler(void);
void tarn_hal_chip_EXTI2_IRQHandler(void);
void tarn_hal_chip_EXTI3_IRQHandler(void);
void tarn_hal_chip_EXTI4_IRQHandler(void);
void tarn_hal_chip_EXTI5_IRQHandler(void);
void tarn_hal_chip_EXTI6_IRQHandler(void);
void tarn_hal_chip_EXTI7_IRQHandler(void);
void tarn_hal_chip_EXTI8_IRQHandler(void);
void tarn_hal_chip_EXTI9_IRQHandler(void);
void tarn_hal_chip_EXTI10_IRQHandler(void);
void tarn_hal_chip_EXTI11_IRQHandler(void);
void tarn_hal_chip_EXTI12_IRQHandler(void);
void tarn_hal_chip_EXTI13_IRQHandler(void);
void tarn_hal_chip_EXTI14_IRQHandler(void);
void tarn_hal_chip_EXTI15_IRQHandler(void);
void tarn_hal_chip_serial_init(TarnHalSerialHandle* handle, uint32_t baud_rate);
void tarn_hal_chip_serial_deinit(TarnHalSerialHandle* handle);
void tarn_hal_chip_serial_suspend(TarnHalSerialHandle* handle);
void tarn_hal_chip_serial_resume(TarnHalSerialHandle* handle);
bool tarn_hal_chip_serial_is_enabled(TarnHalSerialHandle* handle);
void tarn_hal_chip_serial_set_config(TarnHalSerialHandle* handle, TarnHalSerialConfigDataBits data_bits,
    TarnHalSerialConfigParity parity, TarnHalSerialConfigStopBits stop_bits);
void tarn_hal_chip_serial_set_transfer_direction(TarnHalSerialHandle* handle, TarnHalSerialDirection direction);
bool tarn_hal_chip_serial_is_baud_rate_supported(TarnHalSerialHandle* handle, uint32_t baud_rate);
void tarn_hal_chip_serial_set_baud_rate(TarnHalSerialHandle* handle, uint32_t baud_rate);
uint32_t tarn_hal_chip_serial_get_baud_rate(TarnHalSerialHandle* handle);
bool tarn_hal_chip_serial_set_auto_baud_rate(
    TarnHalSerialHandle* handle, TarnHalSerialAutoBaudRateMode mode, uint32_t timeout);
void tarn_hal_chip_serial_set_hw_flow_control(TarnHalSerialHandle* handle, TarnHalSerialHwFlowControl flow_control);
void tarn_hal_chip_serial_set_callback(TarnHalSerialHandle* handle, TarnHalSerialTxCallback tx_callback,
    TarnHalSerialRxCallback rx_callback, void* context);
size_t tarn_hal_chip_serial_tx(
    TarnHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout);
bool tarn_hal_chip_serial_rx_available(TarnHalSerialHandle* handle);
uint8_t tarn_hal_chip_serial_rx(TarnHalSerialHandle* handle);
void tarn_hal_chip_serial_async_rx_start(TarnHalSerialHandle* handle, bool report_errors);
void tarn_hal_chip_serial_async_rx_stop(TarnHalSerialHandle* handle);
void tarn_hal_chip_serial_clear(TarnHalSerialHandle* handle, TarnHalSerialDirection dir);
/** Forget the port records (the chip starts each boot with zeroed memory). */
void tarn_hal_chip_serial_reset_state(void);

void tarn_hal_chip_rtc_init_early(void);
void tarn_hal_chip_rtc_deinit_early(void);
void tarn_hal_chip_rtc_init(void);
void tarn_hal_chip_rtc_get_datetime(DateTime* datetime);
void tarn_hal_chip_rtc_set_datetime(const DateTime* datetime);
uint32_t tarn_hal_chip_rtc_get_timestamp(void);
void tarn_hal_chip_rtc_sync_shadow(void);

void tarn_hal_chip_random_init(void);
uint32_t tarn_hal_chip_random_get(void);

void tarn_hal_chip_sdmmc_init(bool have_rtos);
bool tarn_hal_chip_sdmmc_init_card(void);
bool tarn_hal_chip_sd_alive(void);
bool tarn_hal_chip_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
bool tarn_hal_chip_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);
bool tarn_hal_chip_sdmmc_get_card_info(TarnHalSdInfo* info);

extern TarnHalSpiBus tarn_hal_chip_spi_bus_1;
extern TarnHalSpiBusHandle tarn_hal_chip_spi_bus_handle_back_display;
extern const TarnHalSpiBusCfg tarn_hal_chip_spi_preset_back_display;
void tarn_hal_chip_spi_config_init_early(void);
void tarn_hal_chip_spi_config_init(void);
void tarn_hal_chip_spi_acquire(TarnHalSpiBusHandle* handle);
void tarn_hal_chip_spi_release(TarnHalSpiBusHandle* handle);
bool tarn_hal_chip_spi_bus_tx(TarnHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);
bool tarn_hal_chip_spi_bus_end_txrx(TarnHalSpiBusHandle* handle, uint32_t timeout);
void tarn_hal_chip_spi_scan_init(void);
void tarn_hal_chip_spi_scan_deinit(void);
void tarn_hal_chip_spi_scan_write(uint8_t byte);
void tarn_hal_chip_spi_scan_enable_tx_dma(void);

void tarn_hal_chip_octospi_init_dual_write(uint32_t clock_prescaler);
void tarn_hal_chip_octospi_deinit(void);
void tarn_hal_chip_octospi_write_byte(uint8_t byte);
void tarn_hal_chip_tim_init(TarnHalTim tim, const TarnHalTimConfig* config);
void tarn_hal_chip_tim_output_init(TarnHalTim tim, const TarnHalTimOutput* output);
void tarn_hal_chip_tim_start(TarnHalTim tim);
void tarn_hal_chip_tim_deinit(TarnHalTim tim);
void tarn_hal_chip_tim_interrupt_enable(TarnHalTim tim, uint8_t nvic_priority);
void tarn_hal_chip_tim_compare_clear_flag(TarnHalTim tim, uint32_t channel);
bool tarn_hal_chip_tim_compare_is_flag_set(TarnHalTim tim, uint32_t channel);
void tarn_hal_chip_tim_compare_set_interrupt(TarnHalTim tim, uint32_t channel, bool enabled);
bool tarn_hal_chip_tim_compare_is_interrupt_enabled(TarnHalTim tim, uint32_t channel);
void tarn_hal_chip_dma_init_early(void);
void tarn_hal_chip_dma_deinit_early(void);
bool tarn_hal_chip_dma_allocate_gpdma_channel(uint32_t* channel);
void tarn_hal_chip_dma_free_gpdma_channel(uint32_t channel);
uint32_t tarn_hal_chip_dma_get_gpdma_interrupt_id(uint32_t channel);
void tarn_hal_chip_dma_channel_reset(uint32_t channel);
void tarn_hal_chip_dma_channel_setup(uint32_t channel, const TarnHalDmaTransfer* transfer);
void tarn_hal_chip_dma_channel_enable(uint32_t channel);
void tarn_hal_chip_dma_channel_disable(uint32_t channel);
bool tarn_hal_chip_dma_channel_is_enabled(uint32_t channel);
uint32_t tarn_hal_chip_dma_channel_get_remaining(uint32_t channel);
bool tarn_hal_chip_dma_channel_is_transfer_complete(uint32_t channel);
void tarn_hal_chip_dma_channel_clear_transfer_complete(uint32_t channel);
void tarn_hal_chip_dma_channel_set_transfer_complete_interrupt(uint32_t channel, bool enabled);
bool tarn_hal_chip_dma_channel_is_transfer_complete_interrupt_enabled(uint32_t channel);
uint32_t tarn_hal_chip_dma_channel_get_flags(uint32_t channel);
void tarn_hal_chip_dma_channel_clear_flags(uint32_t channel, uint32_t flags);
void tarn_hal_chip_dma_channel_set_interrupts(uint32_t channel, uint32_t flags);
/** Forget the channel pool (the chip starts each boot with zeroed memory). */
void tarn_hal_chip_dma_reset_state(void);

bool tarn_hal_chip_sai_init(void);
bool tarn_hal_chip_sai_disable(void);
/** The chip driver's audio interface (its DMA channel, callback and amplifier). */
extern TarnHalSai tarn_hal_chip_sai;

void tarn_hal_chip_usb_init(void);
/** The chip I2C driver's bus and its one handle (the charger's). */
extern TarnHalI2cBus tarn_hal_chip_i2c_bus_1;
extern TarnHalI2cBusHandle tarn_hal_chip_i2c_handle_1;
void tarn_hal_chip_i2c_init_early(void);
void tarn_hal_chip_i2c_deinit_early(void);
void tarn_hal_chip_i2c_init(void);
void tarn_hal_chip_i2c_acquire(TarnHalI2cBusHandle* handle);
void tarn_hal_chip_i2c_release(TarnHalI2cBusHandle* handle);
bool tarn_hal_chip_i2c_tx_ext(TarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
    size_t size, TarnHalI2cBegin begin, TarnHalI2cEnd end, uint32_t timeout);
bool tarn_hal_chip_i2c_rx_ext(TarnHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
    TarnHalI2cBegin begin, TarnHalI2cEnd end, uint32_t timeout);
bool tarn_hal_chip_i2c_tx(
    TarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout);
bool tarn_hal_chip_i2c_trx(TarnHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
    uint8_t* rx_data, size_t rx_size, uint32_t timeout);
bool tarn_hal_chip_i2c_read_reg_8(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data, uint32_t timeout);
bool tarn_hal_chip_i2c_read_mem(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len, uint32_t timeout);
bool tarn_hal_chip_i2c_write_reg_8(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data, uint32_t timeout);
bool tarn_hal_chip_i2c_write_reg_16(
    TarnHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data, uint32_t timeout);

void tarn_hal_chip_ucpd_init(const TarnHalUcpdConfig* config);
void tarn_hal_chip_ucpd_set_dma(bool tx, bool rx);
uint32_t tarn_hal_chip_ucpd_get_status(void);
void tarn_hal_chip_ucpd_clear_flags(uint32_t flags);
void tarn_hal_chip_ucpd_set_interrupt_mask(uint32_t mask);
uint32_t tarn_hal_chip_ucpd_get_interrupt_mask(void);
void tarn_hal_chip_ucpd_select_cc(uint8_t line);
void tarn_hal_chip_ucpd_set_rx(bool enabled);
void tarn_hal_chip_ucpd_set_typec_detectors(bool cc1, bool cc2);
void tarn_hal_chip_ucpd_transmit(uint32_t ordered_set, uint32_t size);
void tarn_hal_chip_ucpd_send_hard_reset(void);
uint32_t tarn_hal_chip_ucpd_get_rx_ordered_set(void);
}
