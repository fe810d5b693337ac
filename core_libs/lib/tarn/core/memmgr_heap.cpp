#include "memmgr_heap.h"

#include "check.h"
#include "kernel_i.h"

#include <FreeRTOS.h>
#include <task.h>

#include <tarn_hal/tarn_hal_memory.h>

#include <string.h>

#include <new>

/*
 * First fit over an address-ordered free list with immediate coalescing. Every
 * block starts with an 8-byte header: the link to the next free block and the
 * block size, whose top bit marks an allocated block. On the chip the link is
 * the address itself; where pointers are wider than 32 bits (the simulator) it
 * is stored as a 32-bit offset, so block sizes and free figures are the same on
 * both. The scheduler is suspended while the lists change: that is the heap's
 * only lock, and why allocation is forbidden in interrupts.
 */

namespace {

constexpr size_t kAlignment = 8;
constexpr size_t kAlignmentMask = kAlignment - 1;
constexpr uint32_t kHeaderSize = MEMMGR_HEAP_BLOCK_HEADER_SIZE;
constexpr uint32_t kMinimumBlockSize = kHeaderSize * 2;
constexpr uint32_t kAllocatedBit = 0x80000000U;

struct BlockLink {
    uint32_t next; // encoded link (0 = none)
    uint32_t size;
};
static_assert(sizeof(BlockLink) == kHeaderSize);

struct Heap {
    bool initialised;
    uint8_t* region_start; // aligned start
    size_t region_size;    // aligned size
    BlockLink start;       // list head: next is the lowest free block, size 0
    BlockLink* end;        // end marker in the last aligned 8 bytes
    size_t free_bytes;
    size_t minimum_free_bytes;
    uint32_t allocated_bit;
    size_t total_size; // the region as the board gave it
};

Heap heap;

// Links are encoded relative to the byte before the region so that 0 stays "none".
uint32_t encode(const BlockLink* block) {
    if(block == nullptr) return 0;
    if constexpr(sizeof(void*) == sizeof(uint32_t)) {
        return (uint32_t)(uintptr_t)block;
    } else {
        return (uint32_t)((const uint8_t*)block - heap.region_start) + kHeaderSize;
    }
}

BlockLink* decode(uint32_t link) {
    if(link == 0) return nullptr;
    if constexpr(sizeof(void*) == sizeof(uint32_t)) {
        return (BlockLink*)(uintptr_t)link;
    } else {
        return (BlockLink*)(heap.region_start + (link - kHeaderSize));
    }
}

/* ---------- per-thread tracking ---------- */

/** Payload address to block size; its storage comes straight from this heap. */
class AllocMap {
public:
    ~AllocMap() {
        if(slots_ != nullptr) vPortFree(slots_);
    }

    void insert(uintptr_t key, size_t value) {
        if((count_ + 1) * 4 > capacity_ * 3) grow();
        Slot* slot = find_slot(key);
        if(slot->key == 0) count_++;
        slot->key = key;
        slot->value = value;
    }

    void erase(uintptr_t key) {
        if(capacity_ == 0) return;
        Slot* slot = find_slot(key);
        if(slot->key != key) return;
        // Backward-shift deletion keeps probe chains intact without tombstones.
        size_t hole = (size_t)(slot - slots_);
        size_t i = hole;
        for(;;) {
            i = (i + 1) & (capacity_ - 1);
            if(slots_[i].key == 0) break;
            size_t home = hash(slots_[i].key) & (capacity_ - 1);
            bool movable = (i > hole) ? (home <= hole || home > i) : (home <= hole && home > i);
            if(movable) {
                slots_[hole] = slots_[i];
                hole = i;
            }
        }
        slots_[hole].key = 0;
        slots_[hole].value = 0;
        count_--;
    }

    template <typename F>
    void for_each(F f) const {
        for(size_t i = 0; i < capacity_; i++) {
            if(slots_[i].key != 0) f(slots_[i].key, slots_[i].value);
        }
    }

private:
    struct Slot {
        uintptr_t key;
        size_t value;
    };

    static size_t hash(uintptr_t key) { return (size_t)((key >> 3) * 2654435761U); }

    Slot* find_slot(uintptr_t key) {
        size_t i = hash(key) & (capacity_ - 1);
        while(slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & (capacity_ - 1);
        return &slots_[i];
    }

    void grow() {
        size_t old_capacity = capacity_;
        Slot* old = slots_;
        capacity_ = capacity_ == 0 ? 16 : capacity_ * 2;
        slots_ = static_cast<Slot*>(pvPortMalloc(capacity_ * sizeof(Slot))); // zero-filled
        count_ = 0;
        for(size_t i = 0; i < old_capacity; i++) {
            if(old[i].key != 0) insert(old[i].key, old[i].value);
        }
        if(old != nullptr) vPortFree(old);
    }

    Slot* slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
};

struct ThreadEntry {
    TarnThreadId thread_id;
    AllocMap* allocations;
    ThreadEntry* next;
};

/** Tracked threads: few at a time, so a list is enough. Empty costs nothing. */
struct ThreadDict {
    ThreadEntry* head;
};

ThreadDict memmgr_heap_thread_dict = {};
uint32_t memmgr_heap_thread_trace_depth = 0; // guarded by the suspended scheduler

ThreadEntry* thread_dict_find(TarnThreadId thread_id) {
    for(ThreadEntry* entry = memmgr_heap_thread_dict.head; entry != nullptr; entry = entry->next) {
        if(entry->thread_id == thread_id) return entry;
    }
    return nullptr;
}

void tracking_on_alloc(void* payload, size_t block_size) {
    if(!heap.initialised || memmgr_heap_thread_trace_depth != 0) return;
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return;
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if(task == nullptr) return;
    memmgr_heap_thread_trace_depth++;
    ThreadEntry* entry = thread_dict_find(task);
    if(entry != nullptr) entry->allocations->insert((uintptr_t)payload, block_size);
    memmgr_heap_thread_trace_depth--;
}

void tracking_on_free(void* payload) {
    if(!heap.initialised || memmgr_heap_thread_trace_depth != 0) return;
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return;
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if(task == nullptr) return;
    memmgr_heap_thread_trace_depth++;
    ThreadEntry* entry = thread_dict_find(task);
    if(entry != nullptr) entry->allocations->erase((uintptr_t)payload);
    memmgr_heap_thread_trace_depth--;
}

/* ---------- the allocator ---------- */

void heap_init() {
    const TarnHalMemoryRegion* region = tarn_hal_memory_get_region(TarnHalMemoryRegionIdHeap);
    tarn_check(region != nullptr && region->start != nullptr);

    uintptr_t address = (uintptr_t)region->start;
    size_t size = region->size_bytes;
    if(address & kAlignmentMask) {
        uintptr_t aligned = (address + kAlignmentMask) & ~(uintptr_t)kAlignmentMask;
        size -= aligned - address;
        address = aligned;
    }
    heap.region_start = (uint8_t*)address;
    heap.region_size = size;
    heap.total_size = region->size_bytes;

    uintptr_t end = (address + size - kHeaderSize) & ~(uintptr_t)kAlignmentMask;
    heap.end = (BlockLink*)end;
    heap.end->size = 0;
    heap.end->next = 0;

    BlockLink* first = (BlockLink*)address;
    first->size = (uint32_t)(end - address);
    first->next = encode(heap.end);
    heap.start.next = encode(first);
    heap.start.size = 0;

    heap.free_bytes = first->size;
    heap.minimum_free_bytes = first->size;
    heap.allocated_bit = kAllocatedBit;
    heap.initialised = true;

    memmgr_heap_thread_trace_depth = 0;
    memmgr_heap_thread_dict.head = nullptr;
}

/** Insert a free block at its address position, merging with touching neighbours. */
void insert_free_block(BlockLink* block) {
    BlockLink* iterator = &heap.start;
    while(decode(iterator->next) < block) iterator = decode(iterator->next);

    // An absorbed block's header becomes payload of the merged block: zero it, so
    // that free memory reads zero everywhere but in the live free headers. realloc
    // copies a whole old payload, padding included, into the grown block.
    if(iterator != &heap.start && (uint8_t*)iterator + iterator->size == (uint8_t*)block) {
        iterator->size += block->size;
        memset(block, 0, kHeaderSize);
        block = iterator;
    }

    BlockLink* following = decode(iterator->next);
    if((uint8_t*)block + block->size == (uint8_t*)following && following != heap.end) {
        block->size += following->size;
        block->next = following->next;
        memset(following, 0, kHeaderSize);
    } else {
        block->next = encode(following);
    }

    if(iterator != block) iterator->next = encode(block);
}

// Block sizes are 32-bit on every platform, as on the chip.
constexpr bool fits_in_32_bits(size_t size) {
    if constexpr(sizeof(size_t) > sizeof(uint32_t)) {
        return size <= UINT32_MAX;
    } else {
        (void)size;
        return true;
    }
}

bool heap_owns(const void* pointer) {
    return heap.initialised && (const uint8_t*)pointer >= heap.region_start &&
           (const uint8_t*)pointer < heap.region_start + heap.region_size;
}

} // namespace

extern "C" void* pvPortMalloc(size_t xWantedSize) {
    if(tarn_kernel_is_irq()) tarn_crash("memmgt in ISR");

    if(!heap.initialised) {
        vTaskSuspendAll();
        heap_init();
        (void)xTaskResumeAll();
    }

    void* result = nullptr;
    vTaskSuspendAll();
    // Sizes with the top bit set, 0, or whose adjusted size wraps or cannot fit all fail.
    if(xWantedSize != 0 && ((uint64_t)xWantedSize & heap.allocated_bit) == 0 && fits_in_32_bits(xWantedSize)) {
        uint64_t adjusted = ((uint64_t)xWantedSize + kHeaderSize + kAlignmentMask) & ~(uint64_t)kAlignmentMask;
        if(adjusted != 0 && adjusted <= heap.free_bytes) {
            BlockLink* previous = &heap.start;
            BlockLink* block = decode(previous->next);
            while(block->size < adjusted && block->next != 0) {
                previous = block;
                block = decode(block->next);
            }
            if(block != heap.end) {
                result = (uint8_t*)block + kHeaderSize;
                previous->next = block->next;

                if(block->size - adjusted > kMinimumBlockSize) {
                    BlockLink* remainder = (BlockLink*)((uint8_t*)block + adjusted);
                    if(((uintptr_t)remainder & kAlignmentMask) != 0) tarn_crash("FreeRTOS Assert");
                    remainder->size = block->size - (uint32_t)adjusted;
                    block->size = (uint32_t)adjusted;
                    insert_free_block(remainder);
                }

                heap.free_bytes -= block->size;
                if(heap.free_bytes < heap.minimum_free_bytes) {
                    heap.minimum_free_bytes = heap.free_bytes;
                }
                uint32_t block_size = block->size;
                block->size |= heap.allocated_bit;
                block->next = 0;
                tracking_on_alloc(result, block_size);
            }
        }
    }
    (void)xTaskResumeAll();

    if(((uintptr_t)result & kAlignmentMask) != 0) tarn_crash("FreeRTOS Assert");
    if(result == nullptr) tarn_crash(xWantedSize == 0 ? "malloc(0)" : "out of memory");
    memset(result, 0, xWantedSize);
    return result;
}

namespace {

void free_block(void* pv, bool lock) {
    tarn_assert(heap_owns(pv));
    BlockLink* block = (BlockLink*)((uint8_t*)pv - kHeaderSize);
    // A block that is not marked allocated is a double free or a foreign pointer.
    if((block->size & heap.allocated_bit) == 0 || block->next != 0) tarn_crash("FreeRTOS Assert");

    block->size &= ~heap.allocated_bit;
    if(lock) vTaskSuspendAll();
    tarn_assert(block->size >= kHeaderSize && block->size < heap.region_size);
    heap.free_bytes += block->size;
    if(lock) tracking_on_free(pv); // the harness is nobody's thread
    memset(pv, 0, block->size - kHeaderSize);
    insert_free_block(block);
    if(lock) (void)xTaskResumeAll();
}

} // namespace

extern "C" void vPortFree(void* pv) {
    if(tarn_kernel_is_irq()) tarn_crash("memmgt in ISR");
    if(pv == nullptr) return;
    free_block(pv, true);
}

extern "C" void memmgr_heap_free_unlocked(void* pointer) {
    if(pointer == nullptr) return;
    free_block(pointer, false);
}

extern "C" bool memmgr_heap_region_contains(const void* pointer) {
    const TarnHalMemoryRegion* region = tarn_hal_memory_get_region(TarnHalMemoryRegionIdHeap);
    if(region == nullptr || region->start == nullptr) return false;
    const uint8_t* start = static_cast<const uint8_t*>(region->start);
    return (const uint8_t*)pointer >= start && (const uint8_t*)pointer < start + region->size_bytes;
}

extern "C" size_t xPortGetTotalHeapSize(void) {
    tarn_assert(heap.initialised);
    return heap.total_size;
}

extern "C" size_t xPortGetFreeHeapSize(void) {
    return heap.free_bytes;
}

extern "C" size_t xPortGetMinimumEverFreeHeapSize(void) {
    return heap.minimum_free_bytes;
}

extern "C" size_t memmgr_heap_get_payload_size(const void* pointer) {
    tarn_assert(heap_owns(pointer));
    const BlockLink* block = (const BlockLink*)((const uint8_t*)pointer - kHeaderSize);
    tarn_assert((block->size & heap.allocated_bit) != 0);
    return (block->size & ~heap.allocated_bit) - kHeaderSize;
}

extern "C" bool memmgr_heap_owns(const void* pointer) {
    return heap_owns(pointer);
}

extern "C" void memmgr_heap_reset(void) {
    heap = Heap{};
    memmgr_heap_thread_dict.head = nullptr;
    memmgr_heap_thread_trace_depth = 0;
}

extern "C" void memmgr_heap_enable_thread_trace(TarnThreadId thread_id) {
    if(!heap.initialised) vPortFree(pvPortMalloc(1));
    vTaskSuspendAll();
    memmgr_heap_thread_trace_depth++;
    tarn_check(thread_dict_find(thread_id) == nullptr);
    ThreadEntry* entry = static_cast<ThreadEntry*>(pvPortMalloc(sizeof(ThreadEntry)));
    entry->thread_id = thread_id;
    entry->allocations = new(pvPortMalloc(sizeof(AllocMap))) AllocMap();
    entry->next = memmgr_heap_thread_dict.head;
    memmgr_heap_thread_dict.head = entry;
    memmgr_heap_thread_trace_depth--;
    (void)xTaskResumeAll();
}

extern "C" void memmgr_heap_disable_thread_trace(TarnThreadId thread_id) {
    vTaskSuspendAll();
    memmgr_heap_thread_trace_depth++;
    ThreadEntry** link = &memmgr_heap_thread_dict.head;
    while(*link != nullptr && (*link)->thread_id != thread_id) link = &(*link)->next;
    tarn_check(*link != nullptr);
    ThreadEntry* entry = *link;
    *link = entry->next;
    entry->allocations->~AllocMap();
    vPortFree(entry->allocations);
    vPortFree(entry);
    memmgr_heap_thread_trace_depth--;
    (void)xTaskResumeAll();
}

extern "C" size_t memmgr_heap_get_thread_memory(TarnThreadId thread_id) {
    size_t total = SIZE_MAX;
    vTaskSuspendAll();
    memmgr_heap_thread_trace_depth++;
    ThreadEntry* entry = thread_dict_find(thread_id);
    if(entry != nullptr) {
        total = 0;
        entry->allocations->for_each([&total](uintptr_t key, size_t size) {
            // Blocks freed by another thread stay recorded; skip them unless still allocated.
            const BlockLink* block = (const BlockLink*)(key - kHeaderSize);
            if((block->size & heap.allocated_bit) != 0 && block->next == 0) total += size;
        });
    }
    memmgr_heap_thread_trace_depth--;
    (void)xTaskResumeAll();
    return total;
}
