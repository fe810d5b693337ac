/**
 * @file tarn_hal_interrupt.h
 * Interrupt dispatch and exception names.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The exception's name for the crash report, or NULL when it has none. */
const char* tarn_hal_interrupt_get_name(uint8_t exception_number);

#ifdef __cplusplus
}
#endif
