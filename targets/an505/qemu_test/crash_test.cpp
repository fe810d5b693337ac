/*
 * The fault scenarios: QEMU's -append names one; the image sets up the system as
 * the real one does (fault handlers on, memory protection, a thread running), then
 * commits that fault. The console must show the decoded fault, the crash report,
 * and nothing after the halt; run_qemu.py holds the expected text.
 */
#include <an505_board.h>
#include <tarn_hal/tarn_hal_mpu.h>

#include <FreeRTOS.h>
#include <task.h>

#include <tarn/tarn.h>

#include <string.h>

namespace {

#define REG32(address) (*(volatile uint32_t*)(uintptr_t)(address))
#define SCB_SHCSR REG32(0xE000ED24U)
#define SCB_CCR REG32(0xE000ED14U)
#define SHCSR_FAULT_HANDLERS ((1U << 16) | (1U << 17) | (1U << 18))
#define CCR_DIV_0_TRP (1U << 4)
#define NVIC_ISER(n) REG32(0xE000E100U + 4U * (n))
#define NVIC_IPR(irq) (*(volatile uint8_t*)(uintptr_t)(0xE000E400U + (irq)))

constexpr uint32_t kIrqSdmmc1 = 78;
constexpr uint32_t kIrqFpu = 95;

const char* scenario = "";

/* A task whose stack the test owns, so it knows where the guard is. */
StackType_t guarded_stack[512] __attribute__((aligned(64)));
StaticTask_t guarded_task;

void raise(uint32_t irq) {
    NVIC_IPR(irq) = 10U << 4;
    NVIC_ISER(irq >> 5) = 1U << (irq & 31U);
    an505_interrupt_pend(irq);
}

void guarded_body(void*) {
    uint32_t guard = (uint32_t)(uintptr_t)guarded_stack; // 64-byte aligned: the guard is the base
    tarn_log_puts("stack guard at 0x");
    tarn_log_puthex32(guard + 8);
    tarn_log_puts("\r\n");
    guarded_stack[2] = 0; // into the running task's 32-byte guard
    for(;;) {
    }
}

int32_t crash_thread(void*) {
    if(strcmp(scenario, "null_write") == 0 || strcmp(scenario, "hard_fault") == 0) {
        // Through a variable: the compiler must not see (and refuse) the null address.
        volatile uint32_t* volatile target = reinterpret_cast<volatile uint32_t*>(0x10U);
        *target = 1;
    } else if(strcmp(scenario, "bus_fault") == 0) {
        // Nothing answers there on this board: a precise bus error.
        volatile uint32_t* volatile source = reinterpret_cast<volatile uint32_t*>(0x60000000U);
        (void)*source;
    } else if(strcmp(scenario, "null_call") == 0) {
        void (*volatile function)(void) = reinterpret_cast<void (*)(void)>(0x41);
        function();
    } else if(strcmp(scenario, "stack_guard") == 0) {
        xTaskCreateStatic(guarded_body, "Guarded", 512, nullptr, 20, guarded_stack, &guarded_task);
    } else if(strcmp(scenario, "divide_by_zero") == 0) {
        SCB_CCR |= CCR_DIV_0_TRP;
        volatile int32_t dividend = 1;
        volatile int32_t divisor = 0;
        volatile int32_t quotient = dividend / divisor;
        (void)quotient;
    } else if(strcmp(scenario, "undefined_instruction") == 0) {
        __asm volatile("udf #0");
    } else if(strcmp(scenario, "fpu_interrupt") == 0) {
        raise(kIrqFpu);
    } else if(strcmp(scenario, "unattached_interrupt") == 0) {
        raise(kIrqSdmmc1);
    } else if(strcmp(scenario, "abort") == 0) {
        abort();
    }
    tarn_log_puts("no crash for this scenario\r\n");
    an505_exit(2);
}

} // namespace

int main(void) {
    tarn_init();
    an505_board_init();
    scenario = an505_argument();
    // Without its own handler a fault escalates to HardFault.
    if(strcmp(scenario, "hard_fault") != 0) SCB_SHCSR |= SHCSR_FAULT_HANDLERS;
    tarn_hal_mpu_init();
    TarnThread* thread = tarn_thread_alloc_ex("CrashTest", 2048, crash_thread, nullptr);
    tarn_thread_start(thread);
    tarn_run();
    tarn_crash("Kernel is Dead");
}
