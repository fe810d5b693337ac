/*
 * Execution contexts of the host simulator: each simulated task (and the
 * image's main) runs on its own host stack, mapped directly from the host
 * (never from either heap) with a guard page below it.
 */
#pragma once

#include <stddef.h>

#include <FreeRTOS.h>

namespace sim::detail {

struct Context;
using ContextEntry = void (*)(Context*);

struct Context {
    void* sp; /* saved stack pointer while switched out */
    Context* prev;
    Context* next;
    void* map_base;
    size_t map_size;
    TaskFunction_t task_function; /* null for main */
    void* task_parameter;
    unsigned host_scope_depth; /* live HostAllocScopes in this context */
    ContextEntry entry;        /* what the first switch to it calls */
    /* The stack as AddressSanitizer must be told at every switch (its fiber
     * annotations); unused without it. */
    const void* stack_bottom;
    size_t stack_size;
    void* fake_stack;
#if !defined(__x86_64__)
    void* ucontext; /* the portable fallback's saved state */
#endif
};

/* Maps a stack of `stack_bytes` and prepares it so that the first switch to
 * it calls entry(context). */
Context* context_create(size_t stack_bytes, ContextEntry entry);
void context_destroy(Context* context);

/* Saves the running state into `from` and continues `to`. */
void context_switch(Context* from, Context* to);

/* The harness's own context (the host thread's stack). */
Context* host_context();

} // namespace sim::detail
