/*
 * The serial ports on the chip: USART1-3, UART4-5 and USART6 with FIFOs, polled
 * transmission, interrupt-driven reception and automatic baud detection. The divider
 * arithmetic is shared with the simulated ports (tarn_hal_serial_baud.h). Every wait
 * on the peripheral has a limit; a port that never answers stops the system.
 */
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_clock.h>
#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_gpio.h>
#include <tarn_hal/tarn_hal_interrupt.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_serial.h>

#include <tarn/core/base.h>
#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <tarn/core/kernel.h>
#include <tarn/core/thread.h>
#include <tarn_hal_serial_baud.h>
#include <u5_rcc.h>
#include <u5_usart.h>

#include <stdlib.h>

using namespace u5::usart;

/* The port record of an initialised port. */
struct TarnHalSerial {
    TarnHalSerialHandle* handle;
    u5::Usart* periph_ptr;
    TarnHalSerialRxCallback rx_callback;
    TarnHalSerialTxCallback tx_callback;
    void* callback_context;
    uint32_t dma_rx_channel;
    uint32_t dma_tx_channel;
};

namespace {

constexpr uint32_t kWaitUs = 1000000U;

struct SerialResources {
    uintptr_t periph;
    GpioAltFn alt_fn;
    const GpioPin* tx;
    const GpioPin* rx;
    const GpioPin* rts;
    const GpioPin* cts;
    TarnHalInterruptId interrupt;
    uint8_t dma_tx_request;
    uint8_t dma_rx_request;
    TarnHalBus bus;
    // Kernel clock selection field (register CCIPR1 or CCIPR2, shift); SYSCLK is 1.
    bool ccipr2;
    uint8_t clock_shift;
};

const SerialResources tarn_hal_serial_resources[TarnHalSerialIdMax] = {
    {u5::kUsart1, GpioAltFn7USART1, &gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts,
        TarnHalInterruptIdUsart1, 25, 24, TarnHalBusUSART1, false, 0},
    {u5::kUsart2, GpioAltFn7USART2, &gpio_usart2_tx, &gpio_usart2_rx, nullptr, nullptr, TarnHalInterruptIdUsart2, 27,
        26, TarnHalBusUSART2, false, 2},
    {u5::kUsart3, GpioAltFn7USART3, nullptr, nullptr, nullptr, nullptr, TarnHalInterruptIdUsart3, 29, 28,
        TarnHalBusUSART3, false, 4},
    {u5::kUart4, GpioAltFn8UART4, nullptr, nullptr, nullptr, nullptr, TarnHalInterruptIdUart4, 31, 30, TarnHalBusUART4,
        false, 6},
    {u5::kUart5, GpioAltFn8UART5, nullptr, nullptr, nullptr, nullptr, TarnHalInterruptIdUart5, 33, 32, TarnHalBusUART5,
        false, 8},
    {u5::kUsart6, GpioAltFn7USART6, &gpio_log_usart_tx, &gpio_log_usart_rx, nullptr, nullptr, TarnHalInterruptIdUsart6,
        122, 121, TarnHalBusUSART6, true, 16},
};

TarnHalSerial* tarn_hal_serial[TarnHalSerialIdMax];

TarnHalSerial* record_of(TarnHalSerialHandle* handle) {
    if(handle == nullptr) tarn_crash("Serial: handle is NULL");
    if(handle->id > TarnHalSerialIdUsart6) tarn_crash("Invalid serial id");
    TarnHalSerial* serial = tarn_hal_serial[handle->id];
    if(serial == nullptr) tarn_crash("Serial: handle is not initialized");
    return serial;
}

u5::Usart* periph_of(TarnHalSerialHandle* handle) {
    return record_of(handle)->periph_ptr;
}

void wait_until(const u5::Reg& reg, uint32_t mask, uint32_t value, const char* message) {
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kWaitUs);
    while((reg.read() & mask) != value) {
        if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash(message);
    }
}

// Read-modify-write that interrupt code may interleave with: done with interrupts held off.
void modify_shared(u5::Reg& reg, uint32_t mask, uint32_t value) {
    TARN_CRITICAL_ENTER();
    reg.modify(mask, value);
    TARN_CRITICAL_EXIT();
}

void tarn_hal_serial_irq_callback(void* context) {
    TarnHalSerialHandle* handle = static_cast<TarnHalSerialHandle*>(context);
    TarnHalSerial* serial = tarn_hal_serial[handle->id];
    if(serial == nullptr) return;
    u5::Usart* usart = serial->periph_ptr;
    const uint32_t status = usart->ISR;
    uint32_t events = 0;
    if(status & ISR_RXFNE) events |= TarnHalSerialRxEventData;
    if(status & ISR_FE) {
        usart->ICR = ICR_FECF;
        events |= TarnHalSerialRxEventFrameError;
    }
    if(status & ISR_NE) {
        usart->ICR = ICR_NECF;
        events |= TarnHalSerialRxEventNoiseError;
    }
    if(status & ISR_PE) {
        usart->ICR = ICR_PECF;
        events |= TarnHalSerialRxEventParityError;
    }
    if(status & ISR_ORE) {
        usart->ICR = ICR_ORECF;
        events |= TarnHalSerialRxEventOverrunError;
    }
    if(serial->rx_callback != nullptr) {
        serial->rx_callback(handle, (TarnHalSerialRxEvent)events, serial->callback_context);
    }
}

void tarn_hal_serial_dma_irq_callback(void* context) {
    TarnHalSerialHandle* handle = static_cast<TarnHalSerialHandle*>(context);
    TarnHalSerial* serial = tarn_hal_serial[handle->id];
    if(serial == nullptr) return;
    if(tarn_hal_dma_channel_is_transfer_complete(serial->dma_rx_channel)) {
        tarn_hal_dma_channel_clear_transfer_complete(serial->dma_rx_channel);
        tarn_hal_dma_channel_disable(serial->dma_rx_channel);
        if(serial->rx_callback) serial->rx_callback(handle, TarnHalSerialRxEventData, serial->callback_context);
    }
    if(tarn_hal_dma_channel_is_transfer_complete(serial->dma_tx_channel)) {
        tarn_hal_dma_channel_clear_transfer_complete(serial->dma_tx_channel);
        tarn_hal_dma_channel_disable(serial->dma_tx_channel);
        if(serial->tx_callback) serial->tx_callback(handle, TarnHalSerialTxEventComplete, serial->callback_context);
    }
}

void dma_channel_prepare(TarnHalSerialHandle* handle, uint32_t channel) {
    // No transfer is started by this system: the channel is reserved, its interrupt
    // routed to the port and its transfer-complete interrupt enabled.
    tarn_hal_interrupt_set_isr(
        (TarnHalInterruptId)tarn_hal_dma_get_gpdma_interrupt_id(channel), tarn_hal_serial_dma_irq_callback, handle);
    tarn_hal_dma_channel_set_transfer_complete_interrupt(channel, true);
}

void dma_channel_release(uint32_t channel) {
    tarn_hal_dma_channel_disable(channel);
    tarn_hal_interrupt_set_isr((TarnHalInterruptId)tarn_hal_dma_get_gpdma_interrupt_id(channel), nullptr, nullptr);
    tarn_hal_dma_free_gpdma_channel(channel);
}

} // namespace

extern "C" void tarn_hal_serial_init(TarnHalSerialHandle* handle, uint32_t baud_rate) {
    if(handle == nullptr) tarn_crash("Serial: handle is NULL");
    if(handle->id > TarnHalSerialIdUsart6) tarn_crash("Invalid serial id");
    tarn_check(tarn_hal_serial[handle->id] == nullptr);
    const SerialResources& r = tarn_hal_serial_resources[handle->id];

    TarnHalSerial* serial = (TarnHalSerial*)calloc(1, sizeof(TarnHalSerial));
    serial->handle = handle;
    serial->periph_ptr = u5::block<u5::Usart>(r.periph);
    tarn_hal_serial[handle->id] = serial;

    tarn_check(tarn_hal_dma_allocate_gpdma_channel(&serial->dma_tx_channel));
    tarn_check(tarn_hal_dma_allocate_gpdma_channel(&serial->dma_rx_channel));
    dma_channel_prepare(handle, serial->dma_tx_channel);
    dma_channel_prepare(handle, serial->dma_rx_channel);

    u5::Reg& ccipr = r.ccipr2 ? U5_RCC->CCIPR2 : U5_RCC->CCIPR1;
    modify_shared(ccipr, 3U << r.clock_shift, 1U << r.clock_shift);
    tarn_hal_bus_enable(r.bus);

    tarn_hal_serial_set_transfer_direction(handle, TarnHalSerialDirectionTxRx);
    tarn_hal_serial_set_config(
        handle, TarnHalSerialConfigDataBits8, TarnHalSerialConfigParityNone, TarnHalSerialConfigStopBits_1);
    tarn_hal_serial_set_baud_rate(handle, baud_rate);
    tarn_hal_serial_set_hw_flow_control(handle, TarnHalSerialHwFlowControlNone);

    u5::Usart* usart = serial->periph_ptr;
    usart->CR3.modify(CR3_RXFTCFG_MASK | CR3_TXFTCFG_MASK, 0);
    usart->CR1 |= CR1_FIFOEN;
    tarn_hal_serial_resume(handle);
    tarn_hal_serial_clear(handle, TarnHalSerialDirectionTxRx);
}

extern "C" void tarn_hal_serial_deinit(TarnHalSerialHandle* handle) {
    if(handle == nullptr) tarn_crash("Serial: handle is NULL");
    if(handle->id > TarnHalSerialIdUsart6) tarn_crash("Invalid serial id");
    TarnHalSerial* serial = tarn_hal_serial[handle->id];
    if(serial == nullptr) return;
    tarn_hal_serial_async_rx_stop(handle);
    serial->periph_ptr->CR1 &= ~CR1_UE;
    serial->periph_ptr->CR3 &= ~(CR3_DMAR | CR3_DMAT);
    dma_channel_release(serial->dma_tx_channel);
    dma_channel_release(serial->dma_rx_channel);
    tarn_hal_serial_set_transfer_direction(handle, TarnHalSerialDirectionNone);
    tarn_hal_bus_disable(tarn_hal_serial_resources[handle->id].bus);
    tarn_hal_serial[handle->id] = nullptr;
    free(serial);
}

extern "C" void tarn_hal_serial_suspend(TarnHalSerialHandle* handle) {
    u5::Usart* usart = periph_of(handle);
    modify_shared(usart->CR1, CR1_UE, 0);
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(kWaitUs);
    while((usart->ISR & ISR_TEACK) && (usart->ISR & ISR_REACK)) {
        if(tarn_hal_cortex_timer_is_expired(timer)) tarn_crash("Serial: suspend timeout");
    }
}

extern "C" void tarn_hal_serial_resume(TarnHalSerialHandle* handle) {
    u5::Usart* usart = periph_of(handle);
    modify_shared(usart->CR1, CR1_UE, CR1_UE);
    // Both acknowledge flags follow TE and RE: wait for those that are enabled.
    const uint32_t cr1 = usart->CR1;
    const uint32_t wanted = ((cr1 & CR1_TE) ? ISR_TEACK : 0U) | ((cr1 & CR1_RE) ? ISR_REACK : 0U);
    wait_until(usart->ISR, wanted, wanted, "Serial: resume timeout");
}

extern "C" bool tarn_hal_serial_is_enabled(TarnHalSerialHandle* handle) {
    return (periph_of(handle)->CR1 & CR1_UE) != 0;
}

extern "C" void tarn_hal_serial_set_config(TarnHalSerialHandle* handle, TarnHalSerialConfigDataBits data_bits,
    TarnHalSerialConfigParity parity, TarnHalSerialConfigStopBits stop_bits) {
    u5::Usart* usart = periph_of(handle);
    uint32_t word = 0;
    switch(data_bits) {
    case TarnHalSerialConfigDataBits7:
        word = CR1_M1;
        break;
    case TarnHalSerialConfigDataBits8:
        word = 0;
        break;
    case TarnHalSerialConfigDataBits9:
        word = CR1_M0;
        break;
    default:
        tarn_crash("Serial: Invalid data bits");
    }
    uint32_t parity_bits = 0;
    switch(parity) {
    case TarnHalSerialConfigParityNone:
        break;
    case TarnHalSerialConfigParityEven:
        parity_bits = CR1_PCE;
        break;
    case TarnHalSerialConfigParityOdd:
        parity_bits = CR1_PCE | CR1_PS;
        break;
    default:
        tarn_crash("Serial: Invalid parity");
    }
    uint32_t stop = 0;
    switch(stop_bits) {
    case TarnHalSerialConfigStopBits_0_5:
        stop = 1;
        break;
    case TarnHalSerialConfigStopBits_1:
        stop = 0;
        break;
    case TarnHalSerialConfigStopBits_1_5:
        stop = 3;
        break;
    case TarnHalSerialConfigStopBits_2:
        stop = 2;
        break;
    default:
        tarn_crash("Serial: Invalid stop bits");
    }
    const bool was_enabled = tarn_hal_serial_is_enabled(handle);
    if(was_enabled) tarn_hal_serial_suspend(handle);
    modify_shared(
        usart->CR1, CR1_M0 | CR1_M1 | CR1_PCE | CR1_PS | CR1_PEIE, word | parity_bits | (parity_bits ? CR1_PEIE : 0U));
    usart->CR2.modify(CR2_STOP_MASK, stop << CR2_STOP_SHIFT);
    if(was_enabled) tarn_hal_serial_resume(handle);
}

extern "C" void tarn_hal_serial_set_transfer_direction(TarnHalSerialHandle* handle, TarnHalSerialDirection direction) {
    u5::Usart* usart = periph_of(handle);
    if(direction > TarnHalSerialDirectionTxRx) tarn_crash("Serial: Invalid transfer direction");
    const SerialResources& r = tarn_hal_serial_resources[handle->id];
    const bool tx = (direction & TarnHalSerialDirectionTx) != 0;
    const bool rx = (direction & TarnHalSerialDirectionRx) != 0;
    if(r.tx != nullptr) {
        if(tx) {
            tarn_hal_gpio_init_ex(r.tx, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, r.alt_fn);
        } else {
            tarn_hal_gpio_init_simple(r.tx, GpioModeAnalog);
        }
    }
    if(r.rx != nullptr) {
        if(rx) {
            tarn_hal_gpio_init_ex(r.rx, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedHigh, r.alt_fn);
        } else {
            tarn_hal_gpio_init_simple(r.rx, GpioModeAnalog);
        }
    }
    modify_shared(usart->CR1, CR1_TE | CR1_RE, (tx ? CR1_TE : 0U) | (rx ? CR1_RE : 0U));
}

extern "C" bool tarn_hal_serial_is_baud_rate_supported(TarnHalSerialHandle* handle, uint32_t baud_rate) {
    if(handle == nullptr) tarn_crash("Serial: handle is NULL");
    return baud_rate >= TARN_HAL_SERIAL_BAUD_MIN && baud_rate <= TARN_HAL_SERIAL_BAUD_MAX;
}

extern "C" void tarn_hal_serial_set_baud_rate(TarnHalSerialHandle* handle, uint32_t baud_rate) {
    u5::Usart* usart = periph_of(handle);
    tarn_check(tarn_hal_serial_is_baud_rate_supported(handle, baud_rate));
    const TarnHalSerialDivider divider = tarn_hal_serial_divider_for(SystemCoreClock, baud_rate);
    modify_shared(usart->CR1, CR1_OVER8, divider.over8 ? CR1_OVER8 : 0U);
    usart->PRESC = divider.prescaler_index;
    usart->BRR = divider.brr;
}

extern "C" uint32_t tarn_hal_serial_get_baud_rate(TarnHalSerialHandle* handle) {
    u5::Usart* usart = periph_of(handle);
    TarnHalSerialDivider divider = {};
    divider.over8 = (usart->CR1 & CR1_OVER8) != 0;
    divider.prescaler_index = (uint8_t)(usart->PRESC & 0xFU);
    divider.brr = usart->BRR & 0xFFFFU;
    return tarn_hal_serial_divider_rate(SystemCoreClock, divider);
}

extern "C" bool tarn_hal_serial_set_auto_baud_rate(
    TarnHalSerialHandle* handle, TarnHalSerialAutoBaudRateMode mode, uint32_t timeout) {
    u5::Usart* usart = periph_of(handle);
    tarn_check((unsigned)mode <= TarnHalSerialAutoBaudRateMode0x55Frame);
    TarnHalCortexTimer timer = tarn_hal_cortex_timer_get(timeout * 1000U);
    usart->CR2.modify(CR2_ABRMODE_MASK, tarn_hal_serial_auto_baundrate_mode[mode]);
    usart->CR2 |= CR2_ABREN;
    while(!(usart->ISR & ISR_ABRF) && !tarn_hal_cortex_timer_is_expired(timer)) tarn_thread_yield();
    return (usart->ISR & ISR_ABRE) == 0;
}

extern "C" void tarn_hal_serial_set_hw_flow_control(
    TarnHalSerialHandle* handle, TarnHalSerialHwFlowControl flow_control) {
    u5::Usart* usart = periph_of(handle);
    const SerialResources& r = tarn_hal_serial_resources[handle->id];
    if(r.rts == nullptr || r.cts == nullptr) return;
    const bool rts = flow_control == TarnHalSerialHwFlowControlRts || flow_control == TarnHalSerialHwFlowControlRtsCts;
    const bool cts = flow_control == TarnHalSerialHwFlowControlCts || flow_control == TarnHalSerialHwFlowControlRtsCts;
    if(rts) {
        tarn_hal_gpio_init_ex(r.rts, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, r.alt_fn);
    } else {
        tarn_hal_gpio_init_simple(r.rts, GpioModeAnalog);
    }
    if(cts) {
        tarn_hal_gpio_init_ex(r.cts, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedHigh, r.alt_fn);
    } else {
        tarn_hal_gpio_init_simple(r.cts, GpioModeAnalog);
    }
    const bool was_enabled = tarn_hal_serial_is_enabled(handle);
    if(was_enabled) tarn_hal_serial_suspend(handle);
    usart->CR3.modify(CR3_RTSE | CR3_CTSE, (rts ? CR3_RTSE : 0U) | (cts ? CR3_CTSE : 0U));
    if(was_enabled) tarn_hal_serial_resume(handle);
}

extern "C" void tarn_hal_serial_set_callback(TarnHalSerialHandle* handle, TarnHalSerialTxCallback tx_callback,
    TarnHalSerialRxCallback rx_callback, void* context) {
    TarnHalSerial* serial = record_of(handle);
    TARN_CRITICAL_ENTER();
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
    TARN_CRITICAL_EXIT();
}

extern "C" size_t tarn_hal_serial_tx(
    TarnHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout) {
    u5::Usart* usart = periph_of(handle);
    tarn_check(buffer != nullptr && buffer_size != 0);
    // One deadline for the whole call, in kernel ticks (a long limit overflows the cycle timer).
    const bool limited = timeout != TarnWaitForever;
    const uint32_t start = tarn_get_tick();
    for(size_t i = 0; i < buffer_size; i++) {
        while(!(usart->ISR & ISR_TXFNF)) {
            if(limited && tarn_get_tick() - start >= timeout) return i;
        }
        usart->TDR = buffer[i];
    }
    return buffer_size;
}

extern "C" bool tarn_hal_serial_rx_available(TarnHalSerialHandle* handle) {
    return (periph_of(handle)->ISR & ISR_RXFNE) != 0;
}

extern "C" uint8_t tarn_hal_serial_rx(TarnHalSerialHandle* handle) {
    return (uint8_t)(periph_of(handle)->RDR & 0xFFU);
}

extern "C" void tarn_hal_serial_async_rx_start(TarnHalSerialHandle* handle, bool report_errors) {
    u5::Usart* usart = periph_of(handle);
    TARN_CRITICAL_ENTER();
    tarn_hal_interrupt_set_isr(tarn_hal_serial_resources[handle->id].interrupt, tarn_hal_serial_irq_callback, handle);
    usart->CR1 |= CR1_RXFNEIE;
    if(report_errors) usart->CR3 |= CR3_EIE;
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_serial_async_rx_stop(TarnHalSerialHandle* handle) {
    u5::Usart* usart = periph_of(handle);
    TARN_CRITICAL_ENTER();
    usart->CR1 &= ~CR1_RXFNEIE;
    usart->CR3 &= ~CR3_EIE;
    tarn_hal_interrupt_set_isr(tarn_hal_serial_resources[handle->id].interrupt, nullptr, nullptr);
    TARN_CRITICAL_EXIT();
}

extern "C" void tarn_hal_serial_clear(TarnHalSerialHandle* handle, TarnHalSerialDirection dir) {
    u5::Usart* usart = periph_of(handle);
    if(dir & TarnHalSerialDirectionTx) {
        usart->RQR = RQR_TXFRQ;
        wait_until(usart->ISR, ISR_TXFE, ISR_TXFE, "Serial: TX flush timeout");
    }
    if(dir & TarnHalSerialDirectionRx) {
        usart->RQR = RQR_RXFRQ;
        wait_until(usart->ISR, ISR_RXFNE, 0, "Serial: RX flush timeout");
    }
}

#ifdef TARN_HAL_REGISTER_MODELS
// On the host the image boots many times in one process; the chip starts with zeroed memory.
extern "C" void tarn_hal_serial_reset_state(void) {
    for(TarnHalSerial*& serial : tarn_hal_serial) serial = nullptr;
}
#endif
