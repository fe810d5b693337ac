/**
 * @file tarn_hal_debug.h
 * The debug unit: keep the debug port alive in low-power modes, or not.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

void tarn_hal_debug_enable(void);
void tarn_hal_debug_disable(void);
/** A debugger is attached (it gets a breakpoint when the system halts). */
bool tarn_hal_debug_is_debugger_attached(void);

#ifdef __cplusplus
}
#endif
