/*
 * The simulated processor: one host thread, with the harness on the host
 * stack and the image's main, its tasks and (on their stacks) its interrupt
 * handlers in contexts of their own.
 *
 * Control returns to the harness's run loop at every context switch, at the
 * idle task's wait for an interrupt, and whenever running code's time reaches
 * the next deadline (a model event, a tick, the run limit). The run loop
 * decides whether to stop, advances simulated time and resumes the context
 * of the current task. Nothing depends on host time or addresses, so the
 * same inputs replay the same run.
 */
#include "sim_kernel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include <FreeRTOS.h>
#include <task.h>

#include "context.h"
#include "kernel_private.h"

using sim::detail::Context;

namespace sim {
namespace {

constexpr uint32_t kKernelMask = configMAX_SYSCALL_INTERRUPT_PRIORITY;
constexpr uint8_t kKernelPriority = configLIBRARY_LOWEST_INTERRUPT_PRIORITY;
/* The stock Cortex-M port keeps interrupts masked from the first critical
 * section before the scheduler starts until it starts; this value makes
 * every exit from such a section leave them masked, as there. */
constexpr UBaseType_t kNestingBeforeStart = 0xaaaaaaaaUL;

struct Interrupt {
    std::function<void()> handler;
    uint8_t priority = 0;
    bool enabled = false;
    bool pending = false;
};

struct Machine {
    bool booted = false;
    BootOptions options;
    std::function<void()> main_function;

    Context *contexts = nullptr; /* every live context, for shutdown */
    Context *main_context = nullptr;
    Context *running = nullptr; /* null while the harness runs */

    uint64_t now = 0;
    uint64_t next_tick = kForever;
    bool ticking = false;
    uint64_t run_limit = kForever;
    uint64_t deadline = kForever; /* earliest of next event and next tick */
    uint64_t read_cost_ns = 100;

    uint32_t basepri = 0;
    uint32_t primask = 0;
    unsigned exception = 0;
    UBaseType_t critical_nesting = kNestingBeforeStart;
    bool scheduler_started = false;
    std::array<Interrupt, kExceptionCount> interrupts{};
    unsigned pending_count = 0;
    std::array<uint64_t, kExceptionCount / 64> pending_bits{}; /* mirrors Interrupt::pending */

    bool waiting_for_interrupt = false;
    uint64_t wait_until = kForever;
    bool advance_requested = false;
    uint64_t advance_target = 0;

    std::map<std::pair<uint64_t, EventId>, std::function<void()>> events;
    std::unordered_map<EventId, uint64_t> event_times;
    EventId next_event_id = 1;

    bool halted = false;
    bool restart_requested = false;
    std::string halt_reason;
    Stats stats;

    bool realtime = false;
    std::chrono::steady_clock::time_point wall_anchor;
    uint64_t sim_anchor = 0;
};

Machine m;

[[noreturn]] void fatal(const char *what) {
    fprintf(stderr, "simulator: %s\n", what);
    abort();
}

/* ---- time ---- */

uint64_t first_event_time() { return m.events.empty() ? kForever : m.events.begin()->first.first; }

void recompute_deadline() { m.deadline = std::min(first_event_time(), m.ticking ? m.next_tick : kForever); }

void set_pending(unsigned exception) {
    Interrupt &irq = m.interrupts[exception];
    if (!irq.pending) {
        irq.pending = true;
        m.pending_count++;
        m.pending_bits[exception / 64] |= 1ULL << (exception % 64);
    }
}

void clear_pending(unsigned exception) {
    Interrupt &irq = m.interrupts[exception];
    if (irq.pending) {
        irq.pending = false;
        m.pending_count--;
        m.pending_bits[exception / 64] &= ~(1ULL << (exception % 64));
    }
}

/* Calls visit(exception) for every pending exception, in ascending order. */
template <typename Visit> void for_each_pending(Visit visit) {
    for (unsigned word = 0; word < m.pending_bits.size(); ++word) {
        uint64_t bits = m.pending_bits[word];
        while (bits != 0) {
            visit(word * 64 + (unsigned)__builtin_ctzll(bits));
            bits &= bits - 1;
        }
    }
}

void pace_to_wall_clock() {
    if (!m.realtime) {
        return;
    }
    const auto due = m.wall_anchor + std::chrono::nanoseconds(m.now - m.sim_anchor);
    std::this_thread::sleep_until(due);
}

/* Harness side: moves time to `target`, or to the first deadline before it,
 * and handles the tick and the model events due then. */
void advance_step(uint64_t target) {
    /* Running code stops at every tick; the idle task's wait jumps over the
     * ticks that wake nobody (its target is bounded by the next wake-up). */
    const bool stop_at_tick = m.ticking && !m.waiting_for_interrupt;
    uint64_t t = std::min({target, first_event_time(), stop_at_tick ? m.next_tick : kForever, m.run_limit});
    m.now = std::max(m.now, t);
    if (m.ticking && m.now >= m.next_tick) {
        const uint64_t crossed = (m.now - m.next_tick) / kNsPerTick + 1;
        m.next_tick += crossed * kNsPerTick;
        Interrupt &systick = m.interrupts[kExceptionSysTick];
        if (m.waiting_for_interrupt) {
            /* The idle jump: none of these ticks wakes a task before the last
             * (the jump ends there at the latest), so count them at once. */
            const uint64_t skipped = crossed - 1 + (systick.pending ? 1 : 0);
            if (skipped > 0) {
                vTaskStepTick((TickType_t)skipped);
            }
        }
        /* Otherwise a tick that is already pending absorbs the others, as
         * the hardware's single pending bit does while interrupts are masked. */
        set_pending(kExceptionSysTick);
    }
    while (!m.events.empty() && m.events.begin()->first.first <= m.now) {
        auto node = m.events.extract(m.events.begin());
        m.event_times.erase(node.key().second);
        m.stats.events++;
        node.mapped()();
    }
    recompute_deadline();
    pace_to_wall_clock();
}

/* ---- contexts ---- */

Context *current_context() {
    if (!m.scheduler_started) {
        return m.main_context;
    }
    Context *context = nullptr;
    memcpy(&context, pxCurrentTCB->pxTopOfStack, sizeof(context));
    return context;
}

void to_harness() {
    Context *self = m.running;
    detail::context_switch(self, detail::host_context());
}

void resume(Context *context) {
    m.running = context;
    detail::context_switch(detail::host_context(), context);
    m.running = nullptr;
}

Context *new_context(detail::ContextEntry entry) {
    Context *context = detail::context_create(m.options.host_stack_bytes, entry);
    context->next = m.contexts;
    if (m.contexts != nullptr) {
        m.contexts->prev = context;
    }
    m.contexts = context;
    return context;
}

void delete_context(Context *context) {
    if (context == m.running) {
        fatal("a context cannot release itself");
    }
    if (context->prev != nullptr) {
        context->prev->next = context->next;
    } else {
        m.contexts = context->next;
    }
    if (context->next != nullptr) {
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

/* ---- interrupts ---- */

uint8_t priority_of(unsigned exception) {
    if (exception == kExceptionSysTick || exception == kExceptionPendSV) {
        return kKernelPriority;
    }
    return m.interrupts[exception].priority;
}

bool unmasked(unsigned exception) {
    if (m.primask != 0) {
        return false;
    }
    return m.basepri == 0 || ((uint32_t)priority_of(exception) << (8 - configPRIO_BITS)) < m.basepri;
}

bool deliverable(unsigned exception) {
    const Interrupt &irq = m.interrupts[exception];
    if (!irq.pending || !unmasked(exception)) {
        return false;
    }
    if (exception == kExceptionSysTick || exception == kExceptionPendSV) {
        return true;
    }
    return irq.enabled;
}

/* The most urgent deliverable exception: lowest priority value, then lowest
 * number; the context switch comes last, after every handler. Returns 0 if none. */
unsigned next_deliverable() {
    if (m.pending_count == 0 || m.exception != 0) {
        return 0;
    }
    unsigned best = 0;
    for_each_pending([&best](unsigned exception) {
        if (exception == kExceptionPendSV || !deliverable(exception)) {
            return;
        }
        if (best == 0 || priority_of(exception) < priority_of(best)) {
            best = exception;
        }
    });
    if (best == 0 && deliverable(kExceptionPendSV)) {
        best = kExceptionPendSV;
    }
    return best;
}

/* Runs `body` as exception `exception` on the current context's stack. */
template <typename Body> void in_exception(unsigned exception, Body body) {
    Context *self = m.running;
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
    if (switch_required != pdFALSE) {
        set_pending(kExceptionPendSV);
    }
}

void switch_context() {
    if (!m.scheduler_started) {
        return;
    }
    TCB_t *before = pxCurrentTCB;
    in_exception(kExceptionPendSV, [] { vTaskSwitchContext(); });
    if (pxCurrentTCB != before) {
        m.stats.context_switches++;
        to_harness(); /* the harness resumes the new current task */
    }
}

void run_handler(unsigned exception) {
    m.stats.interrupts++;
    in_exception(exception, [exception] {
        if (exception == kExceptionSysTick) {
            tick_handler();
        } else if (m.interrupts[exception].handler) {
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
    if (m.running == nullptr) {
        return;
    }
    for (;;) {
        if (m.deadline <= m.now) {
            request_advance(m.now);
            continue;
        }
        const unsigned exception = next_deliverable();
        if (exception == 0) {
            return;
        }
        clear_pending(exception);
        if (exception == kExceptionPendSV) {
            switch_context();
        } else {
            run_handler(exception);
        }
    }
}

/* Context side: busy code spends `ns` of simulated time. */
void consume(uint64_t ns) {
    const uint64_t target = m.now + ns;
    while (m.now < target) {
        if (target < m.deadline && target <= m.run_limit) {
            m.now = target;
            break;
        }
        request_advance(target);
        sync();
    }
}

/* ---- entries ---- */

[[noreturn]] void main_entry(Context *) {
    sync();
    m.main_function();
    halt("main returned");
    fatal("halted context resumed");
}

[[noreturn]] void task_entry(Context *self) {
    sync();
    self->task_function(self->task_parameter);
    configTASK_RETURN_ADDRESS();
    halt("a task function returned");
    fatal("halted context resumed");
}

/* ---- the run loop ---- */

bool any_deliverable() {
    bool found = false;
    for_each_pending([&found](unsigned exception) { found = found || deliverable(exception); });
    return found;
}

Outcome run_loop(uint64_t limit, const std::function<bool()> *condition) {
    if (!m.booted) {
        fatal("run before boot");
    }
    if (m.running != nullptr) {
        fatal("run from inside the simulated system");
    }
    m.run_limit = limit;
    /* Everything due at `limit` runs; the run ends when time would have to
     * pass it. */
    for (;;) {
        if (m.halted) {
            return m.restart_requested ? Outcome::RestartRequested : Outcome::Halted;
        }
        if (condition != nullptr && (*condition)()) {
            return Outcome::ConditionMet;
        }
        if (m.advance_requested) {
            if (m.advance_target > m.now && m.now >= limit) {
                return Outcome::TimeReached; /* the request stands for the next run */
            }
            m.advance_requested = false;
            advance_step(m.advance_target);
            continue;
        }
        if (m.now > limit) {
            return Outcome::TimeReached;
        }
        if (m.waiting_for_interrupt && !any_deliverable()) {
            if (m.now >= limit) {
                return Outcome::TimeReached;
            }
            const uint64_t until = std::min({first_event_time(), m.wait_until, limit});
            if (until == kForever) {
                return Outcome::Idle;
            }
            advance_step(until);
            continue;
        }
        resume(current_context());
    }
}

} // namespace

/* ---- harness API ---- */

const char *to_string(Outcome outcome) {
    switch (outcome) {
    case Outcome::TimeReached:
        return "time reached";
    case Outcome::ConditionMet:
        return "condition met";
    case Outcome::Halted:
        return "halted";
    case Outcome::RestartRequested:
        return "restart requested";
    case Outcome::Idle:
        return "idle";
    }
    return "?";
}

void boot(std::function<void()> entry, const BootOptions &options) {
    shutdown();
    m.options = options;
    m.read_cost_ns = std::max<uint64_t>(1, (uint64_t)options.cycle_read_cost * 1000 / (kCoreClockHz / 1'000'000));
    m.realtime = options.realtime;
    m.wall_anchor = std::chrono::steady_clock::now();
    m.sim_anchor = 0;
    m.main_function = std::move(entry);
    m.main_context = new_context(main_entry);
    m.booted = true;
}

void shutdown() {
    if (m.running != nullptr) {
        fatal("shutdown from inside the simulated system");
    }
    while (m.contexts != nullptr) {
        delete_context(m.contexts);
    }
    m = Machine{};
    vKernelResetState();
}

bool booted() { return m.booted; }

Outcome run_until(uint64_t time_ns) { return run_loop(time_ns, nullptr); }

Outcome run_for(uint64_t duration_ns) {
    return run_loop(duration_ns > kForever - m.now ? kForever : m.now + duration_ns, nullptr);
}

Outcome run_until(const std::function<bool()> &condition, uint64_t time_limit_ns) {
    return run_loop(time_limit_ns, &condition);
}

Outcome run() { return run_loop(kForever, nullptr); }

uint64_t now_ns() { return m.now; }

void halt(std::string_view reason) {
    {
        HostAllocScope scope;
        if (!m.halted) {
            m.halted = true;
            m.halt_reason.assign(reason.data(), reason.size());
        }
    }
    if (m.running != nullptr) {
        to_harness();
        fatal("halted context resumed");
    }
}

bool halted() { return m.halted; }

void restart(std::string_view reason) {
    if (!m.halted) {
        m.restart_requested = true;
    }
    halt(reason);
}

bool restart_requested() { return m.restart_requested; }

const std::string &halt_reason() { return m.halt_reason; }

void set_realtime(bool realtime) {
    m.realtime = realtime;
    m.wall_anchor = std::chrono::steady_clock::now();
    m.sim_anchor = m.now;
}

EventId schedule_at(uint64_t time_ns, std::function<void()> action) {
    HostAllocScope scope;
    const EventId id = m.next_event_id++;
    const uint64_t time = std::max(time_ns, m.now);
    m.events.emplace(std::make_pair(time, id), std::move(action));
    m.event_times.emplace(id, time);
    recompute_deadline();
    return id;
}

EventId schedule_in(uint64_t delay_ns, std::function<void()> action) {
    return schedule_at(delay_ns > kForever - m.now ? kForever - 1 : m.now + delay_ns, std::move(action));
}

bool cancel(EventId id) {
    HostAllocScope scope;
    auto found = m.event_times.find(id);
    if (found == m.event_times.end()) {
        return false;
    }
    m.events.erase(std::make_pair(found->second, id));
    m.event_times.erase(found);
    recompute_deadline();
    return true;
}

void irq_set_handler(unsigned exception, std::function<void()> handler) {
    HostAllocScope scope;
    if (exception >= kExceptionCount || exception == kExceptionSysTick || exception == kExceptionPendSV) {
        fatal("irq_set_handler: not a settable exception");
    }
    m.interrupts[exception].handler = std::move(handler);
}

void irq_set_priority(unsigned exception, uint8_t priority) {
    if (exception >= kExceptionCount || priority > 15) {
        fatal("irq_set_priority: out of range");
    }
    m.interrupts[exception].priority = priority;
}

uint8_t irq_get_priority(unsigned exception) { return exception < kExceptionCount ? priority_of(exception) : 0; }

void irq_enable(unsigned exception) {
    if (exception >= kExceptionCount) {
        fatal("irq_enable: out of range");
    }
    m.interrupts[exception].enabled = true;
}

void irq_disable(unsigned exception) {
    if (exception >= kExceptionCount) {
        fatal("irq_disable: out of range");
    }
    m.interrupts[exception].enabled = false;
}

bool irq_is_enabled(unsigned exception) { return exception < kExceptionCount && m.interrupts[exception].enabled; }

void irq_set_pending(unsigned exception) {
    if (exception >= kExceptionCount) {
        fatal("irq_set_pending: out of range");
    }
    set_pending(exception);
}

void irq_clear_pending(unsigned exception) {
    if (exception < kExceptionCount) {
        clear_pending(exception);
    }
}

bool irq_is_pending(unsigned exception) { return exception < kExceptionCount && m.interrupts[exception].pending; }

unsigned current_exception() { return m.exception; }

bool system_code_running() { return m.running != nullptr && m.running->host_scope_depth == 0; }

HostAllocScope::HostAllocScope() : saved_(m.running != nullptr) {
    if (saved_) {
        m.running->host_scope_depth++;
    }
}

HostAllocScope::~HostAllocScope() {
    if (saved_) {
        m.running->host_scope_depth--;
    }
}

uint32_t cycle_counter_read() {
    if (m.running != nullptr) {
        consume(m.read_cost_ns);
        sync();
    }
    /* 160 cycles per microsecond: 4 cycles every 25 ns. */
    return (uint32_t)(m.now * 4 / 25);
}

void delay_us(uint32_t microseconds) {
    if (m.running != nullptr) {
        consume((uint64_t)microseconds * 1000);
        sync();
    }
}

Stats stats() { return m.stats; }

} // namespace sim

/* ---- C entry points ---- */

extern "C" uint32_t sim_cycle_counter_read(void) { return sim::cycle_counter_read(); }

extern "C" void sim_delay_us(uint32_t microseconds) { sim::delay_us(microseconds); }

/* ---- the kernel's port ---- */

using sim::m;

StackType_t *pxPortInitialiseStack(StackType_t *pxTopOfStack, TaskFunction_t pxCode, void *pvParameters) {
    Context *context = sim::new_context(sim::task_entry);
    context->task_function = pxCode;
    context->task_parameter = pvParameters;
    /* The task's own stack only records where its host context is: two words at its top. */
    StackType_t *slot = pxTopOfStack - 1;
    memcpy(slot, &context, sizeof(context));
    static_assert(sizeof(Context *) <= 2 * sizeof(StackType_t), "a context pointer fits two stack words");
    return slot;
}

void vPortReleaseTaskContext(StackType_t *pxTopOfStack) {
    Context *context = nullptr;
    memcpy(&context, pxTopOfStack, sizeof(context));
    sim::delete_context(context);
}

BaseType_t xPortStartScheduler(void) {
    if (m.running != m.main_context) {
        sim::fatal("the scheduler must be started from main");
    }
    m.critical_nesting = 0;
    m.basepri = 0;
    m.primask = 0;
    m.scheduler_started = true;
    m.ticking = true;
    m.next_tick = m.now + sim::kNsPerTick;
    sim::recompute_deadline();
    sim::to_harness(); /* main is never resumed: the harness runs the first task */
    return pdFALSE;
}

void vPortEndScheduler(void) { sim::halt("the scheduler was ended"); }

void vPortEnterCritical(void) {
    (void)ulPortRaiseBASEPRI();
    m.critical_nesting++;
    /* Only the interrupt-safe forms belong in interrupt handlers. */
    if (m.critical_nesting == 1) {
        configASSERT(m.exception == 0);
    }
}

void vPortExitCritical(void) {
    configASSERT(m.critical_nesting > 0);
    m.critical_nesting--;
    if (m.critical_nesting == 0) {
        vPortSetBASEPRI(0);
    }
}

uint32_t ulPortRaiseBASEPRI(void) {
    const uint32_t original = m.basepri;
    m.basepri = sim::kKernelMask;
    return original;
}

void vPortSetBASEPRI(uint32_t ulNewMaskValue) {
    const bool lowered = ulNewMaskValue == 0 || (m.basepri != 0 && ulNewMaskValue > m.basepri);
    m.basepri = ulNewMaskValue;
    if (lowered && m.exception == 0) {
        sim::sync(); /* interrupts held back by the mask run now */
    }
}

uint32_t ulPortGetPRIMASK(void) { return m.primask; }

void vPortSetPRIMASK(uint32_t ulNewPriMask) {
    const bool lowered = m.primask != 0 && ulNewPriMask == 0;
    m.primask = ulNewPriMask != 0 ? 1 : 0;
    if (lowered && m.exception == 0) {
        sim::sync();
    }
}

BaseType_t xPortIsInsideInterrupt(void) { return m.exception != 0 ? pdTRUE : pdFALSE; }

BaseType_t xPortIsInterruptMasked(void) { return (m.basepri != 0 || m.primask != 0) ? pdTRUE : pdFALSE; }

uint32_t ulPortGetExceptionNumber(void) { return m.exception; }

UBaseType_t uxPortGetCriticalNesting(void) { return m.critical_nesting; }

void vPortYield(void) {
    sim::set_pending(sim::kExceptionPendSV);
    sim::sync();
}

void vPortYieldFromISR(void) {
    sim::set_pending(sim::kExceptionPendSV);
    if (m.exception == 0) {
        sim::sync(); /* called from task code (with interrupts masked, usually): switch once unmasked */
    }
}

void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime) {
    if (m.running == nullptr) {
        return;
    }
    if (sim::any_deliverable() || m.deadline <= m.now || xExpectedIdleTime == 0) {
        sim::sync();
        return;
    }
    m.waiting_for_interrupt = true;
    m.wait_until = xExpectedIdleTime == portMAX_DELAY
                       ? sim::kForever
                       : m.next_tick + (uint64_t)(xExpectedIdleTime - 1) * sim::kNsPerTick;
    sim::to_harness();
    m.waiting_for_interrupt = false;
    sim::sync();
}

void vPortHaltSystem(void) {
    if (m.running == nullptr) {
        fprintf(stderr, "simulator: halt outside the simulated system\n");
        abort();
    }
    sim::halt("system halted");
    sim::fatal("halted context resumed");
}
