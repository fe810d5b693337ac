#pragma once

// The per-thread event loop: one dispatcher per service thread. Other threads
// and interrupt handlers never run a loop's callbacks; they make subscribed
// objects ready, post custom event bits, or request a stop, and the loop's own
// thread runs the matching callbacks one at a time.

#include <stdbool.h>
#include <stdint.h>

#include <tarn/core/event_loop_link.h>
#include <tarn/core/event_loop_tick.h>
#include <tarn/core/event_loop_timer.h>
#include <tarn/core/message_queue.h>
#include <tarn/core/semaphore.h>
#include <tarn/core/stream_buffer.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarnEventLoop TarnEventLoop;

// Called with the subscribed object when it is ready in the subscribed direction.
typedef void (*TarnEventLoopEventCallback)(TarnEventLoopObject* object, void* context);
// Called with the custom bits accumulated since the previous call.
typedef void (*TarnEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*TarnEventLoopPendingCallback)(void* context);

// Signals delivered through the thread's signal callback.
enum {
    TarnSignalExit = 0,
    TarnSignalAboutToExit = 1,
    TarnSignalCustom = 100,
};

// Allocates a stopped loop owned by the calling thread.
TarnEventLoop* tarn_event_loop_alloc(void);

// Owner only. The loop must be stopped, without active timers and without
// subscriptions.
void tarn_event_loop_free(TarnEventLoop* instance);

// Owner only. Dispatches until a stop is requested.
void tarn_event_loop_run(TarnEventLoop* instance);

// Any thread or interrupt: ends `run` at its next wake-up.
void tarn_event_loop_stop(TarnEventLoop* instance);

// Owner only. One subscription per object; `event` is In or Out, optionally
// with TarnEventLoopEventFlagEdge and/or TarnEventLoopEventFlagOnce.
void tarn_event_loop_subscribe_message_queue(TarnEventLoop* instance, TarnMessageQueue* message_queue,
    TarnEventLoopEvent event, TarnEventLoopEventCallback callback, void* context);

void tarn_event_loop_subscribe_semaphore(TarnEventLoop* instance, TarnSemaphore* semaphore, TarnEventLoopEvent event,
    TarnEventLoopEventCallback callback, void* context);

void tarn_event_loop_subscribe_stream_buffer(TarnEventLoop* instance, TarnStreamBuffer* stream_buffer,
    TarnEventLoopEvent event, TarnEventLoopEventCallback callback, void* context);

// Owner only. Subscribes any object kind that provides a contract.
void tarn_event_loop_object_subscribe(TarnEventLoop* instance, TarnEventLoopObject* object,
    const TarnEventLoopContract* contract, TarnEventLoopEvent event, TarnEventLoopEventCallback callback,
    void* context);

// Owner only. Allowed from inside the object's own callback.
void tarn_event_loop_unsubscribe(TarnEventLoop* instance, TarnEventLoopObject* object);

// Owner only. Bits posted before the callback was set are delivered after it.
void tarn_event_loop_set_custom_event_callback(
    TarnEventLoop* instance, TarnEventLoopCustomCallback callback, void* context);

// Any thread or interrupt: ORs `events` into the loop's custom bits.
void tarn_event_loop_set_custom_event(TarnEventLoop* instance, uint32_t events);

// Owner only. Queues `callback(context)` to run in the loop once the callback
// that is running now has returned; queued callbacks run in order.
void tarn_event_loop_pend_callback(TarnEventLoop* instance, TarnEventLoopPendingCallback callback, void* context);

// The signal handler that `run` installs on its thread: TarnSignalExit stops
// the loop given as context; other signals are not handled.
bool tarn_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

#ifdef __cplusplus
}
#endif
