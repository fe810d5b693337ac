/*
 * Simulated time: the deadline (next model event or tick), moving time on the
 * harness side, running code's spending of time, model events and the cycle
 * counter.
 */
#include "sim_machine.h"

#include <algorithm>
#include <thread>

#include <task.h>

namespace sim {
namespace detail {

uint64_t first_event_time() { return m.events.empty() ? kForever : m.events.begin()->first.first; }

void recompute_deadline() { m.deadline = std::min(first_event_time(), m.ticking ? m.next_tick : kForever); }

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

} // namespace detail

using namespace detail;

uint64_t now_ns() { return m.now; }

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

} // namespace sim

/* ---- C entry points ---- */

extern "C" uint32_t sim_cycle_counter_read(void) { return sim::cycle_counter_read(); }

extern "C" void sim_delay_us(uint32_t microseconds) { sim::delay_us(microseconds); }
