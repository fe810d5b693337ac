/*
 * Stack switching for the host simulator. On x86-64 a hand-written switch
 * saves only the callee-saved registers and the floating-point control words
 * (a few nanoseconds); elsewhere ucontext does the job.
 */
#include "context.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <new>
#include <unistd.h>

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define CORVID_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVID_SIM_ASAN 1
#endif
#endif
#if defined(CORVID_SIM_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim::detail {

namespace {

Context g_host_context{};

/* AddressSanitizer keeps its own idea of the current stack: every switch says
 * where it goes (start) and, once there, that it has arrived (finish). */
#if defined(CORVID_SIM_ASAN)
Context* g_switching_from = nullptr;

void before_switch(Context* from, Context* to) {
    g_switching_from = from;
    __sanitizer_start_switch_fiber(&from->fake_stack, to->stack_bottom, to->stack_size);
}

void after_switch(Context* self) {
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self->fake_stack, &bottom, &size);
    /* The host thread's stack is only known once we have left it. */
    if(g_switching_from == &g_host_context) {
        g_host_context.stack_bottom = bottom;
        g_host_context.stack_size = size;
    }
}

/* A stack mapped where an earlier one was must not inherit its poisoned frames. */
void forget_stack(const void* bottom, size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(bottom, size);
}
#else
void before_switch(Context*, Context*) {}
void after_switch(Context*) {}
void forget_stack(const void*, size_t) {}
#endif

/* Every context starts here on its first switch. */
void first_entry(Context* context) {
    after_switch(context);
    context->entry(context);
}

size_t page_size() {
    static const size_t size = (size_t)sysconf(_SC_PAGESIZE);
    return size;
}

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "simulator: %s\n", what);
    abort();
}

} // namespace

Context* host_context() {
    return &g_host_context;
}

} // namespace sim::detail

#if defined(__x86_64__)

extern "C" void corvid_sim_switch(void** save_sp, void* new_sp);
extern "C" void corvid_sim_start();

/* corvid_sim_switch(save_sp, new_sp): push the callee-saved registers and the
 * SSE/x87 control words, store the stack pointer, load the other one, pop. */
asm(R"(
    .text
    .p2align 4
    .globl corvid_sim_switch
    .type corvid_sim_switch,@function
corvid_sim_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size corvid_sim_switch, .-corvid_sim_switch

    .p2align 4
    .globl corvid_sim_start
    .type corvid_sim_start,@function
corvid_sim_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size corvid_sim_start, .-corvid_sim_start
)");

namespace sim::detail {

Context* context_create(size_t stack_bytes, ContextEntry entry) {
    const size_t page = page_size();
    const size_t stack = (stack_bytes + page - 1) / page * page;
    const size_t size = page + stack + page; /* guard, stack, the context record */
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if(base == MAP_FAILED) {
        fail("cannot map a task stack");
    }
    if(mprotect(base, page, PROT_NONE) != 0) {
        fail("cannot protect a stack guard page");
    }
    uint8_t* record = static_cast<uint8_t*>(base) + page + stack;
    Context* context = new(record) Context{};
    context->map_base = base;
    context->map_size = size;
    context->entry = entry;
    context->stack_bottom = static_cast<uint8_t*>(base) + page;
    context->stack_size = stack;
    forget_stack(context->stack_bottom, stack);

    /* The frame corvid_sim_switch pops on the first switch: control words,
     * r15, r14, r13 = entry, r12 = context, rbx, rbp, return address =
     * corvid_sim_start. The stack top is 16-byte aligned, so the entry sees
     * the alignment of a normal call. */
    uint64_t* sp = reinterpret_cast<uint64_t*>(record) - 10;
    const uint32_t mxcsr = 0x1f80;
    const uint16_t fpucw = 0x037f;
    memset(sp, 0, 10 * sizeof(uint64_t));
    memcpy(&sp[0], &mxcsr, sizeof(mxcsr));
    memcpy(reinterpret_cast<uint8_t*>(&sp[0]) + 4, &fpucw, sizeof(fpucw));
    sp[3] = reinterpret_cast<uint64_t>(&first_entry);
    sp[4] = reinterpret_cast<uint64_t>(context);
    sp[7] = reinterpret_cast<uint64_t>(&corvid_sim_start);
    context->sp = sp;
    return context;
}

void context_destroy(Context* context) {
    forget_stack(context->stack_bottom, context->stack_size);
    if(munmap(context->map_base, context->map_size) != 0) {
        fail("cannot unmap a task stack");
    }
}

void context_switch(Context* from, Context* to) {
    before_switch(from, to);
    corvid_sim_switch(&from->sp, to->sp);
    after_switch(from);
}

} // namespace sim::detail

#else /* portable fallback */

namespace sim::detail {

namespace {
ucontext_t g_host_ucontext;

void trampoline(unsigned high, unsigned low, unsigned entry_high, unsigned entry_low) {
    Context* context = reinterpret_cast<Context*>(((uintptr_t)high << 32) | low);
    ContextEntry entry = reinterpret_cast<ContextEntry>(((uintptr_t)entry_high << 32) | entry_low);
    entry(context);
    abort();
}
} // namespace

Context* context_create(size_t stack_bytes, ContextEntry entry) {
    const size_t page = page_size();
    const size_t stack = (stack_bytes + page - 1) / page * page;
    const size_t record_bytes = (sizeof(Context) + sizeof(ucontext_t) + page - 1) / page * page;
    const size_t size = page + stack + record_bytes;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if(base == MAP_FAILED) {
        fail("cannot map a task stack");
    }
    if(mprotect(base, page, PROT_NONE) != 0) {
        fail("cannot protect a stack guard page");
    }
    uint8_t* record = static_cast<uint8_t*>(base) + page + stack;
    Context* context = new(record) Context{};
    context->map_base = base;
    context->map_size = size;
    context->entry = entry;
    context->stack_bottom = static_cast<uint8_t*>(base) + page;
    context->stack_size = stack;
    forget_stack(context->stack_bottom, stack);
    ucontext_t* uc = new(record + sizeof(Context)) ucontext_t{};
    context->ucontext = uc;
    getcontext(uc);
    uc->uc_stack.ss_sp = static_cast<uint8_t*>(base) + page;
    uc->uc_stack.ss_size = stack;
    uc->uc_link = nullptr;
    const uintptr_t c = reinterpret_cast<uintptr_t>(context);
    const uintptr_t e = reinterpret_cast<uintptr_t>(&first_entry);
    makecontext(uc, reinterpret_cast<void (*)()>(trampoline), 4, (unsigned)(c >> 32), (unsigned)c, (unsigned)(e >> 32),
        (unsigned)e);
    return context;
}

void context_destroy(Context* context) {
    forget_stack(context->stack_bottom, context->stack_size);
    if(munmap(context->map_base, context->map_size) != 0) {
        fail("cannot unmap a task stack");
    }
}

void context_switch(Context* from, Context* to) {
    if(from->ucontext == nullptr) {
        from->ucontext = &g_host_ucontext;
    }
    if(to->ucontext == nullptr) {
        to->ucontext = &g_host_ucontext;
    }
    before_switch(from, to);
    swapcontext(static_cast<ucontext_t*>(from->ucontext), static_cast<ucontext_t*>(to->ucontext));
    after_switch(from);
}

} // namespace sim::detail

#endif
