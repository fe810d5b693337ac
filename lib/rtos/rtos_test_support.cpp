#include "rtos_test_support.h"

#include <stdio.h>
#include <stdlib.h>

#include <timers.h>

namespace {

StaticTask_t g_idle_tcb;
StackType_t g_idle_stack[configMINIMAL_STACK_SIZE];
StaticTask_t g_timer_tcb;
StackType_t g_timer_stack[configTIMER_TASK_STACK_DEPTH];

} // namespace

/* ---- application hooks (the core runtime's job in the product) ---- */

extern "C" {

void vAssertCalled(const char *pcFile, int iLine) {
    fprintf(stderr, "FreeRTOS Assert at %s:%d\n", pcFile, iLine);
    sim::halt("FreeRTOS Assert");
    if (!sim::halted()) {
        abort();
    }
}

void tarn_thread_catch(void) { sim::halt("You are doing it wrong"); }

void vApplicationTaskSwitchedInHook(void *pvStackBase) { rtos_test::switched_in_stacks().push_back(pvStackBase); }

void vApplicationGetIdleTaskMemory(StaticTask_t **tcb, StackType_t **stack, uint32_t *depth) {
    *tcb = &g_idle_tcb;
    *stack = g_idle_stack;
    *depth = configMINIMAL_STACK_SIZE;
}

void vApplicationGetTimerTaskMemory(StaticTask_t **tcb, StackType_t **stack, uint32_t *depth) {
    *tcb = &g_timer_tcb;
    *stack = g_timer_stack;
    *depth = configTIMER_TASK_STACK_DEPTH;
}

/* The kernel makes no memory requests of its own; these only satisfy the declarations. */
void *pvPortMalloc(size_t size) { return calloc(1, size); }
void vPortFree(void *p) { free(p); }

} // extern "C"

namespace rtos_test {

std::vector<void *> &switched_in_stacks() {
    static std::vector<void *> stacks;
    return stacks;
}

void Kernel::TearDown() {
    sim::shutdown();
    switched_in_stacks().clear();
}

void Kernel::boot(std::function<void()> setup, sim::BootOptions options) {
    switched_in_stacks().clear();
    sim::boot(
        [setup = std::move(setup)] {
            setup();
            vTaskStartScheduler();
        },
        options);
}

TaskHandle_t Kernel::spawn(const char *name, UBaseType_t priority, std::function<void()> body, uint32_t stack_words) {
    TaskSlot *slot;
    {
        sim::HostAllocScope host;
        slots_.push_back(std::make_unique<TaskSlot>());
        slot = slots_.back().get();
        slot->stack.resize(stack_words);
        slot->body = std::move(body);
    }
    return xTaskCreateStatic(task_main, name, stack_words, slot, priority, slot->stack.data(), &slot->tcb);
}

void Kernel::task_main(void *slot) {
    static_cast<TaskSlot *>(slot)->body();
    vTaskDelete(nullptr);
}

void Kernel::interrupt_at(uint64_t time_ns, std::function<void()> isr) {
    const unsigned irq = next_irq_++;
    sim::irq_set_handler(irq, std::move(isr));
    sim::irq_set_priority(irq, 10);
    sim::irq_enable(irq);
    sim::schedule_at(time_ns, [irq] { sim::irq_set_pending(irq); });
}

void Kernel::note(const std::string &text) {
    sim::HostAllocScope host;
    trace.push_back(std::to_string(xTaskGetTickCount()) + " " + text);
}

} // namespace rtos_test
