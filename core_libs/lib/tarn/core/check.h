/**
 * @file check.h
 * Fatal checks. A failed check stops the system with the crash report on the log
 * output; nothing ever recovers from it.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Message codes understood by the crash routine (any other value is a text). */
#define TARN_CRASH_MESSAGE_FATAL ((uintptr_t)0U)
#define TARN_CRASH_MESSAGE_ASSERT ((uintptr_t)1U)
#define TARN_CRASH_MESSAGE_CHECK ((uintptr_t)2U)

/** Crash state, written only by the crash routine (kept for a debugger). */
extern volatile uintptr_t __tarn_check_message;
extern volatile uint32_t __tarn_check_registers[13];

/** Hook called while the crash report is printed; a build may replace it. */
void tarn_crash_handler(void);

/** The message of the crash that halted the system, or NULL. */
const char* tarn_crash_get_message(void);

/** The task or interrupt name the crash came from ("main" before the scheduler), or NULL. */
const char* tarn_crash_get_origin(void);

/** Forget a previous crash. A system that restarts without a reset calls it before booting. */
void tarn_crash_reset(void);

#if defined(__arm__) && !defined(__linux__)
/* The message travels in r12, which the calling convention leaves free, so the
 * caller's r0..r11 and return address reach the report unchanged. */
TARN_NORETURN void __tarn_crash_implementation(void);

#define __tarn_crash(message)                                                                                          \
    do {                                                                                                               \
        register uintptr_t __tarn_crash_r12 __asm__("r12") = (uintptr_t)(message);                                     \
        __asm__ volatile("bl __tarn_crash_implementation" : : "r"(__tarn_crash_r12) : "memory");                       \
        __builtin_unreachable();                                                                                       \
    } while(0)
#else
/* Off the chip there are no caller registers worth keeping: a plain argument. */
TARN_NORETURN void __tarn_crash_implementation(uintptr_t message);

#define __tarn_crash(message) __tarn_crash_implementation((uintptr_t)(message))
#endif

/** Stop the system with the given message (NULL reports "Fatal Error"). */
#define tarn_crash(message) __tarn_crash(message)

/** Stop the system with "tarn_check failed" when the condition is false. Always compiled in. */
#define tarn_check(condition)                                                                                          \
    do {                                                                                                               \
        if(__builtin_expect(!(condition), 0)) {                                                                        \
            __tarn_crash(TARN_CRASH_MESSAGE_CHECK);                                                                    \
        }                                                                                                              \
    } while(0)

/** Stop the system with "tarn_assert failed" when the condition is false. */
#define tarn_assert(condition)                                                                                         \
    do {                                                                                                               \
        if(__builtin_expect(!(condition), 0)) {                                                                        \
            __tarn_crash(TARN_CRASH_MESSAGE_ASSERT);                                                                   \
        }                                                                                                              \
    } while(0)

#ifdef __cplusplus
}
#endif
