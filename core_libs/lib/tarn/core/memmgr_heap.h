/**
 * @file memmgr_heap.h
 * The heap allocator (first fit over an address-ordered free list, 8-byte block
 * headers) and per-thread allocation tracking.
 */
#pragma once

#include "base.h"
#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Bytes of the header in front of every block. */
#define MEMMGR_HEAP_BLOCK_HEADER_SIZE 8U

void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

/** calloc: a product beyond 32 bits is treated like exhausted memory. */
void* memmgr_heap_calloc(size_t count, size_t size);
/** realloc: size 0 frees and returns NULL; otherwise a new block with the old bytes copied. */
void* memmgr_heap_realloc(void* pointer, size_t size);
/** strdup: the text must not be NULL. */
char* memmgr_heap_strdup(const char* text);

/** Payload bytes of an allocated block (block size minus the header). */
size_t memmgr_heap_get_payload_size(const void* pointer);

/** Whether `pointer` lies inside the heap region. */
bool memmgr_heap_owns(const void* pointer);

/** Whether `pointer` lies in the region the board gives, set up or not. */
bool memmgr_heap_region_contains(const void* pointer);

/** Free for a caller that already excludes every task (a paused simulator); no scheduler lock. */
void memmgr_heap_free_unlocked(void* pointer);

/** Forget every block and statistic; the next allocation starts a fresh heap. Called at boot. */
void memmgr_heap_reset(void);

/** Start recording the thread's allocations. */
void memmgr_heap_enable_thread_trace(TarnThreadId thread_id);
/** Stop recording and forget the thread's record. */
void memmgr_heap_disable_thread_trace(TarnThreadId thread_id);
/** Sum of the recorded blocks still allocated (headers included); SIZE_MAX when not tracked. */
size_t memmgr_heap_get_thread_memory(TarnThreadId thread_id);

#ifdef __cplusplus
}
#endif
