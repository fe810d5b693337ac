#include "timer.h"

#include "check.h"
#include "kernel.h"
#include "kernel_i.h"

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

#include <stdlib.h>

// The kernel's control block comes first, so the kernel handle is the object's address.
struct TarnTimer {
    StaticTimer_t container;
    TarnTimerCallback cb_func;
    void* cb_context;
};

namespace {

TimerHandle_t handle_of(TarnTimer* instance) {
    return (TimerHandle_t)instance;
}

void timer_callback(TimerHandle_t handle) {
    TarnTimer* instance = static_cast<TarnTimer*>(pvTimerGetTimerID(handle));
    tarn_assert(instance != nullptr);
    instance->cb_func(instance->cb_context);
}

void timer_release(void* pointer, uint32_t) {
    // Runs in the timer task after every earlier command for this timer.
    TarnTimer* instance = static_cast<TarnTimer*>(pointer);
    free(instance);
}

} // namespace

extern "C" TarnTimer* tarn_timer_alloc(TarnTimerCallback func, TarnTimerType type, void* context) {
    tarn_check(!tarn_kernel_is_irq_or_masked());
    tarn_check(func != nullptr);
    TarnTimer* instance = static_cast<TarnTimer*>(malloc(sizeof(TarnTimer)));
    instance->cb_func = func;
    instance->cb_context = context;
    // The period is set again at every start; 1 keeps the kernel's "period > 0" rule.
    TimerHandle_t handle = xTimerCreateStatic(
        nullptr, 1, type == TarnTimerTypePeriodic ? pdTRUE : pdFALSE, instance, timer_callback, &instance->container);
    tarn_check(handle == handle_of(instance));
    return instance;
}

extern "C" void tarn_timer_free(TarnTimer* instance) {
    tarn_check(!tarn_kernel_is_irq_or_masked());
    tarn_check(instance != nullptr);
    tarn_check(xTimerDelete(handle_of(instance), portMAX_DELAY) == pdPASS);
    // The timer task may still hold the timer in its command queue: it frees the memory
    // itself, after the delete, when called from another task; from its own callback
    // the delete has already been queued ahead of this release.
    tarn_check(xTimerPendFunctionCall(timer_release, instance, 0, portMAX_DELAY) == pdPASS);
}

extern "C" TarnStatus tarn_timer_start(TarnTimer* instance, uint32_t ticks) {
    tarn_check(!tarn_kernel_is_irq_or_masked());
    tarn_check(instance != nullptr);
    tarn_check(ticks != TarnWaitForever);
    // The kernel has no zero period.
    if(ticks == 0) return TarnStatusErrorResource;
    // Changing the period also (re)starts the timer from now.
    if(xTimerChangePeriod(handle_of(instance), ticks, portMAX_DELAY) != pdPASS) {
        return TarnStatusErrorResource;
    }
    return TarnStatusOk;
}

extern "C" TarnStatus tarn_timer_stop(TarnTimer* instance) {
    tarn_check(!tarn_kernel_is_irq_or_masked());
    tarn_check(instance != nullptr);
    tarn_check(xTimerStop(handle_of(instance), portMAX_DELAY) == pdPASS);
    return TarnStatusOk;
}

extern "C" bool tarn_timer_is_running(TarnTimer* instance) {
    tarn_check(instance != nullptr);
    return xTimerIsTimerActive(handle_of(instance)) == pdTRUE;
}
