#include <tarn_hal/tarn_hal_memory.h>

/* From the linker script: the heap runs from the end of the zero-initialised
 * data to 1 KiB below the top of SRAM (that KiB is main's stack). */
extern "C" uint8_t __heap_start__[];
extern "C" uint8_t __heap_end__[];

extern "C" const TarnHalMemoryRegion* tarn_hal_memory_get_region(TarnHalMemoryRegionId id) {
    static TarnHalMemoryRegion heap_region;
    if(id != TarnHalMemoryRegionIdHeap) return nullptr;
    heap_region.start = __heap_start__;
    heap_region.size_bytes = (size_t)(__heap_end__ - __heap_start__);
    return &heap_region;
}

extern "C" void* tarn_hal_memory_alloc(size_t size) {
    // This board has no separate permanent pool.
    (void)size;
    return nullptr;
}

extern "C" TarnHalHeapTrackMode tarn_hal_memory_get_heap_track_mode(void) {
    return TarnHalHeapTrackModeNone;
}
