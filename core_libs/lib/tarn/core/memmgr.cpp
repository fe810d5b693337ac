#include "memmgr.h"

#include "check.h"
#include "memmgr_heap.h"

#include <tarn_hal/tarn_hal_memory.h>

#include <stdlib.h>
#include <string.h>

extern "C" void* memmgr_alloc_from_pool(size_t size) {
    void* pointer = tarn_hal_memory_alloc(size);
    // Without a pool of its own the board's permanent memory is ordinary heap.
    if(pointer == nullptr) pointer = malloc(size);
    return pointer;
}

extern "C" size_t memmgr_get_total_heap(void) {
    // Usable before the first allocation too (the crash report prints it).
    const TarnHalMemoryRegion* region = tarn_hal_memory_get_region(TarnHalMemoryRegionIdHeap);
    return region != nullptr ? region->size_bytes : 0;
}

extern "C" size_t memmgr_get_free_heap(void) {
    return xPortGetFreeHeapSize();
}

extern "C" size_t memmgr_get_minimum_free_heap(void) {
    return xPortGetMinimumEverFreeHeapSize();
}

extern "C" void* memmgr_heap_calloc(size_t count, size_t size) {
    uint64_t total = (uint64_t)count * (uint64_t)size;
    // A product beyond 32 bits can never fit: treat it like exhausted memory.
    if(total > UINT32_MAX) tarn_crash("out of memory");
    return pvPortMalloc((size_t)total);
}

extern "C" void* memmgr_heap_realloc(void* pointer, size_t size) {
    if(size == 0) {
        vPortFree(pointer);
        return nullptr;
    }
    void* fresh = pvPortMalloc(size);
    if(pointer != nullptr) {
        size_t old_size = memmgr_heap_get_payload_size(pointer);
        memcpy(fresh, pointer, old_size < size ? old_size : size);
        vPortFree(pointer);
    }
    return fresh;
}

extern "C" char* memmgr_heap_strdup(const char* text) {
    tarn_check(text != nullptr);
    size_t length = strlen(text) + 1;
    char* copy = static_cast<char*>(pvPortMalloc(length));
    memcpy(copy, text, length);
    return copy;
}
