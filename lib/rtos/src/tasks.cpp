/*
 * Tasks and the scheduler: ready lists by priority, delayed and suspended
 * lists, the tick, context selection, notifications and thread-local
 * storage, and the idle task.
 *
 * Scheduling rules (fixed priorities, preemptive, time-sliced):
 * - the running task is the first task of the highest non-empty ready list;
 * - a task that becomes ready goes to the back of its list, so equal
 *   priorities take turns in the order they became ready;
 * - a task that yields, or whose time slice ends at a tick while another task
 *   of its priority is ready, moves to the back of its list; a task that is
 *   preempted by a higher priority keeps its place at the front.
 */
#include <string.h>

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

#include "kernel_private.h"

using rtos::List;
using rtos::ListItem;

extern "C" {
// The running task, or the one vTaskSwitchContext has chosen to run next; null until
// vTaskStartScheduler picks the first task.
TCB_t* volatile pxCurrentTCB = nullptr;
}

namespace {

// Word made of the 0xa5 bytes written over every new stack, used to measure the part never
// touched.
constexpr uint32_t kStackFillWord = 0xa5a5a5a5U;

// Per-index notification states: a waiting call sets Waiting, a notification sets Received, and
// the waiting call puts NotWaiting back when it returns.
constexpr uint8_t kNotifyNotWaiting = 0;
constexpr uint8_t kNotifyWaiting = 1;
constexpr uint8_t kNotifyReceived = 2;

// Set by vTaskSuspend and cleared by wake_task; it is how resume_task and eTaskGetState tell a
// suspension from an endless wait on the same list.
constexpr uint8_t kFlagSuspended = 0x02; /* vTaskSuspend, not a wait without time-out */
// With this flag set, change_priority leaves the task's place on its event list alone, since that
// list is ordered by arrival.
constexpr uint8_t kFlagFifoWait = 0x04;  /* queued on an arrival-ordered event list */

// All scheduler state in one object; its lists hold the tasks' state items, while event items sit
// on lists owned by other kernel objects.
struct Scheduler {
    List ready[configMAX_PRIORITIES];
    // One bit per priority in a 32-bit word, so priorities are limited to 0..31.
    uint32_t ready_priorities; /* bit n set: ready[n] is not empty */
    // Both lists are sorted by absolute wake tick; when the tick count wraps to 0 their roles
    // swap.
    List delayed_lists[2];
    uint8_t delayed_index; /* delayed_lists[delayed_index]: wake-ups before the tick count wraps; the other: after */
    List suspended;        /* suspended, or waiting without time-out */
    List terminated;       /* deleted themselves; the idle task finishes the job */
    volatile TickType_t tick_count;
    // Counts wraps of tick_count; time-out records compare it to detect that a whole wrap went by.
    volatile BaseType_t overflow_count;
    // Nesting depth of vTaskSuspendAll; while it is non-zero, context switches are recorded in
    // yield_pending and not carried out.
    volatile UBaseType_t suspend_depth;
    volatile bool running;
    // Set when a switch was wanted but deferred, or when a woken task outranks the running one;
    // vTaskSwitchContext clears it.
    volatile bool yield_pending;
    UBaseType_t number_of_tasks;
    TCB_t* idle_task;
};

/* All-zero is the power-on state, so the kernel works before any initialisation code runs. */
Scheduler s;

// The list for wake times that the tick count has not yet passed.
List& delayed() {
    return s.delayed_lists[s.delayed_index];
}
List& overflow_delayed() {
    return s.delayed_lists[1 - s.delayed_index];
}

// Decides by address range whether a list is one of the ready lists, which tells ready tasks apart
// from delayed, suspended or terminated ones.
bool is_ready_list(const List* list) {
    return list >= &s.ready[0] && list < &s.ready[configMAX_PRIORITIES];
}

// Appends to the back of its priority's list, so equal priorities take turns, and marks that
// priority as non-empty.
void add_ready(TCB_t* task) {
    list_push_back(s.ready[task->uxPriority], task->xStateListItem);
    s.ready_priorities |= 1U << task->uxPriority;
}

// Takes the task off whichever state list holds it; a null container means it is on none, and then
// nothing happens. When a ready list empties its bit is cleared, the bit index being the list's
// offset in the array.
void remove_state(TCB_t* task) {
    List* container = task->xStateListItem.container;
    if(container == nullptr) {
        return;
    }
    list_remove(task->xStateListItem);
    if(is_ready_list(container) && rtos::list_empty(*container)) {
        s.ready_priorities &= ~(1U << (container - &s.ready[0]));
    }
}

UBaseType_t top_ready_priority() {
    configASSERT(s.ready_priorities != 0); /* the idle task is always ready or running */
    // Index of the highest set bit: e.g. ready_priorities 0b10010 has 27 leading zeros in 32 bits,
    // so the result is 31 - 27 = 4.
    return 31U - (UBaseType_t)__builtin_clz(s.ready_priorities);
}

// A null handle means the calling task; asserts that the task still carries the live magic value.
TCB_t* task_or_current(TaskHandle_t handle) {
    TCB_t* task = handle != nullptr ? handle : pxCurrentTCB;
    configASSERT(task != nullptr);
    configASSERT(task->ulMagic == rtos::kTaskMagic);
    return task;
}

// False before the scheduler runs, so creating or waking a task then never asks for a switch.
bool outranks_current(const TCB_t* task) {
    return s.running && pxCurrentTCB != nullptr && task->uxPriority > pxCurrentTCB->uxPriority;
}

/* Moves a task to a new priority, keeping its place in whatever lists it is on. */
void change_priority(TCB_t* task, UBaseType_t priority) {
    if(task->uxPriority == priority) {
        return;
    }
    // A priority-ordered event list is keyed by event_key(priority), so the item is re-keyed and
    // inserted again; a FIFO wait keeps its place.
    List* event_list = task->xEventListItem.container;
    if(event_list != nullptr && (task->ucFlags & kFlagFifoWait) == 0) {
        list_remove(task->xEventListItem);
        task->xEventListItem.value = rtos::event_key(priority);
        list_insert_sorted(*event_list, task->xEventListItem);
    }
    // A ready task must move to the list of its new priority, at the back; on any other state list
    // only the field changes, and add_ready uses it later.
    if(is_ready_list(task->xStateListItem.container)) {
        remove_state(task);
        task->uxPriority = priority;
        add_ready(task);
    } else {
        task->uxPriority = priority;
    }
}

// The sort key is the absolute wake tick. A wake time below the current count means the sum
// wrapped: e.g. with 32-bit ticks, now 0xFFFFFFF0 plus 32 gives 0x10, so the task goes on the list
// used after the wrap.
void insert_delayed(TCB_t* task, TickType_t wake_time) {
    task->xStateListItem.value = wake_time;
    if(wake_time < s.tick_count) {
        list_insert_sorted(overflow_delayed(), task->xStateListItem);
    } else {
        list_insert_sorted(delayed(), task->xStateListItem);
    }
}

// Runs when the tick count wraps to 0; by then every task on the current list has been woken, as
// the assert checks, and the overflow list becomes the current one.
void switch_delayed_lists() {
    configASSERT(rtos::list_empty(delayed()));
    s.delayed_index = (uint8_t)(1 - s.delayed_index);
    s.overflow_count = s.overflow_count + 1;
}

// Ticks until the earliest wake-up: taken from the head of the current list or, if only wrapped
// wake-ups exist, the ticks left until the count wraps to 0; portMAX_DELAY when nothing is
// delayed.
TickType_t expected_idle_time() {
    if(!rtos::list_empty(delayed())) {
        return delayed().head->value - s.tick_count;
    }
    if(!rtos::list_empty(overflow_delayed())) {
        return (TickType_t)0U - s.tick_count;
    }
    return portMAX_DELAY;
}

// Clearing the magic makes later handle checks assert and makes eTaskGetState report eDeleted.
void clean_up_task(TCB_t* task) {
    task->ulMagic = 0;
    portCLEAN_UP_TCB(task);
}

// The emptiness check is repeated inside the critical section because the list can change in
// between; the port clean-up then runs outside it.
void check_terminated_tasks() {
    while(!rtos::list_empty(s.terminated)) {
        TCB_t* task = nullptr;
        taskENTER_CRITICAL();
        if(!rtos::list_empty(s.terminated)) {
            task = static_cast<TCB_t*>(s.terminated.head->owner);
            list_remove(task->xStateListItem);
            s.number_of_tasks--;
        }
        taskEXIT_CRITICAL();
        if(task != nullptr) {
            clean_up_task(task);
        }
    }
}

void idle_task(void*) {
    for(;;) {
        check_terminated_tasks();
        // The idle task counts itself in its own ready list, so a count above one means another
        // idle-priority task is waiting for a turn.
        if(configIDLE_SHOULD_YIELD && s.ready[tskIDLE_PRIORITY].count > 1) {
            taskYIELD();
            continue;
        }
        taskENTER_CRITICAL();
        // The ticks until the next wake-up go to the port's sleep hook.
        TickType_t expected = expected_idle_time();
        taskEXIT_CRITICAL();
        portSUPPRESS_TICKS_AND_SLEEP(expected);
    }
}

} // namespace

namespace rtos {

bool in_interrupt() {
    return xPortIsInsideInterrupt() != pdFALSE;
}

// Moves the running task off its ready list onto an event list (sorted by priority unless fifo)
// and onto the delayed list, or onto the suspended list for portMAX_DELAY. It must run inside a
// critical section with the scheduler not suspended, and ticks must not be 0; the yield it
// requests lets another task run.
void block_current(List* event_list, TickType_t ticks, bool fifo) {
    TCB_t* me = pxCurrentTCB;
    configASSERT(s.running);
    configASSERT(s.suspend_depth == 0);
    configASSERT(!in_interrupt());
    configASSERT(ticks != 0);
    remove_state(me);
    if(event_list != nullptr) {
        me->xEventListItem.value = event_key(me->uxPriority);
        if(fifo) {
            me->ucFlags |= kFlagFifoWait;
            list_push_back(*event_list, me->xEventListItem);
        } else {
            me->ucFlags &= ~kFlagFifoWait;
            list_insert_sorted(*event_list, me->xEventListItem);
        }
    }
    if(ticks == portMAX_DELAY) {
        // Endless waits share the suspended list without kFlagSuspended, so they count as blocked
        // and vTaskResume does not release them.
        list_push_back(s.suspended, me->xStateListItem);
    } else {
        // tick_count + ticks may wrap; insert_delayed then uses the overflow list.
        insert_delayed(me, s.tick_count + ticks);
    }
    portYIELD_WITHIN_API();
}

// Makes a non-running task ready: drops any event wait (so a time-out also leaves the event list),
// its delayed or suspended entry and its suspended flag. Returns true, and sets yield_pending,
// when it outranks the running task.
bool wake_task(TCB_t* task) {
    if(task->xEventListItem.container != nullptr) {
        list_remove(task->xEventListItem);
    }
    remove_state(task);
    task->ucFlags &= ~kFlagSuspended;
    add_ready(task);
    if(outranks_current(task)) {
        s.yield_pending = true;
        return true;
    }
    return false;
}

// Wakes the task at the head of the list, if there is one, and returns whether it outranks the
// running task.
bool wake_first(List& event_list) {
    if(list_empty(event_list)) {
        return false;
    }
    return wake_task(static_cast<TCB_t*>(event_list.head->owner));
}

void yield_if(bool needed) {
    if(needed) {
        portYIELD_WITHIN_API();
    }
}

// Lends the caller's priority to a lower-priority holder; a holder at equal or higher priority is
// left alone.
void priority_inherit(TCB_t* holder) {
    if(holder != nullptr && holder->uxPriority < pxCurrentTCB->uxPriority) {
        change_priority(holder, pxCurrentTCB->uxPriority);
    }
}

// Called by the holder as it gives a mutex back; the base priority returns only when it holds no
// more mutexes, and true tells the caller a yield is due.
bool priority_disinherit(TCB_t* holder) {
    configASSERT(holder == pxCurrentTCB);
    configASSERT(holder->uxMutexesHeld > 0);
    holder->uxMutexesHeld--;
    if(holder->uxPriority != holder->uxBasePriority && holder->uxMutexesHeld == 0) {
        change_priority(holder, holder->uxBasePriority);
        return true;
    }
    return false;
}

// Reduces the holder's loan when a waiter gives up: the new priority is its base or the highest
// priority still waiting, whichever is higher.
void priority_disinherit_after_timeout(TCB_t* holder, UBaseType_t highest_waiting_priority) {
    if(holder == nullptr) {
        return;
    }
    UBaseType_t target =
        holder->uxBasePriority > highest_waiting_priority ? holder->uxBasePriority : highest_waiting_priority;
    /* Only a holder of this one mutex can be lowered safely: a loan from a
     * waiter on another mutex must stay until that mutex is given back. */
    if(holder->uxPriority != target && holder->uxMutexesHeld == 1) {
        change_priority(holder, target);
    }
}

// Puts every scheduler field back to its power-on state, re-initialising the lists.
void tasks_reset() {
    pxCurrentTCB = nullptr;
    for(List& list : s.ready) {
        list_init(list);
    }
    s.ready_priorities = 0;
    list_init(s.delayed_lists[0]);
    list_init(s.delayed_lists[1]);
    s.delayed_index = 0;
    list_init(s.suspended);
    list_init(s.terminated);
    s.tick_count = 0;
    s.overflow_count = 0;
    s.suspend_depth = 0;
    s.running = false;
    s.yield_pending = false;
    s.number_of_tasks = 0;
    s.idle_task = nullptr;
}

} // namespace rtos

// Resets the task and timer kernel state together.
extern "C" void vKernelResetState(void) {
    rtos::tasks_reset();
    rtos::timers_reset();
}

/* ---- creation and deletion ---- */

TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, const configSTACK_DEPTH_TYPE ulStackDepth,
    void* pvParameters, UBaseType_t uxPriority, StackType_t* puxStackBuffer, StaticTask_t* pxTaskBuffer) {
    static_assert(sizeof(TCB_t) <= sizeof(StaticTask_t), "StaticTask_t must hold a TCB");
    static_assert(alignof(TCB_t) <= alignof(StaticTask_t), "StaticTask_t must be aligned for a TCB");
    configASSERT(pxTaskCode != nullptr);
    configASSERT(puxStackBuffer != nullptr);
    configASSERT(pxTaskBuffer != nullptr);
    configASSERT(uxPriority < configMAX_PRIORITIES);
    configASSERT(ulStackDepth >= 16);

    TCB_t* task = reinterpret_cast<TCB_t*>(pxTaskBuffer);
    memset(task, 0, sizeof(*task));
    task->pxStack = puxStackBuffer;
    task->ulStackDepth = ulStackDepth;
    // Fills the whole stack with 0xa5 bytes so uxTaskGetStackHighWaterMark can count the words
    // never touched.
    memset(puxStackBuffer, 0xa5, (size_t)ulStackDepth * sizeof(StackType_t));
    if(pcName != nullptr) {
        // Copies at most configMAX_TASK_NAME_LEN - 1 characters; the zeroed TCB supplies the
        // terminator.
        strncpy(task->pcTaskName, pcName, configMAX_TASK_NAME_LEN - 1);
    }
    task->uxPriority = uxPriority;
    task->uxBasePriority = uxPriority;
    rtos::list_item_init(task->xStateListItem, task);
    rtos::list_item_init(task->xEventListItem, task);
    task->xEventListItem.value = rtos::event_key(uxPriority);

    // The stack starts at its last word, rounded down to the port's alignment; e.g. with mask 7,
    // an address ending in 0x3FC becomes one ending in 0x3F8.
    StackType_t* top = puxStackBuffer + (ulStackDepth - 1);
    top = reinterpret_cast<StackType_t*>(reinterpret_cast<uintptr_t>(top) & ~(uintptr_t)portBYTE_ALIGNMENT_MASK);
    task->pxTopOfStack = pxPortInitialiseStack(top, pxTaskCode, pvParameters);
    task->ulMagic = rtos::kTaskMagic;

    taskENTER_CRITICAL();
    s.number_of_tasks++;
    add_ready(task);
    // A new task that outranks the running one takes over at once; before the scheduler starts
    // this is always false.
    bool preempt = outranks_current(task);
    rtos::yield_if(preempt);
    taskEXIT_CRITICAL();
    return task;
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
    TCB_t* task = task_or_current(xTaskToDelete);
    configASSERT(task != s.idle_task);
    bool self = false;
    taskENTER_CRITICAL();
    remove_state(task);
    if(task->xEventListItem.container != nullptr) {
        list_remove(task->xEventListItem);
    }
    // A running task that deletes itself is parked on the terminated list and switched away from,
    // and the idle task later uncounts and cleans it; any other task is removed and cleaned up
    // here.
    if(task == pxCurrentTCB && s.running) {
        /* A task cannot release the stack it runs on: the idle task does. */
        configASSERT(s.suspend_depth == 0);
        list_push_back(s.terminated, task->xStateListItem);
        self = true;
        portYIELD_WITHIN_API();
    } else {
        s.number_of_tasks--;
    }
    taskEXIT_CRITICAL();
    if(!self) {
        clean_up_task(task);
    }
}

/* ---- delays ---- */

void vTaskDelay(const TickType_t xTicksToDelay) {
    // A zero delay only yields, since block_current refuses 0 ticks.
    if(xTicksToDelay == 0) {
        taskYIELD();
        return;
    }
    taskENTER_CRITICAL();
    rtos::block_current(nullptr, xTicksToDelay);
    taskEXIT_CRITICAL();
}

// Next wake-up is the previous one plus the increment, with all counters taken modulo the tick
// width; it delays only when that time lies after now. E.g. previous 100, increment 50, now 120:
// wake 150, so the task waits 30 ticks; at now 170 it only yields. The stored wake time advances
// by exactly the increment even without a delay, so a late task catches up.
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, const TickType_t xTimeIncrement) {
    configASSERT(pxPreviousWakeTime != nullptr);
    configASSERT(xTimeIncrement > 0);
    bool should_delay;
    taskENTER_CRITICAL();
    const TickType_t now = s.tick_count;
    const TickType_t wake = *pxPreviousWakeTime + xTimeIncrement;
    if(now < *pxPreviousWakeTime) {
        /* The tick count wrapped since the previous wake-up. */
        should_delay = wake < *pxPreviousWakeTime && wake > now;
    } else {
        // Without a wrap of now, the task delays when wake lies after now, or when wake itself
        // wrapped past the end of the tick range.
        should_delay = wake < *pxPreviousWakeTime || wake > now;
    }
    *pxPreviousWakeTime = wake;
    if(should_delay) {
        rtos::block_current(nullptr, wake - now);
    } else {
        portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();
    return should_delay ? pdTRUE : pdFALSE;
}

/* ---- priority, suspension, state ---- */

UBaseType_t uxTaskPriorityGet(const TaskHandle_t xTask) {
    taskENTER_CRITICAL();
    UBaseType_t priority = task_or_current(xTask)->uxPriority;
    taskEXIT_CRITICAL();
    return priority;
}

UBaseType_t uxTaskPriorityGetFromISR(const TaskHandle_t xTask) {
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    UBaseType_t priority = task_or_current(xTask)->uxPriority;
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return priority;
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    configASSERT(uxNewPriority < configMAX_PRIORITIES);
    taskENTER_CRITICAL();
    TCB_t* task = task_or_current(xTask);
    // Nothing happens when the base priority already equals the request, even while a loan raises
    // the task.
    if(task->uxBasePriority != uxNewPriority) {
        bool yield = false;
        // The yield is decided from the priority before the change: raising another task above the
        // caller, or lowering the caller, can let another task run.
        if(s.running && pxCurrentTCB != nullptr) {
            if(task != pxCurrentTCB) {
                yield = uxNewPriority > pxCurrentTCB->uxPriority;
            } else {
                yield = uxNewPriority < task->uxPriority; /* someone else may outrank it now */
            }
        }
        /* While a mutex loan raises the task, only a higher value changes the
         * effective priority; the base always follows. */
        bool inheriting = task->uxPriority != task->uxBasePriority;
        task->uxBasePriority = uxNewPriority;
        if(!inheriting || uxNewPriority > task->uxPriority) {
            change_priority(task, uxNewPriority);
        }
        rtos::yield_if(yield);
    }
    taskEXIT_CRITICAL();
}

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
    taskENTER_CRITICAL();
    TCB_t* task = task_or_current(xTaskToSuspend);
    remove_state(task);
    if(task->xEventListItem.container != nullptr) {
        list_remove(task->xEventListItem);
    }
    // A suspended task must not be woken by a later notification, and apply_notification wakes
    // only tasks still waiting, so waiting states are reset.
    for(auto& state : task->ucNotifyState) {
        if(state == kNotifyWaiting) {
            state = kNotifyNotWaiting;
        }
    }
    task->ucFlags |= kFlagSuspended;
    list_push_back(s.suspended, task->xStateListItem);
    // A task that suspends itself must switch away; suspending another task needs no switch.
    if(task == pxCurrentTCB && s.running) {
        configASSERT(s.suspend_depth == 0);
        portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();
}

static bool resume_task(TCB_t* task) {
    // Only tasks marked by vTaskSuspend qualify, so endless waits are not released, and the
    // running task is ignored.
    if((task->ucFlags & kFlagSuspended) == 0 || task == pxCurrentTCB) {
        return false;
    }
    return rtos::wake_task(task);
}

void vTaskResume(TaskHandle_t xTaskToResume) {
    configASSERT(xTaskToResume != nullptr);
    taskENTER_CRITICAL();
    bool yield = resume_task(task_or_current(xTaskToResume));
    rtos::yield_if(yield);
    taskEXIT_CRITICAL();
}

// Returns pdTRUE when the resumed task outranks the interrupted one and leaves the switch to the
// caller.
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
    configASSERT(xTaskToResume != nullptr);
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    bool yield = resume_task(task_or_current(xTaskToResume));
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    return yield ? pdTRUE : pdFALSE;
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    configASSERT(xTask != nullptr);
    TCB_t* task = xTask;
    // A task already cleaned up reads as deleted without entering the critical section.
    if(task->ulMagic != rtos::kTaskMagic) {
        return eDeleted;
    }
    eTaskState state;
    taskENTER_CRITICAL();
    const List* container = task->xStateListItem.container;
    // Order matters: the running task still sits on its ready list, and the suspended list also
    // holds endless waits, which only the flag separates.
    if(task == pxCurrentTCB && s.running) {
        state = eRunning;
    } else if(is_ready_list(container)) {
        state = eReady;
    } else if(container == &s.terminated || container == nullptr) {
        state = eDeleted;
    } else if(container == &s.suspended && (task->ucFlags & kFlagSuspended) != 0) {
        state = eSuspended;
    } else {
        state = eBlocked;
    }
    taskEXIT_CRITICAL();
    return state;
}

/* ---- scheduler ---- */

void vTaskStartScheduler(void) {
    // The application supplies the idle task's memory, and the idle task is created before the
    // timer task; if the timer task cannot be created the scheduler does not start.
    configASSERT(!s.running);
    StaticTask_t* idle_tcb = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_stack_depth = 0;
    vApplicationGetIdleTaskMemory(&idle_tcb, &idle_stack, &idle_stack_depth);
    s.idle_task = xTaskCreateStatic(
        idle_task, configIDLE_TASK_NAME, idle_stack_depth, nullptr, tskIDLE_PRIORITY, idle_stack, idle_tcb);
    if(xTimerCreateTimerTask() != pdPASS) {
        return;
    }
    portDISABLE_INTERRUPTS();
    s.tick_count = 0;
    s.running = true;
    // With interrupts disabled, the head of the highest non-empty ready list becomes the first
    // task the port starts.
    pxCurrentTCB = static_cast<TCB_t*>(s.ready[top_ready_priority()].head->owner);
    traceTASK_SWITCHED_IN();
    (void)xPortStartScheduler();
    /* Only reached if the port could not start. */
    s.running = false;
    pxCurrentTCB = nullptr;
}

void vTaskEndScheduler(void) {
    portDISABLE_INTERRUPTS();
    s.running = false;
    vPortEndScheduler();
}

// Only counts up; nothing switches until xTaskResumeAll brings the depth back to 0. The barrier
// orders the increment before the memory accesses that follow.
void vTaskSuspendAll(void) {
    s.suspend_depth = s.suspend_depth + 1;
    portMEMORY_BARRIER();
}

BaseType_t xTaskResumeAll(void) {
    BaseType_t yielded = pdFALSE;
    taskENTER_CRITICAL();
    configASSERT(s.suspend_depth > 0);
    s.suspend_depth = s.suspend_depth - 1;
    // A switch deferred while suspended is carried out only by the outermost resume.
    if(s.suspend_depth == 0 && s.running && s.yield_pending) {
        yielded = pdTRUE;
        portYIELD_WITHIN_API();
    }
    taskEXIT_CRITICAL();
    return yielded;
}

BaseType_t xTaskGetSchedulerState(void) {
    if(!s.running) {
        return taskSCHEDULER_NOT_STARTED;
    }
    return s.suspend_depth == 0 ? taskSCHEDULER_RUNNING : taskSCHEDULER_SUSPENDED;
}

// Advances the tick and wakes every delayed task now due, in wake-time order; on a wrap to 0 the
// overflow list becomes current first. Returns pdTRUE when a switch is needed: a woken task
// outranks the running one, another task shares its priority under time slicing, or a switch is
// pending. While the scheduler is suspended it returns pdFALSE and only records the switch.
BaseType_t xTaskIncrementTick(void) {
    bool switch_required = false;
    const TickType_t tick = s.tick_count + 1;
    s.tick_count = tick;
    if(tick == 0) {
        switch_delayed_lists();
    }
    while(!rtos::list_empty(delayed()) && delayed().head->value <= tick) {
        TCB_t* task = static_cast<TCB_t*>(delayed().head->owner);
        // wake_task takes the head off the delayed list, so the loop moves on.
        switch_required |= rtos::wake_task(task);
    }
    if(configUSE_TIME_SLICING && pxCurrentTCB != nullptr && s.ready[pxCurrentTCB->uxPriority].count > 1) {
        switch_required = true;
    }
    if(s.suspend_depth != 0) {
        if(switch_required) {
            s.yield_pending = true;
        }
        return pdFALSE;
    }
    return (switch_required || s.yield_pending) ? pdTRUE : pdFALSE;
}

// Jumps the tick count after a tickless sleep without waking any task; the assert keeps the jump
// short of the earliest wake-up, so no task becomes due unseen. A wrap swaps the delayed lists as
// a tick would.
void vTaskStepTick(TickType_t xTicksToJump) {
    if(xTicksToJump == 0) {
        return;
    }
    configASSERT(xTicksToJump < expected_idle_time());
    const TickType_t before = s.tick_count;
    s.tick_count = before + xTicksToJump;
    if(s.tick_count < before) {
        switch_delayed_lists();
    }
}

// While the scheduler is suspended the switch is only recorded. Otherwise a current task that
// heads the top list and shares it moves to the back, so a yield or the end of a time slice hands
// over to a peer; a task preempted by a higher priority does not head the top list and keeps its
// place.
void vTaskSwitchContext(void) {
    if(s.suspend_depth != 0) {
        s.yield_pending = true;
        return;
    }
    s.yield_pending = false;
    const UBaseType_t top = top_ready_priority();
    List& list = s.ready[top];
    TCB_t* current = pxCurrentTCB;
    if(current != nullptr && list.head == &current->xStateListItem && list.count > 1) {
        list_remove(current->xStateListItem);
        list_push_back(list, current->xStateListItem);
    }
    pxCurrentTCB = static_cast<TCB_t*>(list.head->owner);
    traceTASK_SWITCHED_IN();
}

/* ---- queries ---- */

TickType_t xTaskGetTickCount(void) {
    return s.tick_count;
}

TickType_t xTaskGetTickCountFromISR(void) {
    return s.tick_count;
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    return s.number_of_tasks;
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    TCB_t* task = xTaskToQuery != nullptr ? xTaskToQuery : pxCurrentTCB;
    return task != nullptr ? task->pcTaskName : nullptr;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return pxCurrentTCB;
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    configASSERT(s.idle_task != nullptr);
    return s.idle_task;
}

// The stack starts at its last word, so the words never used lie at the low end; counts fill words
// from pxStack[0] up to the first changed one.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    const TCB_t* task = task_or_current(xTask);
    UBaseType_t free_words = 0;
    while(free_words < task->ulStackDepth && task->pxStack[free_words] == kStackFillWord) {
        free_words++;
    }
    return free_words;
}

/* ---- time-outs ---- */

void vTaskInternalSetTimeOutState(TimeOut_t* const pxTimeOut) {
    // Both the tick count and the wrap count are recorded; xTaskCheckForTimeOut needs both to tell
    // a short wait from a full wrap.
    pxTimeOut->xOverflowCount = s.overflow_count;
    pxTimeOut->xTimeOnEntering = s.tick_count;
}

void vTaskSetTimeOutState(TimeOut_t* const pxTimeOut) {
    configASSERT(pxTimeOut != nullptr);
    taskENTER_CRITICAL();
    vTaskInternalSetTimeOutState(pxTimeOut);
    taskEXIT_CRITICAL();
}

// portMAX_DELAY never times out. A differing wrap count with now at or past the start means a
// whole wrap went by. Otherwise the elapsed ticks are taken off *pxTicksToWait and the start
// resets to now, so each later call measures only the new interval; e.g. 100 to wait with 30
// elapsed leaves 70.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* const pxTimeOut, TickType_t* const pxTicksToWait) {
    configASSERT(pxTimeOut != nullptr);
    configASSERT(pxTicksToWait != nullptr);
    BaseType_t timed_out;
    taskENTER_CRITICAL();
    const TickType_t now = s.tick_count;
    const TickType_t elapsed = now - pxTimeOut->xTimeOnEntering;
    if(*pxTicksToWait == portMAX_DELAY) {
        timed_out = pdFALSE;
    } else if(pxTimeOut->xOverflowCount != s.overflow_count && now >= pxTimeOut->xTimeOnEntering) {
        /* A whole wrap of the tick count has passed. */
        *pxTicksToWait = 0;
        timed_out = pdTRUE;
    } else if(elapsed < *pxTicksToWait) {
        *pxTicksToWait -= elapsed;
        vTaskInternalSetTimeOutState(pxTimeOut);
        timed_out = pdFALSE;
    } else {
        *pxTicksToWait = 0;
        timed_out = pdTRUE;
    }
    taskEXIT_CRITICAL();
    return timed_out;
}

/* ---- thread-local storage ---- */

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    // The index must lie in 0..configNUM_THREAD_LOCAL_STORAGE_POINTERS - 1; a null handle means
    // the caller.
    configASSERT(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    task_or_current(xTaskToSet)->pvThreadLocalStoragePointers[xIndex] = pvValue;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    configASSERT(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    return task_or_current(xTaskToQuery)->pvThreadLocalStoragePointers[xIndex];
}

/* ---- notifications ---- */

namespace {

/* Applies a notification; returns pdFAIL only for eSetValueWithoutOverwrite on an unread value. */
BaseType_t apply_notification(
    TCB_t* task, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous, bool* switch_required) {
    // The previous value is reported before the action runs, even when the action then fails.
    if(previous != nullptr) {
        *previous = task->ulNotifiedValue[index];
    }
    const uint8_t old_state = task->ucNotifyState[index];
    switch(action) {
    case eSetBits:
        task->ulNotifiedValue[index] |= value;
        break;
    case eIncrement:
        task->ulNotifiedValue[index] = task->ulNotifiedValue[index] + 1;
        break;
    case eSetValueWithOverwrite:
        task->ulNotifiedValue[index] = value;
        break;
    case eSetValueWithoutOverwrite:
        // Fails only while an earlier value is still unread, and then leaves value and state
        // unchanged.
        if(old_state == kNotifyReceived) {
            return pdFAIL;
        }
        task->ulNotifiedValue[index] = value;
        break;
    case eNoAction:
        break;
    default:
        configASSERT(false);
        break;
    }
    // Any action that succeeds, eNoAction included, marks the index received.
    task->ucNotifyState[index] = kNotifyReceived;
    if(old_state == kNotifyWaiting) {
        // A notification wait uses no event list, so wake_task only takes the task off its delayed
        // or suspended list.
        configASSERT(task->xEventListItem.container == nullptr);
        *switch_required = rtos::wake_task(task);
    }
    return pdPASS;
}

/* Blocks the caller until index `index` is notified (or the time-out passes). */
void wait_for_notification(UBaseType_t index, TickType_t ticks) {
    // The state is set even for a zero wait, so a caller that does not block still sees a
    // notification that arrives before it reads the result; a zero wait must not reach
    // block_current.
    pxCurrentTCB->ucNotifyState[index] = kNotifyWaiting;
    if(ticks > 0) {
        rtos::block_current(nullptr, ticks);
    }
}

} // namespace

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
    eNotifyAction eAction, uint32_t* pulPreviousNotificationValue) {
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    configASSERT(xTaskToNotify != nullptr);
    bool switch_required = false;
    taskENTER_CRITICAL();
    TCB_t* task = task_or_current(xTaskToNotify);
    BaseType_t result =
        apply_notification(task, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, &switch_required);
    rtos::yield_if(switch_required);
    taskEXIT_CRITICAL();
    return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
    eNotifyAction eAction, uint32_t* pulPreviousNotificationValue, BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(uxIndexToNotify < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    configASSERT(xTaskToNotify != nullptr);
    bool switch_required = false;
    UBaseType_t mask = portSET_INTERRUPT_MASK_FROM_ISR();
    TCB_t* task = task_or_current(xTaskToNotify);
    BaseType_t result =
        apply_notification(task, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue, &switch_required);
    portCLEAR_INTERRUPT_MASK_FROM_ISR(mask);
    if(switch_required && pxHigherPriorityTaskWoken != nullptr) {
        *pxHigherPriorityTaskWoken = pdTRUE;
    }
    return result;
}

void vTaskGenericNotifyGiveFromISR(
    TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, BaseType_t* pxHigherPriorityTaskWoken) {
    (void)xTaskGenericNotifyFromISR(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr, pxHigherPriorityTaskWoken);
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
    uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue, TickType_t xTicksToWait) {
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    configASSERT(!rtos::in_interrupt());
    taskENTER_CRITICAL();
    TCB_t* me = pxCurrentTCB;
    // A notification already received is returned at once, without clearing the entry bits.
    if(me->ucNotifyState[uxIndexToWaitOn] != kNotifyReceived) {
        me->ulNotifiedValue[uxIndexToWaitOn] &= ~ulBitsToClearOnEntry;
        wait_for_notification(uxIndexToWaitOn, xTicksToWait);
    }
    taskEXIT_CRITICAL();

    BaseType_t result;
    // The result is read in a second critical section, after any wait.
    taskENTER_CRITICAL();
    if(pulNotificationValue != nullptr) {
        *pulNotificationValue = me->ulNotifiedValue[uxIndexToWaitOn];
    }
    // Not received means the wait timed out, and the exit bits are then left alone.
    if(me->ucNotifyState[uxIndexToWaitOn] != kNotifyReceived) {
        result = pdFALSE;
    } else {
        me->ulNotifiedValue[uxIndexToWaitOn] &= ~ulBitsToClearOnExit;
        result = pdTRUE;
    }
    // The state returns to NotWaiting on both paths, ending this wait's received mark.
    me->ucNotifyState[uxIndexToWaitOn] = kNotifyNotWaiting;
    taskEXIT_CRITICAL();
    return result;
}

// Treats the value as a count: waits only while it is 0, then clears it or takes one and returns
// the count from before, or 0 on time-out. E.g. a value of 3 without clearing leaves 2 and returns
// 3.
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait) {
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    configASSERT(!rtos::in_interrupt());
    taskENTER_CRITICAL();
    TCB_t* me = pxCurrentTCB;
    if(me->ulNotifiedValue[uxIndexToWaitOn] == 0) {
        wait_for_notification(uxIndexToWaitOn, xTicksToWait);
    }
    taskEXIT_CRITICAL();

    taskENTER_CRITICAL();
    const uint32_t value = me->ulNotifiedValue[uxIndexToWaitOn];
    if(value != 0) {
        me->ulNotifiedValue[uxIndexToWaitOn] = xClearCountOnExit != pdFALSE ? 0 : value - 1;
    }
    me->ucNotifyState[uxIndexToWaitOn] = kNotifyNotWaiting;
    taskEXIT_CRITICAL();
    return value;
}

// Clears only an unread mark, returning pdFAIL if none is pending; the value itself is kept.
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    BaseType_t result = pdFAIL;
    taskENTER_CRITICAL();
    TCB_t* task = task_or_current(xTask);
    if(task->ucNotifyState[uxIndexToClear] == kNotifyReceived) {
        task->ucNotifyState[uxIndexToClear] = kNotifyNotWaiting;
        result = pdPASS;
    }
    taskEXIT_CRITICAL();
    return result;
}

// Returns the value from before the given bits are cleared; with no bits given it only reads the
// value.
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    taskENTER_CRITICAL();
    TCB_t* task = task_or_current(xTask);
    const uint32_t value = task->ulNotifiedValue[uxIndexToClear];
    task->ulNotifiedValue[uxIndexToClear] &= ~ulBitsToClear;
    taskEXIT_CRITICAL();
    return value;
}
