/*
 * Private to the kernel: the lists every kernel object is built from, the
 * task control block, and the blocking primitives the object modules share.
 *
 * Locking: every change to kernel state happens inside a critical section
 * (task code) or with the interrupt mask raised (interrupt code), so
 * interrupt handlers may wake tasks at any time. Suspending the scheduler
 * only holds back context switches.
 */
#pragma once

#include <FreeRTOS.h>
#include <task.h>

namespace rtos {

struct List;

/* An item of a List; `value` orders sorted lists (ascending, FIFO among equals). */
struct ListItem {
    TickType_t value;
    ListItem* next;
    ListItem* prev;
    void* owner;
    List* container;
};

struct List {
    ListItem* head;
    ListItem* tail;
    UBaseType_t count;
};

void list_init(List& list);
void list_item_init(ListItem& item, void* owner);
void list_push_back(List& list, ListItem& item);
void list_insert_sorted(List& list, ListItem& item);
void list_remove(ListItem& item);
inline bool list_empty(const List& list) {
    return list.count == 0;
}

} // namespace rtos

/* The task control block. Its layout is mirrored by StaticTask_t. */
struct tskTaskControlBlock {
    StackType_t* pxTopOfStack;     /* first: the port keeps the task's context here */
    rtos::ListItem xStateListItem; /* ready, delayed, suspended or terminated */
    rtos::ListItem xEventListItem; /* waiting on an object; value orders by priority */
    UBaseType_t uxPriority;
    StackType_t* pxStack; /* lowest address of the stack */
    char pcTaskName[configMAX_TASK_NAME_LEN];
    UBaseType_t uxBasePriority; /* priority without mutex inheritance */
    UBaseType_t uxMutexesHeld;
    void* pvThreadLocalStoragePointers[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t ulNotifiedValue[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucNotifyState[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t ucFlags;
    uint32_t ulStackDepth; /* words */
    uint32_t ulEventBits;  /* event-group wait: request on entry, result on wake-up */
    uint32_t ulMagic;      /* marks a live task, to catch stale handles */
    uint32_t ulReserved[2];
};
typedef tskTaskControlBlock TCB_t;

extern "C" {
extern TCB_t* volatile pxCurrentTCB;
}

namespace rtos {

inline constexpr uint32_t kTaskMagic = 0x7a5c7a5cU;
inline constexpr uint8_t kFlagWokenByEvent = 0x01; /* event group: bits satisfied the wait */

/* Sorting key of an event list: highest priority first. */
inline TickType_t event_key(UBaseType_t priority) {
    return (TickType_t)(configMAX_PRIORITIES - priority);
}

bool in_interrupt();

/* Removes the calling task from the ready list and blocks it until woken or
 * until `ticks` pass (portMAX_DELAY: no limit). With `event_list` it is also
 * queued there in priority order (FIFO for `fifo`). The switch itself
 * happens when the caller leaves its critical section. Call inside a
 * critical section, in task context, with the scheduler not suspended. */
void block_current(List* event_list, TickType_t ticks, bool fifo = false);

/* Makes a blocked task ready (taking it off its event and timing lists).
 * Returns true when it outranks the running task (a switch is due). */
bool wake_task(TCB_t* task);

/* Wakes the first task of an event list; false if none or it does not outrank the running task. */
bool wake_first(List& event_list);

/* Task-level yield when `needed`, deferred until the critical section ends. */
void yield_if(bool needed);

/* Priority inheritance for mutexes. */
void priority_inherit(TCB_t* holder);
bool priority_disinherit(TCB_t* holder);
void priority_disinherit_after_timeout(TCB_t* holder, UBaseType_t highest_waiting_priority);

/* Each module returns its globals to the power-on state (for restarts of the simulator). */
void tasks_reset();
void timers_reset();

} // namespace rtos

/* Returns every kernel global to its power-on state; the host simulator calls
 * this between boots. */
extern "C" void vKernelResetState(void);
