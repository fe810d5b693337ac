/**
 * @file kernel_i.h
 * Kernel glue used inside the core runtime only.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Running an interrupt handler (masking alone does not count). */
bool tarn_kernel_is_irq(void);

#ifdef __cplusplus
}
#endif
