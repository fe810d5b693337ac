/*
 * Entry of a test image: the core runtime and the board, the memory protection
 * and the separate fault handlers (as the hardware layer's bring-up sets them),
 * a thread reaper as in the real image, and the runner thread that runs every
 * test and ends QEMU with the result.
 */
#include "qemu_test.h"

#include <core_cases.h>

#include <an505_board.h>
#include <tarn_hal/tarn_hal_mpu.h>

#include <tarn/tarn.h>

namespace {

#define SCB_SHCSR (*(volatile uint32_t*)0xE000ED24U)
#define SHCSR_FAULT_HANDLERS ((1U << 16) | (1U << 17) | (1U << 18))

QemuTest* first_test = nullptr;
QemuTest* last_test = nullptr;
uint32_t failed_checks = 0;

int32_t reaper(void* context) {
    (void)context;
    tarn_background();
}

int32_t runner(void* context) {
    (void)context;
    uint32_t failed_tests = 0;
    auto run_one = [&failed_tests](const char* name, void (*body)(void)) {
        qemu_test_print("[ RUN      ] ");
        qemu_test_print(name);
        qemu_test_print("\r\n");
        uint32_t before = failed_checks;
        body();
        if(failed_checks != before) failed_tests++;
        qemu_test_print(failed_checks != before ? "[  FAILED  ] " : "[       OK ] ");
        qemu_test_print(name);
        qemu_test_print("\r\n");
    };
    // The cases shared with the simulator's suite, then this board's own tests.
    for(size_t i = 0; i < core_cases_count; i++) run_one(core_cases[i].name, core_cases[i].body);
    for(QemuTest* test = first_test; test != nullptr; test = test->next) run_one(test->name, test->body);
    qemu_test_print(failed_tests == 0 ? "ALL PASSED\r\n" : "FAILED TESTS: ");
    if(failed_tests != 0) {
        qemu_test_print_u32(failed_tests);
        qemu_test_print("\r\n");
    }
    an505_exit(failed_tests == 0 ? 0 : 1);
}

} // namespace

int qemu_test_add(QemuTest* test) {
    if(last_test == nullptr) {
        first_test = test;
    } else {
        last_test->next = test;
    }
    last_test = test;
    return 0;
}

void qemu_test_fail(const char* file, int line, const char* expression, uint32_t left, uint32_t right) {
    failed_checks++;
    qemu_test_print(file);
    qemu_test_print(":");
    qemu_test_print_u32((uint32_t)line);
    qemu_test_print(": check failed: ");
    qemu_test_print(expression);
    qemu_test_print(" (");
    qemu_test_print_u32(left);
    qemu_test_print(", ");
    qemu_test_print_u32(right);
    qemu_test_print(")\r\n");
}

void qemu_test_print(const char* text) {
    tarn_log_puts(text);
}

void qemu_test_print_u32(uint32_t value) {
    tarn_log_putu32(value);
}

int main(void) {
    tarn_init();
    an505_board_init();
    SCB_SHCSR |= SHCSR_FAULT_HANDLERS;
    tarn_hal_mpu_init();

    TarnThread* init = tarn_thread_alloc_ex("Init", 4096, reaper, nullptr);
    tarn_thread_set_priority(init, TarnThreadPriorityInit);
    tarn_thread_start(init);
    TarnThread* run = tarn_thread_alloc_ex("TestRunner", 8192, runner, nullptr);
    tarn_thread_set_priority(run, TarnThreadPriorityNormal);
    tarn_thread_start(run);

    tarn_run();
    tarn_crash("Kernel is Dead");
}
