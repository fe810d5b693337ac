#include "check.h"

#include "log.h"
#include "check_i.h"
#include "memmgr.h"
#include "memmgr_heap.h"

#include <FreeRTOS.h>
#include <task.h>

#include <tarn_hal/tarn_hal_debug.h>
#include <tarn_hal/tarn_hal_interrupt.h>

#include <string.h>

volatile uintptr_t __tarn_check_message = 0;
volatile uint32_t __tarn_check_registers[13] = {};

namespace {

// The last report, kept for whoever inspects a halted system.
const char* crash_message_text = nullptr;
char crash_origin[40] = {};
volatile bool crash_in_progress = false;

const char* decode_message(uintptr_t message) {
    switch(message) {
    case TARN_CRASH_MESSAGE_FATAL:
        return "Fatal Error";
    case TARN_CRASH_MESSAGE_ASSERT:
        return "tarn_assert failed";
    case TARN_CRASH_MESSAGE_CHECK:
        return "tarn_check failed";
    default:
        return reinterpret_cast<const char*>(message);
    }
}

void copy_origin(const char* text) {
    size_t length = strlen(text);
    if(length >= sizeof(crash_origin)) length = sizeof(crash_origin) - 1;
    memcpy(crash_origin, text, length);
    crash_origin[length] = '\0';
}

void print_origin(uint32_t exception_number) {
    if(exception_number != 0) {
        tarn_log_puts("[ISR ");
        const char* name = tarn_hal_interrupt_get_name((uint8_t)exception_number);
        if(name != nullptr) {
            tarn_log_puts(name);
            copy_origin(name);
        } else {
            tarn_log_putu32(exception_number);
            copy_origin("ISR");
        }
        tarn_log_puts("] ");
        return;
    }
    const char* name = nullptr;
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) name = pcTaskGetName(nullptr);
    if(name == nullptr || name[0] == '\0') name = "main";
    tarn_log_puts("[");
    tarn_log_puts(name);
    tarn_log_puts("] ");
    copy_origin(name);
}

} // namespace

extern "C" __attribute__((weak)) void tarn_crash_handler(void) {
    tarn_log_puts("No additional crash handler defined.\r\n");
}

extern "C" const char* tarn_crash_get_message(void) {
    return crash_message_text;
}

extern "C" const char* tarn_crash_get_origin(void) {
    return crash_message_text != nullptr ? crash_origin : nullptr;
}

extern "C" bool tarn_crash_is_in_progress(void) {
    return crash_in_progress;
}

extern "C" void tarn_crash_reset(void) {
    crash_in_progress = false;
    crash_message_text = nullptr;
    crash_origin[0] = '\0';
    __tarn_check_message = 0;
    for(auto& word : __tarn_check_registers) word = 0;
}

/** Everything after the registers are saved: print the report, then halt. */
extern "C" TARN_NORETURN void tarn_crash_report(uintptr_t message) {
    // A crash while reporting a crash: the first report is all we can give.
    if(crash_in_progress) tarn_crash_halt();
    crash_in_progress = true;

    uint32_t exception_number = ulPortGetExceptionNumber();
    const char* text = decode_message(message);
    crash_message_text = text;

    tarn_log_puts("\r\n" TARN_LOG_CLR_E "[CRASH]");
    print_origin(exception_number);
    tarn_log_puts(text);

    for(uint32_t i = 0; i < 12; i++) {
        tarn_log_puts("\r\n\tr");
        tarn_log_putu32(i);
        tarn_log_puts(" : ");
        tarn_log_puthex32(__tarn_check_registers[i]);
    }
    tarn_log_puts("\r\n\tlr : ");
    tarn_log_puthex32(__tarn_check_registers[12]);

    if(exception_number == 0 && xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        tarn_log_puts("\r\n\tstack watermark: ");
        tarn_log_putu32((uint32_t)uxTaskGetStackHighWaterMark(nullptr) * 4U);
    }

    tarn_log_puts("\r\n\t     heap total: ");
    tarn_log_putu32((uint32_t)memmgr_get_total_heap());
    tarn_log_puts("\r\n\t      heap free: ");
    tarn_log_putu32((uint32_t)xPortGetFreeHeapSize());
    tarn_log_puts("\r\n\t heap watermark: ");
    tarn_log_putu32((uint32_t)xPortGetMinimumEverFreeHeapSize());
    tarn_log_puts("\r\n\n");

    tarn_crash_handler();

    tarn_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    tarn_log_puts(TARN_LOG_CLR_RESET "\r\n");

    tarn_hal_debug_enable();
    tarn_crash_halt();
}

#if defined(__arm__) && !defined(__linux__)

/*
 * Entered with the message in r12 and everything else as the caller left it:
 * save r0..r11 and lr for the report before any C code touches them.
 */
extern "C" __attribute__((naked, noreturn)) void __tarn_crash_implementation(void) {
    __asm volatile("cpsid i                         \n"
                   "push {r12}                      \n"
                   "ldr r12, =__tarn_check_registers\n"
                   "stmia r12!, {r0-r11}            \n"
                   "str lr, [r12]                   \n"
                   "pop {r12}                       \n"
                   "ldr r0, =__tarn_check_message   \n"
                   "str r12, [r0]                   \n"
                   "mov r0, r12                     \n"
                   "b tarn_crash_report             \n");
}

extern "C" TARN_NORETURN void tarn_crash_halt(void) {
    bool debugger = tarn_hal_debug_is_debugger_attached();
    // Put the failing registers back so a debugger sees the state of the crash.
    if(debugger) {
        __asm volatile("ldr r12, =__tarn_check_registers\n"
                       "ldmia r12, {r0-r11}             \n"
                       "1: bkpt 0x00                    \n"
                       "wfi                             \n"
                       "b 1b                            \n");
    }
    __asm volatile("ldr r12, =__tarn_check_registers\n"
                   "ldmia r12, {r0-r11}             \n"
                   "2: wfi                          \n"
                   "b 2b                            \n");
    __builtin_unreachable();
}

#else

/* Off the chip the caller's registers are not reachable; the report shows zeros. */
extern "C" TARN_NORETURN void __tarn_crash_implementation(uintptr_t message) {
    vPortSetPRIMASK(1);
    __tarn_check_message = message;
    for(auto& word : __tarn_check_registers) word = 0;
    tarn_crash_report(message);
}

extern "C" TARN_NORETURN void tarn_crash_halt(void) {
    vPortHaltSystem();
}

#endif

/* The kernel's assertion hook. */
extern "C" void vAssertCalled(const char* file, int line) {
    (void)file;
    (void)line;
    tarn_crash("FreeRTOS Assert");
}
