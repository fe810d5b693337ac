/*
 * Implements the Kernel fixture. boot wraps the test's setup in a main that then starts the
 * scheduler. spawn keeps each task's TCB, stack and body in a heap slot owned by slots_, so they
 * live as long as the fixture. task_main runs the body and deletes the task. interrupt_at numbers
 * handlers consecutively from kFirstDeviceException, note stamps each line with the tick count,
 * and TearDown shuts the simulation down.
 */
#include "rtos_test_support.h"

namespace rtos_test {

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

TaskHandle_t Kernel::spawn(const char* name, UBaseType_t priority, std::function<void()> body, uint32_t stack_words) {
    TaskSlot* slot;
    {
        // Inside this scope sim::system_code_running is false, so these host allocations count as
        // outside system code.
        sim::HostAllocScope host;
        slots_.push_back(std::make_unique<TaskSlot>());
        slot = slots_.back().get();
        slot->stack.resize(stack_words);
        slot->body = std::move(body);
    }
    return xTaskCreateStatic(task_main, name, stack_words, slot, priority, slot->stack.data(), &slot->tcb);
}

void Kernel::task_main(void* slot) {
    static_cast<TaskSlot*>(slot)->body();
    vTaskDelete(nullptr);
}

void Kernel::interrupt_at(uint64_t time_ns, std::function<void()> isr) {
    const unsigned irq = next_irq_++;
    sim::irq_set_handler(irq, std::move(isr));
    sim::irq_set_priority(irq, 10);
    sim::irq_enable(irq);
    sim::schedule_at(time_ns, [irq] { sim::irq_set_pending(irq); });
}

void Kernel::note(const std::string& text) {
    sim::HostAllocScope host;
    trace.push_back(std::to_string(xTaskGetTickCount()) + " " + text);
}

} // namespace rtos_test
