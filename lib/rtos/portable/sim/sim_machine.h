/*
 * The simulated processor's state, shared by the parts of the host port:
 * time and model events (sim_time.cpp), contexts (sim_contexts.cpp), the
 * interrupt controller (sim_interrupts.cpp), the run loop and the harness API
 * (sim_kernel.cpp) and the kernel's port functions (sim_port.cpp). Internal
 * to the port.
 */
#pragma once

#include <stdint.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <FreeRTOS.h>

#include "context.h"
#include "sim_kernel.h"

namespace sim::detail {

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

struct EventEntry {
    uint64_t time;
    EventId id;
};

struct EventSlot {
    EventId id = 0; /* 0: free */
    EventAction action;
};

/* Bits of an event id that name its slot (events pending at once). */
constexpr unsigned kEventSlotBits = 24;

struct Machine {
    bool booted = false;
    BootOptions options;
    std::function<void()> main_function;

    Context* contexts = nullptr; /* every live context, for shutdown */
    Context* main_context = nullptr;
    Context* running = nullptr; /* null while the harness runs */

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

    /* Scheduled events: a binary heap ordered by time, then by id (ids grow
     * with every schedule, so equal times run in the order scheduled). An
     * id's low bits name the slot that holds the action; a cancelled event
     * frees its slot at once and its heap entry is skipped when it surfaces. */
    std::vector<EventEntry> event_heap;
    std::vector<EventSlot> event_slots;
    std::vector<uint32_t> free_event_slots;
    uint64_t next_event_sequence = 1;

    bool halted = false;
    bool restart_requested = false;
    std::string halt_reason;
    Stats stats;

    bool realtime = false;
    std::chrono::steady_clock::time_point wall_anchor;
    uint64_t sim_anchor = 0;
};

extern Machine m;

[[noreturn]] void fatal(const char* what);

/* time (sim_time.cpp) */
uint64_t first_event_time();
void recompute_deadline();
void advance_step(uint64_t target);
void consume(uint64_t ns);

/* contexts (sim_contexts.cpp) */
Context* current_context();
void to_harness();
void resume(Context* context);
Context* new_context(ContextEntry entry);
void delete_context(Context* context);
void request_advance(uint64_t target);
[[noreturn]] void main_entry(Context*);
[[noreturn]] void task_entry(Context* self);

/* interrupts (sim_interrupts.cpp) */
void set_pending(unsigned exception);
void clear_pending(unsigned exception);
bool any_deliverable();
unsigned next_deliverable(); /* the exception sync() would deliver now, 0 if none */
void sync();

/* Calls visit(exception) for every pending exception, in ascending order. */
template <typename Visit>
void for_each_pending(Visit visit) {
    for(unsigned word = 0; word < m.pending_bits.size(); ++word) {
        uint64_t bits = m.pending_bits[word];
        while(bits != 0) {
            visit(word * 64 + (unsigned)__builtin_ctzll(bits));
            bits &= bits - 1;
        }
    }
}

} // namespace sim::detail
