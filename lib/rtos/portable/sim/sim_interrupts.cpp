/*
 * The interrupt controller: pending bits, priorities and masking, delivery
 * of the most urgent exception at every scheduling point (sync), the tick
 * and the context switch.
 */
#include "sim_machine.h"

#include <stdio.h>

#include <task.h>

#include "kernel_private.h"

namespace sim {
namespace detail {

void set_pending(unsigned exception) {
    Interrupt& irq = m.interrupts[exception];
    if(!irq.pending) {
        irq.pending = true;
        m.pending_count++;
        m.pending_bits[exception / 64] |= 1ULL << (exception % 64);
    }
}

void clear_pending(unsigned exception) {
    Interrupt& irq = m.interrupts[exception];
    if(irq.pending) {
        irq.pending = false;
        m.pending_count--;
        m.pending_bits[exception / 64] &= ~(1ULL << (exception % 64));
    }
}

uint8_t priority_of(unsigned exception) {
    if(exception == kExceptionSysTick || exception == kExceptionPendSV) {
        return kKernelPriority;
    }
    return m.interrupts[exception].priority;
}

bool unmasked(unsigned exception) {
    if(m.primask != 0) {
        return false;
    }
    return m.basepri == 0 || ((uint32_t)priority_of(exception) << (8 - configPRIO_BITS)) < m.basepri;
}

bool deliverable(unsigned exception) {
    const Interrupt& irq = m.interrupts[exception];
    if(!irq.pending || !unmasked(exception)) {
        return false;
    }
    if(exception == kExceptionSysTick || exception == kExceptionPendSV) {
        return true;
    }
    return irq.enabled;
}

/* The most urgent deliverable exception: lowest priority value, then lowest
 * number; the context switch comes last, after every handler. Returns 0 if none. */
unsigned next_deliverable() {
    if(m.pending_count == 0 || m.exception != 0) {
        return 0;
    }
    unsigned best = 0;
    for_each_pending([&best](unsigned exception) {
        if(exception == kExceptionPendSV || !deliverable(exception)) {
            return;
        }
        if(best == 0 || priority_of(exception) < priority_of(best)) {
            best = exception;
        }
    });
    if(best == 0 && deliverable(kExceptionPendSV)) {
        best = kExceptionPendSV;
    }
    return best;
}

/* Runs `body` as exception `exception` on the current context's stack. */
template <typename Body>
void in_exception(unsigned exception, Body body) {
    Context* self = m.running;
    const unsigned saved_scope = self->host_scope_depth;
    self->host_scope_depth = 0; /* handlers are system code even inside a model's scope */
    m.exception = exception;
    body();
    m.exception = 0;
    self->host_scope_depth = saved_scope;
}

void tick_handler() {
    const uint32_t mask = ulPortRaiseBASEPRI();
    const BaseType_t switch_required = xTaskIncrementTick();
    m.basepri = mask;
    if(switch_required != pdFALSE) {
        set_pending(kExceptionPendSV);
    }
}

void switch_context() {
    if(!m.scheduler_started) {
        return;
    }
    TCB_t* before = pxCurrentTCB;
    in_exception(kExceptionPendSV, [] { vTaskSwitchContext(); });
    if(pxCurrentTCB != before) {
        m.stats.context_switches++;
        to_harness(); /* the harness resumes the new current task */
    }
}

void run_handler(unsigned exception) {
    m.stats.interrupts++;
    in_exception(exception, [exception] {
        if(exception == kExceptionSysTick) {
            tick_handler();
        } else if(m.interrupts[exception].handler) {
            m.interrupts[exception].handler();
        } else {
            char reason[64];
            snprintf(reason, sizeof(reason), "unhandled exception %u", exception);
            halt(reason);
        }
    });
}

/* Context side: the processor's exception entry, run at every scheduling
 * point. Delivers due model events' effects, pending interrupts and the
 * pended context switch. */
void sync() {
    if(m.running == nullptr) {
        return;
    }
    for(;;) {
        if(m.deadline <= m.now) {
            request_advance(m.now);
            continue;
        }
        const unsigned exception = next_deliverable();
        if(exception == 0) {
            return;
        }
        clear_pending(exception);
        if(exception == kExceptionPendSV) {
            switch_context();
        } else {
            run_handler(exception);
        }
    }
}

/* Context side: busy code spends `ns` of simulated time. */
void consume(uint64_t ns) {
    const uint64_t target = m.now + ns;
    while(m.now < target) {
        if(target < m.deadline && target <= m.run_limit) {
            m.now = target;
            break;
        }
        request_advance(target);
        sync();
    }
}

bool any_deliverable() {
    bool found = false;
    for_each_pending([&found](unsigned exception) { found = found || deliverable(exception); });
    return found;
}

} // namespace detail

using namespace detail;

void irq_set_handler(unsigned exception, std::function<void()> handler) {
    HostAllocScope scope;
    if(exception >= kExceptionCount || exception == kExceptionSysTick || exception == kExceptionPendSV) {
        fatal("irq_set_handler: not a settable exception");
    }
    m.interrupts[exception].handler = std::move(handler);
}

void irq_set_priority(unsigned exception, uint8_t priority) {
    if(exception >= kExceptionCount || priority > 15) {
        fatal("irq_set_priority: out of range");
    }
    m.interrupts[exception].priority = priority;
}

uint8_t irq_get_priority(unsigned exception) {
    return exception < kExceptionCount ? priority_of(exception) : 0;
}

void irq_enable(unsigned exception) {
    if(exception >= kExceptionCount) {
        fatal("irq_enable: out of range");
    }
    m.interrupts[exception].enabled = true;
}

void irq_disable(unsigned exception) {
    if(exception >= kExceptionCount) {
        fatal("irq_disable: out of range");
    }
    m.interrupts[exception].enabled = false;
}

bool irq_is_enabled(unsigned exception) {
    return exception < kExceptionCount && m.interrupts[exception].enabled;
}

void irq_set_pending(unsigned exception) {
    if(exception >= kExceptionCount) {
        fatal("irq_set_pending: out of range");
    }
    set_pending(exception);
}

void irq_clear_pending(unsigned exception) {
    if(exception < kExceptionCount) {
        clear_pending(exception);
    }
}

bool irq_is_pending(unsigned exception) {
    return exception < kExceptionCount && m.interrupts[exception].pending;
}

unsigned current_exception() {
    return m.exception;
}

} // namespace sim
