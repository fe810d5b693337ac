/**
 * @file memmgr.h
 * The system heap as the rest of the system sees it. Allocation never returns
 * NULL (exhaustion halts the system) and always returns zero-filled memory.
 * System code uses malloc/free/calloc/realloc/strdup; this adds the permanent pool.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(__GLIBC__)
/* strdup is POSIX; a strict C++ mode of the chip's C library hides it. The heap provides it. */
char* strdup(const char* s);
#endif

/** Memory that is never freed (service threads and their stacks, kernel tasks). */
void* memmgr_alloc_from_pool(size_t size);

/** Size of the heap region in bytes. */
size_t memmgr_get_total_heap(void);
/** Free bytes now. */
size_t memmgr_get_free_heap(void);
/** Smallest free figure since boot. */
size_t memmgr_get_minimum_free_heap(void);

#ifdef __cplusplus
}
#endif
