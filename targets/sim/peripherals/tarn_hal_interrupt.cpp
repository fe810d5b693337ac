/*
 * The interrupt table on the simulated NVIC: each TarnHalInterruptId is the device
 * interrupt the chip has for it, and its handler calls the attached callback.
 */
#include "sim_peripherals.h"

#include <tarn_hal/tarn_hal_interrupt.h>

#include <sim_kernel.h>
#include <tarn/core/check.h>
#include <tarn/core/kernel.h>
#include <tarn/core/log.h>

namespace {

/* Device interrupt numbers (CMSIS) of the ids; 0xFF: none on this device. */
constexpr uint8_t kDeviceInterrupt[TarnHalInterruptIdMax] = {
    78,                             // SDMMC1
    29, 30, 31, 32, 33, 34, 35, 36, // GPDMA1 channels 0..7
    80, 81, 82, 83, 84, 85, 86, 87, // GPDMA1 channels 8..15
    114, 115, 116, 117,             // LPDMA1 channels 0..3
    118,                            // DMA2D
    0xFF, 0xFF,                     // GPU2D
    61, 62, 63, 126, 64, 65,        // USART1, USART2, USART3, USART6, UART4, UART5
    9,                              // RCC
    66,                             // LPUART1
    67, 68, 98, 110,                // LPTIM1..4
    106,                            // UCPD1
    73,                             // OTG_HS
};

struct Slot {
    TarnHalInterruptISR isr = nullptr;
    void* context = nullptr;
};

Slot slots[TarnHalInterruptIdMax];

void dispatch(unsigned index) {
    Slot& slot = slots[index];
    // An interrupt nobody asked for means a driver left its peripheral armed.
    tarn_check(slot.isr != nullptr);
    slot.isr(slot.context);
}

bool valid_priority(TarnHalInterruptPriority priority) {
    return (priority >= TarnHalInterruptPriorityLowest && priority <= TarnHalInterruptPriorityHighest) ||
           priority == TarnHalInterruptPriorityKamiSama;
}

} // namespace

namespace corvid_sim {

unsigned interrupt_exception(TarnHalInterruptId id) {
    tarn_check((unsigned)id < TarnHalInterruptIdMax && kDeviceInterrupt[id] != 0xFF);
    return sim::kFirstDeviceException + kDeviceInterrupt[id];
}

void interrupt_table_reset() {
    for(Slot& slot : slots) slot = Slot{};
}

} // namespace corvid_sim

extern "C" void tarn_hal_interrupt_init(void) {
    TARN_LOG_I("TarnHalInterrupt", "Init OK");
}

extern "C" void tarn_hal_interrupt_set_isr_ex(
    TarnHalInterruptId index, TarnHalInterruptPriority priority, TarnHalInterruptISR isr, void* context) {
    tarn_check((unsigned)index < TarnHalInterruptIdMax);
    tarn_check(valid_priority(priority));
    unsigned exception = corvid_sim::interrupt_exception(index);
    sim::HostAllocScope host;
    if(isr == nullptr) {
        sim::irq_disable(exception);
        sim::irq_clear_pending(exception);
        slots[index] = Slot{};
        return;
    }
    tarn_check(slots[index].isr == nullptr);
    slots[index].isr = isr;
    slots[index].context = context;
    sim::irq_clear_pending(exception);
    sim::irq_set_handler(exception, [index] { dispatch(index); });
    sim::irq_set_priority(exception, (uint8_t)(10 - priority));
    sim::irq_enable(exception);
}

extern "C" void tarn_hal_interrupt_set_isr(TarnHalInterruptId index, TarnHalInterruptISR isr, void* context) {
    tarn_hal_interrupt_set_isr_ex(index,
        tarn_kernel_is_running() ? TarnHalInterruptPriorityNormal : TarnHalInterruptPriorityKamiSama, isr, context);
}
