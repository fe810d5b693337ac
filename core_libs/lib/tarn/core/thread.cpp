#include "thread.h"

#include "check.h"
#include "kernel.h"
#include "kernel_i.h"
#include "log.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "message_queue.h"
#include "string.h"

#include <FreeRTOS.h>
#include <task.h>

#include <tarn_hal/tarn_hal_memory.h>

#include <stdlib.h>
#include <string.h>

#define TAG "TarnThread"

/* Thread-local slot of every task created here: its TarnThread. */
#define THREAD_TLS_INDEX 1
/* Notification value that carries the thread flags. */
#define THREAD_NOTIFY_INDEX 1
/* Entries of the reaper queue. */
#define THREAD_REAPER_QUEUE_SIZE 8
/* Time given to a finished thread's last frees before its balance is taken. */
#define THREAD_HEAP_TRACE_SETTLE_MS 33

typedef struct {
    TarnThreadStdoutWriteCallback write_callback;
    TarnString* buffer;
    void* context;
} TarnThreadStdout;

typedef struct {
    TarnThreadStdinReadCallback read_callback;
    TarnString* unread_buffer;
    void* context;
} TarnThreadStdin;

struct TarnThread {
    // The kernel's task record comes first: the task handle is the thread's address.
    StaticTask_t container;
    StackType_t* stack_buffer;

    volatile uint8_t state; // TarnThreadState, one byte read without a lock
    // Set by the reaper while it still runs the Stopped callback: the owner may
    // see Stopped already, but must not free the thread until this clears.
    volatile bool reaping;
    int32_t ret;

    TarnThreadCallback callback;
    void* context;

    TarnThreadStateCallback state_callback;
    void* state_context;

    TarnThreadSignalCallback signal_callback;
    void* signal_context;

    char* name;
    char* appid;

    TarnThreadPriority priority;

    size_t stack_size;
    size_t heap_size;

    TarnThreadStdout output;
    TarnThreadStdin input;

    bool is_service;
    bool heap_trace_enabled;
};

namespace {

TarnMessageQueue* thread_reaper_queue = nullptr;

void set_state(TarnThread* thread, TarnThreadState state) {
    thread->state = (uint8_t)state;
    if(thread->state_callback != nullptr) {
        thread->state_callback(thread, state, thread->state_context);
    }
}

void check_stopped(const TarnThread* thread) {
    tarn_check(thread != nullptr);
    tarn_check(thread->state == TarnThreadStateStopped);
}

char* duplicate(const char* text) {
    return text != nullptr ? strdup(text) : nullptr;
}

void flush_output(TarnThread* thread) {
    TarnString* buffer = thread->output.buffer;
    size_t size = tarn_string_size(buffer);
    if(size == 0) return;
    if(thread->output.write_callback != nullptr) {
        thread->output.write_callback(tarn_string_get_cstr(buffer), size, thread->output.context);
    } else {
        tarn_log_tx(reinterpret_cast<const uint8_t*>(tarn_string_get_cstr(buffer)), size);
    }
    tarn_string_reset(buffer);
}

void common_init(TarnThread* thread) {
    thread->output.buffer = tarn_string_alloc();
    thread->input.unread_buffer = tarn_string_alloc();

    TarnThread* parent = nullptr;
    if(!tarn_kernel_is_running()) {
        thread->appid = strdup("driver");
    } else {
        parent = tarn_thread_get_current();
        const char* inherited = (parent != nullptr && parent->appid != nullptr) ? parent->appid : "unknown";
        thread->appid = strdup(inherited);
    }

    thread->priority = TarnThreadPriorityNormal;

    switch(tarn_hal_memory_get_heap_track_mode()) {
    case TarnHalHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    case TarnHalHeapTrackModeTree:
        thread->heap_trace_enabled = tarn_kernel_is_running() && parent != nullptr && parent->heap_trace_enabled;
        break;
    default:
        thread->heap_trace_enabled = false;
        break;
    }
}

void thread_body(void* context) {
    tarn_check(context != nullptr);
    TarnThread* thread = static_cast<TarnThread*>(context);
    tarn_check(pvTaskGetThreadLocalStoragePointer(nullptr, THREAD_TLS_INDEX) == nullptr);
    vTaskSetThreadLocalStoragePointer(nullptr, THREAD_TLS_INDEX, thread);

    tarn_check(thread->state == TarnThreadStateStarting);
    set_state(thread, TarnThreadStateRunning);

    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace((TarnThreadId)thread);

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) tarn_crash("Service threads MUST NOT return");

    if(thread->heap_trace_enabled) {
        tarn_delay_ms(THREAD_HEAP_TRACE_SETTLE_MS);
        thread->heap_size = memmgr_heap_get_thread_memory((TarnThreadId)thread);
        tarn_log_print_format(thread->heap_size ? TarnLogLevelError : TarnLogLevelInfo, TAG,
            "%s allocation balance: %zu", thread->name ? thread->name : "Thread", thread->heap_size);
        memmgr_heap_disable_thread_trace((TarnThreadId)thread);
    }

    tarn_check(thread->state == TarnThreadStateRunning);
    flush_output(thread);
    set_state(thread, TarnThreadStateStopping);

    // A task cannot free its own memory: the reaper deletes it.
    tarn_check(tarn_message_queue_put(thread_reaper_queue, &thread, TarnWaitForever) == TarnStatusOk);
    vTaskSuspend(nullptr);
    tarn_crash("You are doing it wrong");
}

} // namespace

extern "C" void tarn_thread_init(void) {
    thread_reaper_queue = tarn_message_queue_alloc(THREAD_REAPER_QUEUE_SIZE, sizeof(TarnThread*));
}

extern "C" TarnThread* tarn_thread_alloc(void) {
    TarnThread* thread = static_cast<TarnThread*>(malloc(sizeof(TarnThread)));
    common_init(thread);
    return thread;
}

extern "C" TarnThread* tarn_thread_alloc_ex(
    const char* name, uint32_t stack_size, TarnThreadCallback callback, void* context) {
    TarnThread* thread = tarn_thread_alloc();
    tarn_thread_set_name(thread, name);
    tarn_thread_set_stack_size(thread, stack_size);
    tarn_thread_set_callback(thread, callback);
    tarn_thread_set_context(thread, context);
    return thread;
}

extern "C" TarnThread* tarn_thread_alloc_service(
    const char* name, uint32_t stack_size, TarnThreadCallback callback, void* context) {
    TarnThread* thread = static_cast<TarnThread*>(memmgr_alloc_from_pool(sizeof(TarnThread)));
    common_init(thread);
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    tarn_thread_set_name(thread, name);
    tarn_thread_set_callback(thread, callback);
    tarn_thread_set_context(thread, context);
    return thread;
}

extern "C" void tarn_thread_free(TarnThread* thread) {
    tarn_check(thread != nullptr);
    tarn_check(!thread->is_service);
    check_stopped(thread);
    // Still inside the reaper's Stopped callback: join first.
    tarn_check(!thread->reaping);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    tarn_string_free(thread->output.buffer);
    tarn_string_free(thread->input.unread_buffer);
    free(thread);
}

extern "C" void tarn_thread_set_name(TarnThread* thread, const char* name) {
    check_stopped(thread);
    free(thread->name);
    thread->name = duplicate(name);
}

extern "C" void tarn_thread_set_appid(TarnThread* thread, const char* appid) {
    check_stopped(thread);
    free(thread->appid);
    thread->appid = duplicate(appid);
}

extern "C" void tarn_thread_set_stack_size(TarnThread* thread, size_t stack_size) {
    check_stopped(thread);
    tarn_check(stack_size != 0);
    tarn_check(stack_size <= TARN_THREAD_STACK_SIZE_MAX);
    tarn_check(stack_size % sizeof(StackType_t) == 0);
    tarn_check(!thread->is_service);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

extern "C" void tarn_thread_set_callback(TarnThread* thread, TarnThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

extern "C" void tarn_thread_set_context(TarnThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

extern "C" void tarn_thread_set_state_callback(TarnThread* thread, TarnThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

extern "C" void tarn_thread_set_state_context(TarnThread* thread, void* context) {
    check_stopped(thread);
    thread->state_context = context;
}

extern "C" void tarn_thread_set_priority(TarnThread* thread, TarnThreadPriority priority) {
    check_stopped(thread);
    tarn_check((uint32_t)priority <= TarnThreadPriorityIsr);
    thread->priority = priority;
}

extern "C" void tarn_thread_set_current_priority(TarnThreadPriority priority) {
    tarn_check((uint32_t)priority <= TarnThreadPriorityIsr);
    tarn_check(!tarn_kernel_is_irq());
    vTaskPrioritySet(nullptr, priority);
}

extern "C" TarnThreadState tarn_thread_get_state(TarnThread* thread) {
    tarn_check(thread != nullptr);
    return (TarnThreadState)thread->state;
}

extern "C" void tarn_thread_set_signal_callback(TarnThread* thread, TarnThreadSignalCallback callback, void* context) {
    tarn_check(!tarn_kernel_is_irq());
    tarn_check(thread != nullptr);
    tarn_check(thread->state == TarnThreadStateStopped ||
               (thread->state == TarnThreadStateRunning && thread == tarn_thread_get_current()));
    thread->signal_callback = callback;
    thread->signal_context = context;
}

extern "C" TarnThreadSignalCallback tarn_thread_get_signal_callback(const TarnThread* thread) {
    tarn_check(thread != nullptr);
    return thread->signal_callback;
}

extern "C" bool tarn_thread_signal(const TarnThread* thread, uint32_t signal, void* arg) {
    tarn_check(thread != nullptr);
    if(thread->signal_callback == nullptr) return false;
    return thread->signal_callback(signal, arg, thread->signal_context);
}

extern "C" void tarn_thread_start(TarnThread* thread) {
    tarn_check(!tarn_kernel_is_irq());
    tarn_check(thread != nullptr);
    tarn_check(thread->callback != nullptr);
    tarn_check(thread->state == TarnThreadStateStopped);
    tarn_check(thread->stack_size != 0);

    set_state(thread, TarnThreadStateStarting);

    TaskHandle_t handle = xTaskCreateStatic(thread_body, thread->name != nullptr ? thread->name : "",
        (uint32_t)(thread->stack_size / sizeof(StackType_t)), thread, (UBaseType_t)thread->priority,
        thread->stack_buffer, &thread->container);
    tarn_check(handle == (TaskHandle_t)thread);
}

extern "C" bool tarn_thread_join(TarnThread* thread) {
    tarn_check(!tarn_kernel_is_irq());
    tarn_check(thread != nullptr);
    tarn_check(!thread->is_service);
    tarn_check(tarn_thread_get_current() != thread);
    while(thread->state != TarnThreadStateStopped || thread->reaping) tarn_delay_tick(2);
    return true;
}

extern "C" int32_t tarn_thread_get_return_code(TarnThread* thread) {
    check_stopped(thread);
    return thread->ret;
}

extern "C" size_t tarn_thread_get_heap_size(TarnThread* thread) {
    check_stopped(thread);
    return thread->heap_size;
}

extern "C" bool tarn_thread_is_heap_trace_enabled(TarnThread* thread) {
    tarn_check(thread != nullptr);
    return thread->heap_trace_enabled;
}

extern "C" const char* tarn_thread_get_name(TarnThreadId id) {
    if(id == nullptr) return nullptr;
    return pcTaskGetName((TaskHandle_t)id);
}

extern "C" TarnThreadId tarn_thread_get_current_id(void) {
    return (TarnThreadId)xTaskGetCurrentTaskHandle();
}

extern "C" TarnThread* tarn_thread_get_current(void) {
    if(!tarn_kernel_is_running()) return nullptr;
    return static_cast<TarnThread*>(pvTaskGetThreadLocalStoragePointer(nullptr, THREAD_TLS_INDEX));
}

extern "C" const char* tarn_thread_get_appid(TarnThreadId id) {
    if(tarn_kernel_is_irq() || id == nullptr) return "system";
    TarnThread* thread =
        static_cast<TarnThread*>(pvTaskGetThreadLocalStoragePointer((TaskHandle_t)id, THREAD_TLS_INDEX));
    if(thread == nullptr || thread->appid == nullptr) return "system";
    return thread->appid;
}

extern "C" void tarn_thread_yield(void) {
    tarn_check(!tarn_kernel_is_irq());
    taskYIELD();
}

extern "C" uint32_t tarn_thread_flags_set(TarnThreadId thread_id, uint32_t flags) {
    if(thread_id == nullptr || (flags & TarnFlagError) != 0) return (uint32_t)TarnFlagErrorParameter;
    TaskHandle_t task = (TaskHandle_t)thread_id;
    uint32_t result = 0;
    if(tarn_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        (void)xTaskNotifyIndexedFromISR(task, THREAD_NOTIFY_INDEX, flags, eSetBits, &woken);
        (void)xTaskNotifyAndQueryIndexedFromISR(task, THREAD_NOTIFY_INDEX, 0, eNoAction, &result, nullptr);
        portYIELD_FROM_ISR(woken);
    } else {
        (void)xTaskNotifyIndexed(task, THREAD_NOTIFY_INDEX, flags, eSetBits);
        (void)xTaskNotifyAndQueryIndexed(task, THREAD_NOTIFY_INDEX, 0, eNoAction, &result);
    }
    return result;
}

extern "C" uint32_t tarn_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(tarn_kernel_is_irq()) return (uint32_t)TarnFlagErrorISR;
    if((flags & TarnFlagError) != 0) return (uint32_t)TarnFlagErrorParameter;

    uint32_t clear = (options & TarnFlagNoClear) ? 0 : flags;
    uint32_t collected = 0;
    uint32_t remaining = timeout;
    uint32_t started = tarn_get_tick();

    for(;;) {
        uint32_t received = 0;
        if(xTaskNotifyWaitIndexed(THREAD_NOTIFY_INDEX, 0, clear, &received, remaining) != pdPASS) {
            return timeout == 0 ? (uint32_t)TarnFlagErrorResource : (uint32_t)TarnFlagErrorTimeout;
        }
        collected = (collected & flags) | received;
        bool complete = (options & TarnFlagWaitAll) ? (collected & flags) == flags : (collected & flags) != 0;
        if(complete) return collected;
        if(timeout == 0) return (uint32_t)TarnFlagErrorResource;
        if(timeout != TarnWaitForever) {
            // Never wait past the caller's limit, however many partial wake-ups came.
            uint32_t elapsed = tarn_get_tick() - started;
            if(elapsed >= timeout) return (uint32_t)TarnFlagErrorTimeout;
            remaining = timeout - elapsed;
        }
    }
}

extern "C" void tarn_thread_scrub(void) {
    for(;;) {
        TarnThread* thread = nullptr;
        tarn_check(tarn_message_queue_get(thread_reaper_queue, &thread, TarnWaitForever) == TarnStatusOk);
        tarn_check(thread != nullptr);
        TaskHandle_t task = (TaskHandle_t)thread;
        // The task is suspended for good; its slot must still name this thread.
        tarn_check(pvTaskGetThreadLocalStoragePointer(task, THREAD_TLS_INDEX) == thread);
        vTaskSetThreadLocalStoragePointer(task, THREAD_TLS_INDEX, nullptr);
        vTaskDelete(task);
        thread->reaping = true;
        set_state(thread, TarnThreadStateStopped);
        thread->reaping = false;
    }
}

extern "C" void tarn_thread_catch(void) {
    tarn_crash("You are doing it wrong");
}
