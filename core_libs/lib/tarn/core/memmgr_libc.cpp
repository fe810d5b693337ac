/*
 * The C library's allocation entry points on the chip: everything goes to the
 * system heap, including the re-entrant forms newlib uses internally. (The
 * simulator routes the host process's allocator instead.)
 */
#include "check.h"
#include "memmgr_heap.h"

#include <reent.h>
#include <stdlib.h>

extern "C" {

void* malloc(size_t size) {
    return pvPortMalloc(size);
}

void free(void* pointer) {
    vPortFree(pointer);
}

void* calloc(size_t count, size_t size) {
    return memmgr_heap_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    return memmgr_heap_realloc(pointer, size);
}

void* _malloc_r(struct _reent*, size_t size) {
    return pvPortMalloc(size);
}

void _free_r(struct _reent*, void* pointer) {
    vPortFree(pointer);
}

void* _calloc_r(struct _reent*, size_t count, size_t size) {
    return memmgr_heap_calloc(count, size);
}

void* _realloc_r(struct _reent*, void* pointer, size_t size) {
    return memmgr_heap_realloc(pointer, size);
}

char* strdup(const char* s) {
    return memmgr_heap_strdup(s);
}

} // extern "C"
