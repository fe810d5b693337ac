/**
 * @file tarn_hal_random.h
 * The true random-number generator.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Start the generator (and its clock), create its lock, seed the C library's rand(). */
void tarn_hal_random_init(void);

/** One random word. Thread context; threads take turns on the generator. */
uint32_t tarn_hal_random_get(void);

#ifdef __cplusplus
}
#endif
