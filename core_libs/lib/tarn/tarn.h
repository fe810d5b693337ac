/**
 * @file tarn.h
 * The core runtime: include this one header to use any of it.
 */
#pragma once

#include <tarn/core/api_lock.h>
#include <tarn/core/base.h>
#include <tarn/core/check.h>
#include <tarn/core/critical.h>
#include <tarn/core/event_flag.h>
#include <tarn/core/event_loop.h>
#include <tarn/core/event_loop_link.h>
#include <tarn/core/event_loop_timer.h>
#include <tarn/core/format.h>
#include <tarn/core/kernel.h>
#include <tarn/core/log.h>
#include <tarn/core/memmgr.h>
#include <tarn/core/memmgr_heap.h>
#include <tarn/core/message_queue.h>
#include <tarn/core/mutex.h>
#include <tarn/core/pubsub.h>
#include <tarn/core/record.h>
#include <tarn/core/semaphore.h>
#include <tarn/core/stream_buffer.h>
#include <tarn/core/string.h>
#include <tarn/core/thread.h>
#include <tarn/core/timer.h>

#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Start of the core runtime: threads, log, records. Before the scheduler, thread context. */
void tarn_init(void);

/** Start the kernel scheduler; returns only if the kernel fails to start. */
void tarn_run(void);

/** The system's background work: the thread reaper. Never returns. */
TARN_NORETURN void tarn_background(void);

#ifdef __cplusplus
}
#endif
