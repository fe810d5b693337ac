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
#include "sim_machine.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include <task.h>

#include "kernel_private.h"

namespace sim {
namespace detail {

Machine m;

[[noreturn]] void fatal(const char* what) {
    fprintf(stderr, "simulator: %s\n", what);
    abort();
}

/* ---- the run loop ---- */

Outcome run_loop(uint64_t limit, const std::function<bool()>* condition) {
    if(!m.booted) {
        fatal("run before boot");
    }
    if(m.running != nullptr) {
        fatal("run from inside the simulated system");
    }
    m.run_limit = limit;
    /* Everything due at `limit` runs; the run ends when time would have to
     * pass it. */
    for(;;) {
        if(m.halted) {
            return m.restart_requested ? Outcome::RestartRequested : Outcome::Halted;
        }
        if(condition != nullptr && (*condition)()) {
            return Outcome::ConditionMet;
        }
        if(m.advance_requested) {
            if(m.advance_target > m.now && m.now >= limit) {
                return Outcome::TimeReached; /* the request stands for the next run */
            }
            m.advance_requested = false;
            advance_step(m.advance_target);
            continue;
        }
        if(m.now > limit) {
            return Outcome::TimeReached;
        }
        if(m.waiting_for_interrupt && !any_deliverable()) {
            if(m.now >= limit) {
                return Outcome::TimeReached;
            }
            const uint64_t until = std::min({first_event_time(), m.wait_until, limit});
            if(until == kForever) {
                return Outcome::Idle;
            }
            advance_step(until);
            continue;
        }
        resume(current_context());
    }
}

} // namespace detail

using namespace detail;

/* ---- harness API ---- */

const char* to_string(Outcome outcome) {
    switch(outcome) {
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

void boot(std::function<void()> entry, const BootOptions& options) {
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
    if(m.running != nullptr) {
        fatal("shutdown from inside the simulated system");
    }
    while(m.contexts != nullptr) {
        delete_context(m.contexts);
    }
    m = Machine{};
    vKernelResetState();
}

bool booted() {
    return m.booted;
}

Outcome run_until(uint64_t time_ns) {
    return run_loop(time_ns, nullptr);
}

Outcome run_for(uint64_t duration_ns) {
    return run_loop(duration_ns > kForever - m.now ? kForever : m.now + duration_ns, nullptr);
}

Outcome run_until(const std::function<bool()>& condition, uint64_t time_limit_ns) {
    return run_loop(time_limit_ns, &condition);
}

Outcome run() {
    return run_loop(kForever, nullptr);
}

void halt(std::string_view reason) {
    {
        HostAllocScope scope;
        if(!m.halted) {
            m.halted = true;
            m.halt_reason.assign(reason.data(), reason.size());
        }
    }
    if(m.running != nullptr) {
        to_harness();
        fatal("halted context resumed");
    }
}

bool halted() {
    return m.halted;
}

void restart(std::string_view reason) {
    if(!m.halted) {
        m.restart_requested = true;
    }
    halt(reason);
}

bool restart_requested() {
    return m.restart_requested;
}

const std::string& halt_reason() {
    return m.halt_reason;
}

bool system_code_running() {
    return m.running != nullptr && m.running->host_scope_depth == 0;
}

HostAllocScope::HostAllocScope() : saved_(m.running != nullptr) {
    if(saved_) {
        m.running->host_scope_depth++;
    }
}

HostAllocScope::~HostAllocScope() {
    if(saved_) {
        m.running->host_scope_depth--;
    }
}

Stats stats() {
    return m.stats;
}

} // namespace sim
