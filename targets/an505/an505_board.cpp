/*
 * The mps2-an505 board layer. Addresses from Arm's AN505 application note (and
 * QEMU's model of it): UART0 at 0x40200000 in the non-secure view; this image
 * runs in the secure state, so it uses the secure alias 0x50200000. The main
 * clock is 20 MHz.
 */
#include "an505_board.h"

#include <tarn_hal/tarn_hal_cortex.h>
#include <tarn_hal/tarn_hal_debug.h>
#include <tarn_hal/tarn_hal_power.h>

#include <tarn/core/log.h>

#include <string.h>

#define REG32(address) (*(volatile uint32_t*)(uintptr_t)(address))

/* CMSDK APB UART. */
#define UART0 0x50200000U
#define UART_DATA REG32(UART0 + 0x00U)
#define UART_STATE REG32(UART0 + 0x04U)
#define UART_CTRL REG32(UART0 + 0x08U)
#define UART_BAUDDIV REG32(UART0 + 0x10U)
#define UART_STATE_TX_FULL (1U << 0)
#define UART_CTRL_TX_ENABLE (1U << 0)

/* Processor registers. */
#define SCB_VTOR REG32(0xE000ED08U)
#define SCB_CPACR REG32(0xE000ED88U)
#define SYST_CSR REG32(0xE000E010U)
#define SYST_RVR REG32(0xE000E014U)
#define SYST_CVR REG32(0xE000E018U)
#define SCB_AIRCR REG32(0xE000ED0CU)
#define AIRCR_VECTKEY (0x05FAU << 16)
#define AIRCR_PRIGROUP (7U << 8)
#define AIRCR_SYSRESETREQ (1U << 2)
#define NVIC_ISPR(n) REG32(0xE000E200U + 4U * (n))

#define SYSTICK_ENABLE (1U << 0)
#define SYSTICK_CORE_CLOCK (1U << 2)

/* Semihosting operations. */
#define SEMIHOSTING_GET_CMDLINE 0x15U
#define SEMIHOSTING_EXIT_EXTENDED 0x20U
#define SEMIHOSTING_APPLICATION_EXIT 0x20026U

extern "C" {
uint32_t SystemCoreClock = 20000000U;
extern const uint32_t corvid_vector_table[];
}

namespace {

uint32_t semihosting_call(uint32_t operation, void* argument) {
    register uint32_t r0 __asm("r0") = operation;
    register void* r1 __asm("r1") = argument;
    __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void console_handler(const uint8_t* data, size_t size, void* context) {
    (void)context;
    an505_console_write(reinterpret_cast<const char*>(data), size);
}

} // namespace

/* Called by the reset handler before the data sections exist. */
extern "C" void SystemInit(void) {
    SCB_CPACR |= (3U << 20) | (3U << 22); // the FPU
    SCB_VTOR = (uint32_t)(uintptr_t)corvid_vector_table;
    __asm volatile("dsb\n isb" ::: "memory");
}

extern "C" void an505_board_init(void) {
    UART_BAUDDIV = 16;
    UART_CTRL = UART_CTRL_TX_ENABLE;
    // The tick counter runs from here on, for the delays before the scheduler; the
    // kernel turns its interrupt on when it starts.
    SYST_RVR = SystemCoreClock / 1000U - 1U;
    SYST_CVR = 0;
    SYST_CSR = SYSTICK_CORE_CLOCK | SYSTICK_ENABLE;
    tarn_log_add_handler(TarnLogHandler{console_handler, nullptr});
}

extern "C" void an505_console_write(const char* data, size_t size) {
    for(size_t i = 0; i < size; i++) {
        while(UART_STATE & UART_STATE_TX_FULL) {
        }
        UART_DATA = (uint8_t)data[i];
    }
}

extern "C" void an505_exit(int status) {
    uint32_t block[2] = {SEMIHOSTING_APPLICATION_EXIT, (uint32_t)status};
    semihosting_call(SEMIHOSTING_EXIT_EXTENDED, block);
    for(;;) {
    }
}

extern "C" const char* an505_argument(void) {
    static char line[128];
    struct {
        char* buffer;
        uint32_t size;
    } block = {line, sizeof(line) - 1};
    if(semihosting_call(SEMIHOSTING_GET_CMDLINE, &block) != 0) return "";
    line[block.size < sizeof(line) ? block.size : sizeof(line) - 1] = '\0';
    const char* last = strrchr(line, ' ');
    return last != nullptr ? last + 1 : line;
}

extern "C" void an505_interrupt_pend(uint32_t irq) {
    NVIC_ISPR(irq >> 5) = 1U << (irq & 31U);
    __asm volatile("dsb\n isb" ::: "memory");
}

/* The hardware layer's processor services this board needs: delays on the tick
 * counter (QEMU has no cycle counter), no debugger, no low-power sleep. */

extern "C" void tarn_hal_cortex_delay_us(uint32_t microseconds) {
    const uint32_t reload = SYST_RVR + 1U;
    const uint32_t per_us = SystemCoreClock / 1000000U;
    uint64_t remaining = (uint64_t)microseconds * per_us;
    uint32_t last = SYST_CVR;
    while(remaining > 0) {
        uint32_t now = SYST_CVR;
        uint32_t elapsed = now <= last ? last - now : last + reload - now; // counts down, wraps to reload
        remaining = elapsed >= remaining ? 0 : remaining - elapsed;
        last = now;
    }
}

extern "C" void tarn_hal_cortex_system_reset(void) {
    __asm volatile("dsb" ::: "memory");
    SCB_AIRCR = AIRCR_VECTKEY | (SCB_AIRCR & AIRCR_PRIGROUP) | AIRCR_SYSRESETREQ;
    __asm volatile("dsb" ::: "memory");
    for(;;) {
    }
}

extern "C" void tarn_hal_debug_enable(void) {}

extern "C" void tarn_hal_debug_disable(void) {}

extern "C" bool tarn_hal_debug_is_debugger_attached(void) {
    return false;
}

extern "C" bool tarn_hal_power_sleep_available(void) {
    // Idle waits for the next interrupt, so QEMU skips idle time.
    return false;
}
