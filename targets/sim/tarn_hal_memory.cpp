#include <tarn_hal/tarn_hal_memory.h>

#include <corvid_sim/board.h>

extern "C" const TarnHalMemoryRegion* tarn_hal_memory_get_region(TarnHalMemoryRegionId id) {
    static TarnHalMemoryRegion heap_region;
    if(id != TarnHalMemoryRegionIdHeap) return nullptr;
    heap_region.start = corvid_sim::board().heap_region();
    heap_region.size_bytes = corvid_sim::kHeapRegionBytes;
    return &heap_region;
}

extern "C" void* tarn_hal_memory_alloc(size_t size) {
    // Like the chip, the board has no separate permanent pool.
    (void)size;
    return nullptr;
}

extern "C" TarnHalHeapTrackMode tarn_hal_memory_get_heap_track_mode(void) {
    return corvid_sim::board().heap_track_mode();
}
