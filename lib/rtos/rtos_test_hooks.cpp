/*
 * The application hooks the kernel calls, for the kernel's own tests and
 * benchmark (in the product the core runtime defines them): the memory of
 * the idle and timer tasks, the assertion and task-return hooks (which halt
 * the simulated system) and the task-switched-in hook (which records the
 * incoming stack).
 */
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

#include "sim_kernel.h"

namespace rtos_test {

std::vector<void*>& switched_in_stacks() {
    static std::vector<void*> stacks;
    return stacks;
}

} // namespace rtos_test

namespace {

StaticTask_t g_idle_tcb;
StackType_t g_idle_stack[configMINIMAL_STACK_SIZE];
StaticTask_t g_timer_tcb;
StackType_t g_timer_stack[configTIMER_TASK_STACK_DEPTH];

} // namespace

/* ---- application hooks (the core runtime's job in the product) ---- */

extern "C" {

void vAssertCalled(const char* pcFile, int iLine) {
    fprintf(stderr, "FreeRTOS Assert at %s:%d\n", pcFile, iLine);
    sim::halt("FreeRTOS Assert");
    if(!sim::halted()) {
        abort();
    }
}

void tarn_thread_catch(void) {
    sim::halt("You are doing it wrong");
}

void vApplicationTaskSwitchedInHook(void* pvStackBase) {
    auto& stacks = rtos_test::switched_in_stacks();
    if(stacks.size() < 256) { /* enough for any test; a benchmark switches millions of times */
        sim::HostAllocScope host;
        stacks.push_back(pvStackBase);
    }
}

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &g_idle_tcb;
    *stack = g_idle_stack;
    *depth = configMINIMAL_STACK_SIZE;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &g_timer_tcb;
    *stack = g_timer_stack;
    *depth = configTIMER_TASK_STACK_DEPTH;
}

/* The kernel makes no memory requests of its own; these only satisfy the declarations. */
void* pvPortMalloc(size_t size) {
    return calloc(1, size);
}
void vPortFree(void* p) {
    free(p);
}

} // extern "C"
