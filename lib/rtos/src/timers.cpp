/*
 * Software timers and the timer task.
 *
 * Only the timer task touches the active-timer lists; every other task and
 * interrupt sends it commands through its queue, so a command takes effect
 * when the timer task runs (it runs at configTIMER_TASK_PRIORITY). Start and
 * reset count the period from the tick at which the command was sent.
 * Active timers wait in two lists sorted by expiry tick: those before and
 * those after the tick count next wraps.
 */
#include <string.h>

#include <FreeRTOS.h>
#include <queue.h>
#include <task.h>
#include <timers.h>

#include "kernel_private.h"

using rtos::List;
using rtos::ListItem;

// Laid in place over the caller's StaticTimer_t buffer. After creation, item and status change
// only on the timer task, except the reload bit, which is set under a critical section; magic is
// nonzero only while the timer lives.
struct tmrTimerControl {
    const char* name;
    ListItem item; /* value: expiry tick */
    TickType_t period;
    void* id;
    TimerCallbackFunction_t callback;
    uint8_t status;
    uint8_t magic;
    uint8_t reserved[2];
};
typedef tmrTimerControl Timer_t;

namespace {

// Cleared by the delete command; checked() asserts on it, and process_command drops commands
// queued for a timer that no longer carries it.
constexpr uint8_t kTimerMagic = 0x71;
constexpr uint8_t kStatusActive = 0x01;
constexpr uint8_t kStatusAutoReload = 0x04;

// process_command spots pended calls only by a negative command, so this value must be negative.
constexpr BaseType_t kCommandPendedCall = tmrCOMMAND_EXECUTE_CALLBACK;

// Negative commands use call, all others use timer. For start and reset, timer.value is the send
// tick; for change-period, it is the new period.
struct Message {
    BaseType_t command;
    union {
        struct {
            TickType_t value;
            Timer_t* timer;
        } timer;
        struct {
            PendedFunction_t function;
            void* parameter1;
            uint32_t parameter2;
        } call;
    };
};

// The lists trade roles by flipping current_index; last_time is the tick count at the previous
// sample_time and exposes a wrap.
struct TimerService {
    List lists[2];
    uint8_t current_index; /* lists[current_index]: expiries before the tick count wraps */
    TickType_t last_time;
    QueueHandle_t queue;
    TaskHandle_t task;
    StaticQueue_t queue_buffer;
    uint8_t queue_storage[configTIMER_QUEUE_LENGTH * sizeof(Message)];
};

/* All-zero is the power-on state. */
TimerService t;

List& current_list() {
    return t.lists[t.current_index];
}
List& overflow_list() {
    return t.lists[1 - t.current_index];
}

Timer_t* checked(TimerHandle_t handle) {
    configASSERT(handle != nullptr);
    configASSERT(handle->magic == kTimerMagic);
    return handle;
}

/* The command queue exists from the first timer or pended call on. */
QueueHandle_t command_queue() {
    // Tested outside the critical section so later calls skip it, and again inside so that callers
    // racing on first use create the queue once.
    if(t.queue == nullptr) {
        taskENTER_CRITICAL();
        if(t.queue == nullptr) {
            t.queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Message), t.queue_storage, &t.queue_buffer);
        }
        taskEXIT_CRITICAL();
    }
    return t.queue;
}

void insert_active(Timer_t* timer, TickType_t expiry, TickType_t now) {
    timer->item.value = expiry;
    // Lists stay sorted by expiry. An expiry below now means now plus the period wrapped: now 9
    // below the largest tick value plus a period of 30 gives 20, which goes to the overflow list.
    list_insert_sorted(expiry < now ? overflow_list() : current_list(), timer->item);
}

void remove_active(Timer_t* timer) {
    // A timer in no list has a null container, so process_command can call this whatever the
    // timer's state.
    if(timer->item.container != nullptr) {
        list_remove(timer->item);
    }
}

/* A timer whose expiry `elapsed` ticks ago has come: reload it (calling back
 * for every whole period missed meanwhile) or stop it, then call back. */
void fire(Timer_t* timer, TickType_t elapsed, TickType_t now) {
    // Auto-reload with period 10 and elapsed 25: the loop calls back twice and leaves 5, the timer
    // is reinserted to expire 5 ticks from now on its original schedule, and the last call makes
    // three callbacks in all.
    if((timer->status & kStatusAutoReload) != 0) {
        while(elapsed >= timer->period) {
            timer->callback(timer);
            elapsed -= timer->period;
        }
        insert_active(timer, now + (timer->period - elapsed), now);
    } else {
        timer->status &= (uint8_t)~kStatusActive;
    }
    timer->callback(timer);
}

/* The tick count wrapped since the last look: every timer of the old epoch
 * has expired. The lists swap first, so reloaded timers land in the new epoch. */
void switch_lists(TickType_t now) {
    List expired;
    rtos::list_init(expired);
    // The old epoch is emptied before anything fires, so the loop below sees only old timers; fire
    // reinserts reloaded ones into the live lists, never into expired.
    while(!rtos::list_empty(current_list())) {
        ListItem& item = *current_list().head;
        list_remove(item);
        list_push_back(expired, item);
    }
    t.current_index = (uint8_t)(1 - t.current_index);
    while(!rtos::list_empty(expired)) {
        Timer_t* timer = static_cast<Timer_t*>(expired.head->owner);
        list_remove(timer->item);
        // Unsigned lateness across the wrap: an expiry 2 below the largest tick value, seen at now
        // 3, gives 6.
        fire(timer, now - timer->item.value, now);
    }
}

TickType_t sample_time() {
    const TickType_t now = xTaskGetTickCount();
    // A lower tick count than last time means a wrap, so the old epoch is flushed before any
    // caller compares expiries with now.
    if(now < t.last_time) {
        switch_lists(now);
    }
    t.last_time = now;
    return now;
}

void process_command(const Message& message) {
    if(message.command < 0) { /* a pended function call, from a task or an interrupt */
        message.call.function(message.call.parameter1, message.call.parameter2);
        return;
    }
    Timer_t* timer = message.timer.timer;
    if(timer->magic != kTimerMagic) {
        return; /* deleted while the command was queued */
    }
    // Wrap handling runs first and may reinsert this very timer; remove_active then takes it out,
    // so each case below starts from a timer in no list.
    const TickType_t now = sample_time();
    remove_active(timer);
    switch(message.command) {
    case tmrCOMMAND_START:
    case tmrCOMMAND_START_FROM_ISR:
    case tmrCOMMAND_RESET:
    case tmrCOMMAND_RESET_FROM_ISR: {
        timer->status |= kStatusActive;
        // Period 10, sent at 100: processed at 104 the expiry is 110; processed at 113 the expiry
        // has already passed, so fire runs 3 ticks late and an auto-reload timer next expires at
        // 120.
        const TickType_t since_command = now - message.timer.value;
        if(since_command >= timer->period) {
            fire(timer, since_command - timer->period, now);
        } else {
            insert_active(timer, now + (timer->period - since_command), now);
        }
        break;
    }
    case tmrCOMMAND_STOP:
    case tmrCOMMAND_STOP_FROM_ISR:
        timer->status &= (uint8_t)~kStatusActive;
        break;
    case tmrCOMMAND_CHANGE_PERIOD:
    case tmrCOMMAND_CHANGE_PERIOD_FROM_ISR:
        // Counting restarts from the processing tick, and a stopped timer becomes active again.
        configASSERT(message.timer.value > 0);
        timer->period = message.timer.value;
        timer->status |= kStatusActive;
        insert_active(timer, now + timer->period, now);
        break;
    case tmrCOMMAND_DELETE:
        timer->status &= (uint8_t)~kStatusActive;
        // remove_active above has already unlisted it; zero magic makes later calls on it fail and
        // commands still queued for it be dropped.
        timer->magic = 0;
        break;
    default:
        configASSERT(false);
        break;
    }
}

void timer_task(void*) {
    for(;;) {
        TickType_t now = sample_time();
        TickType_t wait = portMAX_DELAY;
        if(!rtos::list_empty(current_list())) {
            Timer_t* next = static_cast<Timer_t*>(current_list().head->owner);
            // Due timers fire one per pass, before the queue is read, so all due timers fire ahead
            // of pending commands.
            if(next->item.value <= now) {
                list_remove(next->item);
                fire(next, now - next->item.value, now);
                continue;
            }
            wait = next->item.value - now;
        } else if(!rtos::list_empty(overflow_list())) {
            // At 4 below the largest tick value the wait is 5, ending at tick 0, where sample_time
            // swaps the lists.
            wait = (TickType_t)0U - now; /* look again when the tick count wraps */
        }
        Message message;
        // t.queue exists here because xTimerCreateTimerTask builds it before this task. The rest
        // of the queue is drained without blocking before the time is sampled again.
        if(xQueueReceive(t.queue, &message, wait) == pdPASS) {
            do {
                process_command(message);
            } while(xQueueReceive(t.queue, &message, 0) == pdPASS);
        }
    }
}

BaseType_t send_from_task(const Message& message, TickType_t ticks) {
    if(xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) {
        ticks = 0; /* cannot block before the scheduler runs or while it is suspended */
    }
    return xQueueSendToBack(command_queue(), &message, ticks);
}

} // namespace

namespace rtos {

void timers_reset() {
    memset(&t, 0, sizeof(t));
}

} // namespace rtos

// The queue comes first because timer_task reads t.queue unchecked.
BaseType_t xTimerCreateTimerTask(void) {
    (void)command_queue();
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    t.task = xTaskCreateStatic(
        timer_task, configTIMER_SERVICE_TASK_NAME, depth, nullptr, configTIMER_TASK_PRIORITY, stack, tcb);
    return t.task != nullptr ? pdPASS : pdFAIL;
}

TimerHandle_t xTimerCreateStatic(const char* const pcTimerName, const TickType_t xTimerPeriodInTicks,
    const BaseType_t xAutoReload, void* const pvTimerID, TimerCallbackFunction_t pxCallbackFunction,
    StaticTimer_t* pxTimerBuffer) {
    static_assert(sizeof(Timer_t) <= sizeof(StaticTimer_t), "StaticTimer_t must hold a timer");
    static_assert(alignof(Timer_t) <= alignof(StaticTimer_t), "StaticTimer_t alignment");
    configASSERT(pxTimerBuffer != nullptr);
    configASSERT(xTimerPeriodInTicks > 0);
    (void)command_queue();
    Timer_t* timer = reinterpret_cast<Timer_t*>(pxTimerBuffer);
    memset(timer, 0, sizeof(*timer));
    timer->name = pcTimerName;
    rtos::list_item_init(timer->item, timer);
    timer->period = xTimerPeriodInTicks;
    timer->id = pvTimerID;
    timer->callback = pxCallbackFunction;
    // A new timer is inactive and in no list until a start, reset or change-period command is
    // processed.
    timer->status = xAutoReload != pdFALSE ? kStatusAutoReload : 0;
    timer->magic = kTimerMagic;
    return timer;
}

BaseType_t xTimerGenericCommandFromTask(TimerHandle_t xTimer, const BaseType_t xCommandID,
    const TickType_t xOptionalValue, BaseType_t* const pxHigherPriorityTaskWoken, const TickType_t xTicksToWait) {
    (void)pxHigherPriorityTaskWoken;
    configASSERT(xCommandID >= 0 && xCommandID < tmrFIRST_FROM_ISR_COMMAND);
    Message message{};
    message.command = xCommandID;
    message.timer.value = xOptionalValue;
    message.timer.timer = checked(xTimer);
    return send_from_task(message, xTicksToWait);
}

BaseType_t xTimerGenericCommandFromISR(TimerHandle_t xTimer, const BaseType_t xCommandID,
    const TickType_t xOptionalValue, BaseType_t* const pxHigherPriorityTaskWoken, const TickType_t xTicksToWait) {
    (void)xTicksToWait;
    configASSERT(xCommandID >= tmrFIRST_FROM_ISR_COMMAND);
    // Interrupts never create the queue; xTicksToWait is ignored because sending from an interrupt
    // does not block.
    configASSERT(t.queue != nullptr);
    Message message{};
    message.command = xCommandID;
    message.timer.value = xOptionalValue;
    message.timer.timer = checked(xTimer);
    return xQueueSendToBackFromISR(t.queue, &message, pxHigherPriorityTaskWoken);
}

BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    Timer_t* timer = checked(xTimer);
    taskENTER_CRITICAL();
    // Reflects only commands already processed, so just after a start is sent this may still read
    // inactive.
    const bool active = (timer->status & kStatusActive) != 0;
    taskEXIT_CRITICAL();
    return active ? pdTRUE : pdFALSE;
}

void* pvTimerGetTimerID(const TimerHandle_t xTimer) {
    Timer_t* timer = checked(xTimer);
    taskENTER_CRITICAL();
    void* id = timer->id;
    taskEXIT_CRITICAL();
    return id;
}

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) {
    Timer_t* timer = checked(xTimer);
    taskENTER_CRITICAL();
    timer->id = pvNewID;
    taskEXIT_CRITICAL();
}

const char* pcTimerGetName(TimerHandle_t xTimer) {
    return checked(xTimer)->name;
}

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    return checked(xTimer)->period;
}

TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) {
    // Left unchanged by stopping or by a one-shot firing, so it is stale for an inactive timer.
    return checked(xTimer)->item.value;
}

void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload) {
    Timer_t* timer = checked(xTimer);
    taskENTER_CRITICAL();
    // Takes effect at the next expiry; a one-shot that has already fired stays stopped.
    if(xAutoReload != pdFALSE) {
        timer->status |= kStatusAutoReload;
    } else {
        timer->status &= (uint8_t)~kStatusAutoReload;
    }
    taskEXIT_CRITICAL();
}

BaseType_t xTimerGetReloadMode(TimerHandle_t xTimer) {
    return (checked(xTimer)->status & kStatusAutoReload) != 0 ? pdTRUE : pdFALSE;
}

UBaseType_t uxTimerGetReloadMode(TimerHandle_t xTimer) {
    return (UBaseType_t)xTimerGetReloadMode(xTimer);
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    configASSERT(t.task != nullptr);
    return t.task;
}

BaseType_t xTimerPendFunctionCall(
    PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2, TickType_t xTicksToWait) {
    configASSERT(xFunctionToPend != nullptr);
    Message message{};
    // Runs on the timer task in queue order with timer commands.
    message.command = kCommandPendedCall;
    message.call.function = xFunctionToPend;
    message.call.parameter1 = pvParameter1;
    message.call.parameter2 = ulParameter2;
    return send_from_task(message, xTicksToWait);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
    BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(xFunctionToPend != nullptr);
    Message message{};
    message.command = tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR;
    message.call.function = xFunctionToPend;
    message.call.parameter1 = pvParameter1;
    message.call.parameter2 = ulParameter2;
    configASSERT(t.queue != nullptr); /* exists once the scheduler has started */
    return xQueueSendToBackFromISR(t.queue, &message, pxHigherPriorityTaskWoken);
}
