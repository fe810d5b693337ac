/**
 * @file check_i.h
 * The crash routine's internals.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Print the report for `message` (a code or a text) and halt. */
TARN_NORETURN void tarn_crash_report(uintptr_t message);

/** Halt for good, interrupts disabled. */
TARN_NORETURN void tarn_crash_halt(void);

/** A crash report is being printed (all output takes the direct path). */
bool tarn_crash_is_in_progress(void);

#ifdef __cplusplus
}
#endif
