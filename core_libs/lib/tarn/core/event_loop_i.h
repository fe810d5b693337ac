#pragma once

// Internals shared by the event loop, its timers and its tick.

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <map>

#include <tarn/core/event_loop.h>
#include <tarn/core/event_loop_list.h>
#include <tarn/core/event_loop_timer.h>
#include <tarn/core/event_loop_tick.h>
#include <tarn/core/thread.h>

// The loop's wake-up bits in task-notification value 2 of its thread.
enum : uint32_t {
    TarnEventLoopFlagEvent = 0x01,
    TarnEventLoopFlagStop = 0x02,
    TarnEventLoopFlagTimer = 0x04,
    TarnEventLoopFlagPending = 0x08,
    TarnEventLoopFlagCustom = 0x10,
    TarnEventLoopFlagAll = 0x1F,
};

// Task-notification index that carries the flags above.
constexpr uint32_t TarnEventLoopNotificationIndex = 2;

typedef enum {
    TarnEventLoopStateStopped = 0,
    TarnEventLoopStateRunning = 1,
} TarnEventLoopState;

typedef enum {
    TarnEventLoopProcessStatusComplete = 0,
    TarnEventLoopProcessStatusIncomplete = 1,
    TarnEventLoopProcessStatusFreeLater = 2,
} TarnEventLoopProcessStatus;

// One subscription.
struct TarnEventLoopItem {
    // Null once the item was unsubscribed during its own dispatch; the
    // dispatcher frees it when the callback has returned.
    TarnEventLoop* owner;
    TarnEventLoopEvent event;
    TarnEventLoopObject* object;
    const TarnEventLoopContract* contract;
    TarnEventLoopEventCallback callback;
    void* callback_context;
    TarnEventLoopListLinks WaitingList;
};

typedef TarnEventLoopList<TarnEventLoopItem, offsetof(TarnEventLoopItem, WaitingList)> TarnEventLoopWaitingList;

typedef enum : uint8_t {
    TarnEventLoopTimerRequestNone = 0,
    TarnEventLoopTimerRequestStart = 1,
    TarnEventLoopTimerRequestStop = 2,
    TarnEventLoopTimerRequestFree = 3,
} TarnEventLoopTimerRequest;

struct TarnEventLoopTimer {
    TarnEventLoop* owner;
    TarnEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    TarnEventLoopListLinks TimerList;
    TarnEventLoopListLinks TimerQueue;
    TarnEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

typedef TarnEventLoopList<TarnEventLoopTimer, offsetof(TarnEventLoopTimer, TimerList)> TarnEventLoopTimerList;
typedef TarnEventLoopList<TarnEventLoopTimer, offsetof(TarnEventLoopTimer, TimerQueue)> TarnEventLoopTimerQueue;

struct TarnEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    TarnEventLoopTickCallback callback;
    void* callback_context;
};

struct TarnEventLoopPendingQueueItem {
    TarnEventLoopPendingCallback callback;
    void* context;
};

typedef std::map<TarnEventLoopObject*, TarnEventLoopItem*> TarnEventLoopTree;

struct TarnEventLoopCustom {
    uint32_t events;
    TarnEventLoopCustomCallback callback;
    void* context;
};

struct TarnEventLoop {
    TarnThreadId thread_id;
    volatile TarnEventLoopState state;
    TarnEventLoopItem* volatile current_item;
    TarnEventLoopTree tree;
    TarnEventLoopWaitingList waiting_list;
    TarnEventLoopTimerList timer_list;
    TarnEventLoopTimerQueue timer_queue;
    std::list<TarnEventLoopPendingQueueItem> pending_queue;
    TarnEventLoopTick tick;
    TarnEventLoopCustom custom;
};

// Sets `flag` in the loop's notification value, from a thread or an interrupt.
void tarn_event_loop_notify(TarnEventLoop* instance, uint32_t flag);

// Fails a check unless the caller is the loop's own thread.
void tarn_event_loop_check_owner(const TarnEventLoop* instance);

// Timers (event_loop_timer.cpp).
uint32_t tarn_event_loop_get_timer_wait_time(const TarnEventLoop* instance);
void tarn_event_loop_process_timer_queue(TarnEventLoop* instance);
bool tarn_event_loop_process_expired_timers(TarnEventLoop* instance);

// Tick (event_loop_tick.cpp).
void tarn_event_loop_init_tick(TarnEventLoop* instance);
uint32_t tarn_event_loop_get_tick_wait_time(const TarnEventLoop* instance);
void tarn_event_loop_process_tick(TarnEventLoop* instance);
