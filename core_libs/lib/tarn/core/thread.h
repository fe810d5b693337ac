/**
 * @file thread.h
 * TarnThread: a kernel task with settings, a state machine, an application id and
 * a return code. Finished threads are deleted by the reaper (tarn_thread_scrub).
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnThreadStateStopped = 0,
    TarnThreadStateStopping = 1,
    TarnThreadStateStarting = 2,
    TarnThreadStateRunning = 3,
} TarnThreadState;

/** Kernel priorities 0..31; any value up to 31 is accepted. */
typedef enum {
    TarnThreadPriorityIdle = 0,
    TarnThreadPriorityInit = 4,
    TarnThreadPriorityLowest = 14,
    TarnThreadPriorityLow = 15,
    TarnThreadPriorityNormal = 16,
    TarnThreadPriorityHigh = 17,
    TarnThreadPriorityHighest = 18,
    TarnThreadPriorityIsr = 31,
} TarnThreadPriority;

typedef struct TarnThread TarnThread;

/** Kernel task handle; for threads created here it is the TarnThread's address. */
typedef void* TarnThreadId;

typedef int32_t (*TarnThreadCallback)(void* context);
typedef void (*TarnThreadStateCallback)(TarnThread* thread, TarnThreadState state, void* context);
typedef bool (*TarnThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*TarnThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*TarnThreadStdinReadCallback)(char* buffer, size_t size, TarnWait timeout, void* context);

/** Largest accepted stack size in bytes. */
#define TARN_THREAD_STACK_SIZE_MAX 0x3FFFCU

/** Creates the reaper queue. Called once by tarn_init. */
void tarn_thread_init(void);

TarnThread* tarn_thread_alloc(void);
TarnThread* tarn_thread_alloc_ex(const char* name, uint32_t stack_size, TarnThreadCallback callback, void* context);
/** A thread that must never return; object and stack come from the permanent pool. */
TarnThread* tarn_thread_alloc_service(
    const char* name, uint32_t stack_size, TarnThreadCallback callback, void* context);
void tarn_thread_free(TarnThread* thread);

void tarn_thread_set_name(TarnThread* thread, const char* name);
void tarn_thread_set_appid(TarnThread* thread, const char* appid);
void tarn_thread_set_stack_size(TarnThread* thread, size_t stack_size);
void tarn_thread_set_callback(TarnThread* thread, TarnThreadCallback callback);
void tarn_thread_set_context(TarnThread* thread, void* context);
void tarn_thread_set_state_callback(TarnThread* thread, TarnThreadStateCallback callback);
void tarn_thread_set_state_context(TarnThread* thread, void* context);
void tarn_thread_set_priority(TarnThread* thread, TarnThreadPriority priority);
/** Change the calling task's kernel priority at once. */
void tarn_thread_set_current_priority(TarnThreadPriority priority);

TarnThreadState tarn_thread_get_state(TarnThread* thread);

void tarn_thread_set_signal_callback(TarnThread* thread, TarnThreadSignalCallback callback, void* context);
TarnThreadSignalCallback tarn_thread_get_signal_callback(const TarnThread* thread);
/** Deliver a signal to the thread's signal callback; false when it has none or it declined. */
bool tarn_thread_signal(const TarnThread* thread, uint32_t signal, void* arg);

void tarn_thread_start(TarnThread* thread);
/** Wait until the reaper has stopped the thread. */
bool tarn_thread_join(TarnThread* thread);
int32_t tarn_thread_get_return_code(TarnThread* thread);

/** Allocation balance measured at exit when heap tracing was on. */
size_t tarn_thread_get_heap_size(TarnThread* thread);
bool tarn_thread_is_heap_trace_enabled(TarnThread* thread);

const char* tarn_thread_get_name(TarnThreadId id);

TarnThreadId tarn_thread_get_current_id(void);
TarnThread* tarn_thread_get_current(void);
/** The thread's appid; "system" in interrupts, for null and for kernel tasks. */
const char* tarn_thread_get_appid(TarnThreadId id);
void tarn_thread_yield(void);

/** OR flags into the target's thread flags; returns the flags after the set. ISR safe. */
uint32_t tarn_thread_flags_set(TarnThreadId thread_id, uint32_t flags);
/** Wait for any or all of `flags`; returns the collected flags or a TarnFlagError value. */
uint32_t tarn_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

/** The reaper loop; never returns. */
TARN_NORETURN void tarn_thread_scrub(void);

/** Return address of every task function: reaching it is fatal. */
TARN_NORETURN void tarn_thread_catch(void);

#ifdef __cplusplus
}
#endif
