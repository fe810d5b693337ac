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

namespace {

/* Heap order: the earliest time on top, then the lowest id. */
bool later(const EventEntry& a, const EventEntry& b) {
    return a.time != b.time ? a.time > b.time : a.id > b.id;
}

uint32_t slot_of(EventId id) {
    return (uint32_t)(id & ((1U << kEventSlotBits) - 1));
}

bool live(const EventEntry& entry) {
    return m.event_slots[slot_of(entry.id)].id == entry.id;
}

/* Drops cancelled entries from the top, so the top is the next event. */
void drop_cancelled_on_top() {
    while(!m.event_heap.empty() && !live(m.event_heap.front())) {
        std::pop_heap(m.event_heap.begin(), m.event_heap.end(), later);
        m.event_heap.pop_back();
    }
}

/* Takes the top event off the heap and frees its slot; returns its action. */
EventAction take_first_event() {
    const EventId id = m.event_heap.front().id;
    std::pop_heap(m.event_heap.begin(), m.event_heap.end(), later);
    m.event_heap.pop_back();
    EventSlot& slot = m.event_slots[slot_of(id)];
    EventAction action = std::move(slot.action);
    slot.id = 0;
    m.free_event_slots.push_back(slot_of(id));
    drop_cancelled_on_top();
    return action;
}

} // namespace

uint64_t first_event_time() {
    return m.event_heap.empty() ? kForever : m.event_heap.front().time;
}

void recompute_deadline() {
    m.deadline = std::min(first_event_time(), m.ticking ? m.next_tick : kForever);
}

void pace_to_wall_clock() {
    if(!m.realtime) {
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
    if(m.ticking && m.now >= m.next_tick) {
        const uint64_t crossed = (m.now - m.next_tick) / kNsPerTick + 1;
        m.next_tick += crossed * kNsPerTick;
        Interrupt& systick = m.interrupts[kExceptionSysTick];
        if(m.waiting_for_interrupt) {
            /* The idle jump: none of these ticks wakes a task before the last
             * (the jump ends there at the latest), so count them at once. */
            const uint64_t skipped = crossed - 1 + (systick.pending ? 1 : 0);
            if(skipped > 0) {
                vTaskStepTick((TickType_t)skipped);
            }
        }
        /* Otherwise a tick that is already pending absorbs the others, as
         * the hardware's single pending bit does while interrupts are masked. */
        set_pending(kExceptionSysTick);
    }
    while(!m.event_heap.empty() && m.event_heap.front().time <= m.now) {
        EventAction action = take_first_event();
        m.stats.events++;
        action();
    }
    recompute_deadline();
    pace_to_wall_clock();
}

} // namespace detail

using namespace detail;

uint64_t now_ns() {
    return m.now;
}

void set_realtime(bool realtime) {
    m.realtime = realtime;
    m.wall_anchor = std::chrono::steady_clock::now();
    m.sim_anchor = m.now;
}

EventId schedule_at(uint64_t time_ns, EventAction action) {
    HostAllocScope scope;
    uint32_t slot;
    if(!m.free_event_slots.empty()) {
        slot = m.free_event_slots.back();
        m.free_event_slots.pop_back();
    } else {
        slot = (uint32_t)m.event_slots.size();
        if(slot >= (1U << kEventSlotBits) - 1) {
            fatal("too many model events pending");
        }
        m.event_slots.emplace_back();
    }
    const EventId id = (m.next_event_sequence++ << kEventSlotBits) | slot;
    const uint64_t time = std::max(time_ns, m.now);
    m.event_slots[slot].id = id;
    m.event_slots[slot].action = std::move(action);
    m.event_heap.push_back(EventEntry{time, id});
    std::push_heap(m.event_heap.begin(), m.event_heap.end(), later);
    recompute_deadline();
    return id;
}

EventId schedule_in(uint64_t delay_ns, EventAction action) {
    return schedule_at(delay_ns > kForever - m.now ? kForever - 1 : m.now + delay_ns, std::move(action));
}

bool cancel(EventId id) {
    HostAllocScope scope;
    const uint32_t slot = slot_of(id);
    if(id == 0 || slot >= m.event_slots.size() || m.event_slots[slot].id != id) {
        return false;
    }
    m.event_slots[slot].id = 0;
    m.event_slots[slot].action.reset();
    m.free_event_slots.push_back(slot);
    drop_cancelled_on_top();
    recompute_deadline();
    return true;
}

uint32_t cycle_counter_read() {
    if(m.running != nullptr) {
        consume(m.read_cost_ns);
        sync();
    }
    /* 160 cycles per microsecond: 4 cycles every 25 ns. */
    return (uint32_t)(m.now * 4 / 25);
}

void spin_until(uint64_t time_ns) {
    while(m.now < time_ns) {
        /* With nothing to deliver, a read whose time stays before the deadline and
         * within the run only adds its cost to the time (see consume and sync):
         * those reads are added at once, the next one is made for real. */
        if(m.running != nullptr && m.deadline > m.now && next_deliverable() == 0) {
            const uint64_t cost = m.read_cost_ns;
            const uint64_t needed = (time_ns - m.now + cost - 1) / cost;
            const uint64_t limit = std::min(m.deadline - 1, m.run_limit);
            const uint64_t pure = limit > m.now ? (limit - m.now) / cost : 0;
            const uint64_t reads = std::min(needed, pure);
            m.now += reads * cost;
            if(reads == needed) {
                return;
            }
        }
        cycle_counter_read();
    }
}

void delay_us(uint32_t microseconds) {
    if(m.running != nullptr) {
        consume((uint64_t)microseconds * 1000);
        sync();
    }
}

} // namespace sim

/* ---- C entry points ---- */

extern "C" uint32_t sim_cycle_counter_read(void) {
    return sim::cycle_counter_read();
}

extern "C" void sim_delay_us(uint32_t microseconds) {
    sim::delay_us(microseconds);
}
