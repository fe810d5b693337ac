/**
 * @file core_cases.h
 * Test bodies of the kernel and the core runtime that run unchanged on both
 * platforms: on the simulator (core_cases_test.cpp, GoogleTest) and on the
 * Cortex-M33 under QEMU (targets/an505/qemu_test). Each body runs in a thread of
 * priority Normal on a booted system with the thread reaper running.
 *
 * The runner supplies the two platform hooks below.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <tarn/core/thread.h>
#include <tarn_hal/tarn_hal_interrupt.h>

/** Raises the device interrupt of `id` once with `isr` attached at priority Normal,
 * lets it run (the calling thread is preempted if the callback wakes a higher one),
 * then detaches it. */
void core_case_raise_interrupt(TarnHalInterruptId id, TarnHalInterruptISR isr, void* context);

/** Records a failed check of the running case. */
void core_case_fail(const char* file, int line, const char* expression, uint32_t left, uint32_t right);

/** A thread of `priority` with a 2 KiB stack, started. */
TarnThread* core_case_start_thread(
    const char* name, TarnThreadPriority priority, TarnThreadCallback body, void* context);
/** Joins and frees a thread of core_case_start_thread. */
void core_case_finish(TarnThread* thread);
/** The device interrupt number of an id the cases raise (USART1 61, USART2 62). */
uint32_t core_case_device_interrupt(TarnHalInterruptId id);

struct CoreCase {
    const char* name;
    void (*body)(void);
};

extern const CoreCase core_cases[];
extern const size_t core_cases_count;

/* A failed check ends the case body. */
#define CORE_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if(!(condition)) {                                                                                             \
            core_case_fail(__FILE__, __LINE__, #condition, 0, 0);                                                      \
            return;                                                                                                    \
        }                                                                                                              \
    } while(0)

#define CORE_CHECK_EQ(left, right)                                                                                     \
    do {                                                                                                               \
        uint32_t left_value_ = (uint32_t)(left);                                                                       \
        uint32_t right_value_ = (uint32_t)(right);                                                                     \
        if(left_value_ != right_value_) {                                                                              \
            core_case_fail(__FILE__, __LINE__, #left " == " #right, left_value_, right_value_);                        \
            return;                                                                                                    \
        }                                                                                                              \
    } while(0)
