/*
 * The host process's allocator, routed for the simulated device.
 *
 * While simulated system code runs (a task, an interrupt handler or the image's
 * main, outside any sim::HostAllocScope) malloc and friends allocate from the
 * device's system heap, so its free and minimum figures mean what they mean on
 * the chip, and exhaustion halts the simulated system with "out of memory".
 * Everything else (the harness, models, tools, the C++ runtime of the test
 * framework) uses the C library's allocator. free and realloc decide by the
 * pointer: inside the heap region it is a system block.
 *
 * Over-aligned requests (memalign and friends beyond 8 bytes) always go to the
 * host allocator: the system heap aligns to 8, like the chip's.
 *
 * This object must be in every executable that runs the simulator: the sim
 * backend forces it in through the anchor symbol below.
 */
#include <sim_kernel.h>
#include <tarn/core/check.h>
#include <tarn/core/memmgr_heap.h>

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* pointer);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
#if defined(CORVID_SANITIZE)
void* __interceptor_malloc(size_t size);
void __interceptor_free(void* pointer);
void* __interceptor_calloc(size_t count, size_t size);
void* __interceptor_realloc(void* pointer, size_t size);
void* __interceptor_memalign(size_t alignment, size_t size);
size_t __interceptor_malloc_usable_size(void* pointer);
#endif

/* Referenced by the sim backend's link options so this object is always linked. */
int corvid_host_malloc_linked = 1;

/* The calling host thread runs the simulator (the harness calls it at every boot). */
void corvid_sim_host_malloc_set_simulator_thread(void);
}

namespace {

constexpr size_t kSystemAlignment = 8;

// The host process's own allocator.
#if defined(CORVID_SANITIZE)
void* host_malloc(size_t size) {
    return __interceptor_malloc(size);
}
void host_free(void* pointer) {
    __interceptor_free(pointer);
}
void* host_calloc(size_t count, size_t size) {
    return __interceptor_calloc(count, size);
}
void* host_realloc(void* pointer, size_t size) {
    return __interceptor_realloc(pointer, size);
}
void* host_memalign(size_t alignment, size_t size) {
    return __interceptor_memalign(alignment, size);
}
#else
void* host_malloc(size_t size) {
    return __libc_malloc(size);
}
void host_free(void* pointer) {
    __libc_free(pointer);
}
void* host_calloc(size_t count, size_t size) {
    return __libc_calloc(count, size);
}
void* host_realloc(void* pointer, size_t size) {
    return __libc_realloc(pointer, size);
}
void* host_memalign(size_t alignment, size_t size) {
    return __libc_memalign(alignment, size);
}
#endif

// The host thread that runs the simulator. Other host threads (a tool's worker, a
// host library's own threads) never allocate from the device heap, whatever the
// simulated system is doing meanwhile.
pthread_t simulator_thread;
volatile bool simulator_thread_known = false;

// Until the program's constructors run, the loader and the sanitizer runtime may
// already allocate while nothing of the simulator exists: all of it is host
// memory. (Under the sanitizers this file is built without instrumentation, as
// those calls come before the runtime's shadow memory is there.)
bool routing_ready = false;
__attribute__((constructor(101))) void start_routing() {
    routing_ready = true;
}

bool system_context() {
    if(!routing_ready) return false;
    if(simulator_thread_known && !pthread_equal(pthread_self(), simulator_thread)) return false;
    return sim::system_code_running();
}

bool is_system_block(const void* pointer) {
    return pointer != nullptr && routing_ready && memmgr_heap_owns(pointer);
}

void free_system_block(void* pointer) {
    if(system_context()) {
        vPortFree(pointer);
    } else {
        // The harness frees a block the system handed out (the system is paused here).
        memmgr_heap_free_unlocked(pointer);
    }
}

void* host_aligned(size_t alignment, size_t size) {
    return host_memalign(alignment, size);
}

} // namespace

extern "C" {

void corvid_sim_host_malloc_set_simulator_thread(void) {
    simulator_thread = pthread_self();
    simulator_thread_known = true;
}

void* malloc(size_t size) {
    if(system_context()) return pvPortMalloc(size);
    return host_malloc(size);
}

void free(void* pointer) {
    if(pointer == nullptr) return;
    if(is_system_block(pointer)) {
        free_system_block(pointer);
        return;
    }
    // A pointer into a heap that is gone (an earlier boot) was released with it.
    if(routing_ready && memmgr_heap_region_contains(pointer)) return;
    host_free(pointer);
}

void* calloc(size_t count, size_t size) {
    if(system_context()) return memmgr_heap_calloc(count, size);
    return host_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    // The device's realloc(NULL, 0) returns null; malloc(0) would halt.
    if(pointer == nullptr && system_context()) return memmgr_heap_realloc(nullptr, size);
    if(pointer == nullptr) return malloc(size);
    if(is_system_block(pointer)) {
        if(system_context()) return memmgr_heap_realloc(pointer, size);
        // Host code growing a system block: it moves to the host heap.
        if(size == 0) {
            free_system_block(pointer);
            return nullptr;
        }
        void* fresh = host_malloc(size);
        if(fresh == nullptr) return nullptr;
        size_t old_size = memmgr_heap_get_payload_size(pointer);
        memcpy(fresh, pointer, old_size < size ? old_size : size);
        free_system_block(pointer);
        return fresh;
    }
    return host_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    if(system_context() && alignment <= kSystemAlignment) return pvPortMalloc(size);
    return host_aligned(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    if(alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* pointer = memalign(alignment, size);
    if(pointer == nullptr) return ENOMEM;
    *result = pointer;
    return 0;
}

void* valloc(size_t size) {
    return host_aligned((size_t)sysconf(_SC_PAGESIZE), size);
}

void* pvalloc(size_t size) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return host_aligned(page, (size + page - 1) & ~(page - 1));
}

size_t malloc_usable_size(void* pointer) {
    if(pointer == nullptr) return 0;
    if(is_system_block(pointer)) return memmgr_heap_get_payload_size(pointer);
#if defined(CORVID_SANITIZE)
    return __interceptor_malloc_usable_size(pointer);
#else
    using UsableSize = size_t (*)(void*);
    static UsableSize host_usable_size = nullptr;
    if(host_usable_size == nullptr) {
        sim::HostAllocScope host;
        host_usable_size = reinterpret_cast<UsableSize>(dlsym(RTLD_NEXT, "malloc_usable_size"));
    }
    return host_usable_size != nullptr ? host_usable_size(pointer) : 0;
#endif
}

char* strdup(const char* text) {
    if(system_context()) return memmgr_heap_strdup(text);
    size_t length = strlen(text) + 1;
    char* copy = static_cast<char*>(host_malloc(length));
    if(copy != nullptr) memcpy(copy, text, length);
    return copy;
}

/* System code that aborts (the C++ runtime, impossible sizes) crashes like on the chip. */
void abort(void) {
    if(system_context()) tarn_crash("AbortHandler");
    fflush(stderr);
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    _exit(134);
}

/* A failed C assertion in system code reports the expression, like on the chip. */
void __assert_fail(const char* expression, const char* file, unsigned int line, const char* function) {
    if(system_context()) tarn_crash(expression);
    fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, expression);
    abort();
}

} // extern "C"

#if defined(CORVID_SANITIZE)
#include <new>

/* The sanitizer's operator new would allocate past the routing above: system code's
 * objects belong in the device heap. */
namespace {
void* new_block(size_t size) {
    void* pointer = malloc(size == 0 ? 1 : size);
    if(pointer == nullptr) throw std::bad_alloc();
    return pointer;
}
} // namespace

void* operator new(size_t size) {
    return new_block(size);
}
void* operator new[](size_t size) {
    return new_block(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return malloc(size == 0 ? 1 : size);
}
void operator delete(void* pointer) noexcept {
    free(pointer);
}
void operator delete[](void* pointer) noexcept {
    free(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    free(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    free(pointer);
}
#endif
