/*
 * Contexts: the harness on the host stack, and `main` and every task in a
 * context of its own; switching between them and their entry functions.
 */
#include "sim_machine.h"

#include <string.h>

#include <task.h>

#include "kernel_private.h"

namespace sim {
namespace detail {

Context* current_context() {
    if(!m.scheduler_started) {
        return m.main_context;
    }
    Context* context = nullptr;
    memcpy(&context, pxCurrentTCB->pxTopOfStack, sizeof(context));
    return context;
}

void to_harness() {
    Context* self = m.running;
    detail::context_switch(self, detail::host_context());
}

void resume(Context* context) {
    m.running = context;
    detail::context_switch(detail::host_context(), context);
    m.running = nullptr;
}

Context* new_context(detail::ContextEntry entry) {
    Context* context = detail::context_create(m.options.host_stack_bytes, entry);
    context->next = m.contexts;
    if(m.contexts != nullptr) {
        m.contexts->prev = context;
    }
    m.contexts = context;
    return context;
}

void delete_context(Context* context) {
    if(context == m.running) {
        fatal("a context cannot release itself");
    }
    if(context->prev != nullptr) {
        context->prev->next = context->next;
    } else {
        m.contexts = context->next;
    }
    if(context->next != nullptr) {
        context->next->prev = context->prev;
    }
    detail::context_destroy(context);
}

/* Context side: hand the harness a request to move time, and continue when it resumes us. */
void request_advance(uint64_t target) {
    m.advance_target = target;
    m.advance_requested = true;
    to_harness();
}

/* ---- entries ---- */

[[noreturn]] void main_entry(Context*) {
    sync();
    m.main_function();
    halt("main returned");
    fatal("halted context resumed");
}

[[noreturn]] void task_entry(Context* self) {
    sync();
    self->task_function(self->task_parameter);
    configTASK_RETURN_ADDRESS();
    halt("a task function returned");
    fatal("halted context resumed");
}

} // namespace detail
} // namespace sim
