/**
 * @file tarn_hal_memory.h
 * Memory regions the board gives to the system: the heap region and an optional
 * permanent pool; and the heap tracking mode of this build.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnHalMemoryRegionIdHeap = 0,
    TarnHalMemoryRegionIdCount,
} TarnHalMemoryRegionId;

typedef struct {
    void* start;
    size_t size_bytes;
} TarnHalMemoryRegion;

/** How threads track their allocations (a thread's balance is logged at exit). */
typedef enum {
    TarnHalHeapTrackModeNone = 0, /**< no thread is tracked */
    TarnHalHeapTrackModeMain = 1, /**< reserved; treated as None */
    TarnHalHeapTrackModeTree = 2, /**< a thread inherits its creator's setting */
    TarnHalHeapTrackModeAll = 3,  /**< every thread is tracked */
} TarnHalHeapTrackMode;

/** The region with the given id; a null start when the board has none. */
const TarnHalMemoryRegion* tarn_hal_memory_get_region(TarnHalMemoryRegionId id);

/** Memory from the permanent pool, or NULL when the board has no pool (or it is full). */
void* tarn_hal_memory_alloc(size_t size);

TarnHalHeapTrackMode tarn_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
