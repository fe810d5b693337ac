/**
 * @file json_nesting.h
 * A cheap look at JSON text before it is parsed: cJSON parses recursively, one
 * stack frame set per level of nesting, and its own limit (1000 levels) is far more
 * than a thread's stack holds.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * True when no object or array in the first `size` bytes of `text` (or up to its
 * NUL) is nested deeper than `max_depth` levels; brackets inside strings do not count.
 */
bool json_nesting_within(const char* text, size_t size, uint32_t max_depth);

#ifdef __cplusplus
}
#endif
