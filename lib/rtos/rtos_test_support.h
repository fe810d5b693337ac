/*
 * Test support for the kernel's own tests: the application hooks the kernel
 * needs (the core runtime supplies the real ones) and a fixture that boots a
 * simulated system whose tasks are lambdas.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <task.h>

#include "sim_kernel.h"

namespace rtos_test {

/* Stack bases passed to the task-switched-in hook, in order. */
std::vector<void*>& switched_in_stacks();

class Kernel : public ::testing::Test {
public:
    /* Appends "<tick> <text>" to the trace. */
    void note(const std::string& text);

    std::vector<std::string> trace;

protected:
    void TearDown() override;

    /* Boots a system whose main runs `setup` and starts the scheduler. */
    void boot(std::function<void()> setup, sim::BootOptions options = {});

    /* Creates a task running `body`; a task whose body returns deletes itself. */
    TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body, uint32_t stack_words = 256);

    /* Runs `isr` in interrupt context (a device interrupt at NVIC priority
     * 10) at simulated time `time_ns`. */
    void interrupt_at(uint64_t time_ns, std::function<void()> isr);

private:
    struct TaskSlot {
        StaticTask_t tcb;
        std::vector<StackType_t> stack;
        std::function<void()> body;
    };
    static void task_main(void* slot);
    std::vector<std::unique_ptr<TaskSlot>> slots_;
    unsigned next_irq_ = sim::kFirstDeviceException;
};

} // namespace rtos_test
