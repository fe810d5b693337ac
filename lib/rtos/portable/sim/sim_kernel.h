/*
 * The simulated processor that the kernel's host port runs on: boot, run and
 * tear down a simulated system; virtual time; scheduled model events;
 * simulated interrupts; the cycle counter; and the indicator that tells the
 * host allocator whether system code is running.
 *
 * Host only. One host thread runs everything: the harness, the models'
 * events, and (as coroutines) the image's `main`, its tasks and its
 * interrupt handlers. See lib/rtos/README.md for the design.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The core's cycle counter (DWT CYCCNT) at 160 MHz. Every read advances
 * simulated time by a few cycles, so a loop polling it makes progress;
 * a read may deliver due interrupts and ticks (and so switch tasks). */
uint32_t sim_cycle_counter_read(void);

/* Busy-waits `microseconds` of simulated time (interrupts and ticks are
 * delivered on the way, exactly as during a polling loop). */
void sim_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sim {

inline constexpr uint64_t kNsPerMs = 1'000'000;
inline constexpr uint64_t kNsPerTick = kNsPerMs;
inline constexpr uint32_t kCoreClockHz = 160'000'000;
inline constexpr uint64_t kForever = UINT64_MAX;

/* Exception numbers as on the Cortex-M33: 0 is thread mode, 14 PendSV (the
 * context switch), 15 SysTick, 16 + n device interrupt n. */
inline constexpr unsigned kExceptionPendSV = 14;
inline constexpr unsigned kExceptionSysTick = 15;
inline constexpr unsigned kFirstDeviceException = 16;
inline constexpr unsigned kExceptionCount = 256;

struct BootOptions {
    /* Host stack of every task and of `main` (plus one guard page). Host code
     * (models, the C library) runs on it, so it is generous. */
    size_t host_stack_bytes = 256 * 1024;
    /* Core cycles that one cycle-counter read costs. */
    uint32_t cycle_read_cost = 16;
    /* Keep simulated time from running ahead of wall-clock time. */
    bool realtime = false;
};

enum class Outcome {
    TimeReached,      /* the requested simulated time has come */
    ConditionMet,     /* the condition of run_until held */
    Halted,           /* the system halted (crash path, or halt()) */
    RestartRequested, /* the system asked for a reset (restart()); it is stopped */
    Idle,             /* nothing can ever happen again: every task waits without
                         time-out and no model event or interrupt is pending */
};

const char* to_string(Outcome outcome);

/* Boots a fresh system: `entry` (the image's main, which starts the
 * scheduler) runs in its own context at simulated time 0 once run...() is
 * called. A previous system is torn down first. */
void boot(std::function<void()> entry, const BootOptions& options = {});

/* Frees every host stack and every event, resets every kernel global and
 * the clock. Safe to call at any time from the harness (not from inside the
 * simulated system), also when nothing is booted. */
void shutdown();

bool booted();

/* Run the simulated system. Control returns to the caller at the first
 * scheduling point (context switch, idle wait, time advance) at which the
 * stop condition holds. A time limit lets everything due at that time run:
 * the run ends when time would have to pass it. The condition is evaluated
 * in host context. */
Outcome run_until(uint64_t time_ns);
Outcome run_for(uint64_t duration_ns);
Outcome run_until(const std::function<bool()>& condition, uint64_t time_limit_ns = kForever);
Outcome run(); /* until halted or idle for ever */

/* Simulated time since boot. */
uint64_t now_ns();

/* Stops the simulated system for good. From inside it (a task, main or an
 * interrupt handler) this never returns: control goes back to the harness,
 * and the halted context is discarded at shutdown. From the harness or a
 * model event it marks the system halted and returns. */
void halt(std::string_view reason);
bool halted();
const std::string& halt_reason();

/* A reset requested by the system: stops it as halt() does, but the run's outcome
 * is RestartRequested, so a harness can tell "restart" from "stopped dead". */
void restart(std::string_view reason);
bool restart_requested();

void set_realtime(bool realtime);

/* While alive, the calling context counts as host code (for models and host
 * services called from inside the simulated system). Nests. */
class HostAllocScope {
public:
    HostAllocScope();
    ~HostAllocScope();
    HostAllocScope(const HostAllocScope&) = delete;
    HostAllocScope& operator=(const HostAllocScope&) = delete;

private:
    bool saved_;
};

/* A model event's action: any callable without arguments. Small ones (the
 * usual lambda of a few captures) are kept inside, so scheduling an event
 * allocates nothing; larger ones go to the host heap. Move only. */
class EventAction {
public:
    static constexpr size_t kInlineBytes = 56;

    EventAction() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, EventAction>>>
    EventAction(F&& callable) { // NOLINT: converts like std::function
        using T = std::decay_t<F>;
        if constexpr(sizeof(T) <= kInlineBytes && alignof(T) <= alignof(std::max_align_t) &&
                     std::is_nothrow_move_constructible_v<T>) {
            ::new(static_cast<void*>(storage_)) T(std::forward<F>(callable));
            ops_ = &kInlineOps<T>;
        } else {
            HostAllocScope host;
            *reinterpret_cast<T**>(storage_) = new T(std::forward<F>(callable));
            ops_ = &kHeapOps<T>;
        }
    }
    EventAction(EventAction&& other) noexcept { take(other); }
    EventAction& operator=(EventAction&& other) noexcept {
        if(this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    EventAction(const EventAction&) = delete;
    EventAction& operator=(const EventAction&) = delete;
    ~EventAction() { reset(); }

    void operator()() { ops_->invoke(storage_); }
    explicit operator bool() const { return ops_ != nullptr; }
    void reset() {
        if(ops_ != nullptr) {
            ops_->destroy(storage_);
            ops_ = nullptr;
        }
    }

private:
    struct Ops {
        void (*invoke)(void*);
        void (*move)(void* to, void* from); /* constructs `to` from `from`, destroys `from` */
        void (*destroy)(void*);
    };
    template <typename T>
    static constexpr Ops kInlineOps = {
        [](void* p) { (*static_cast<T*>(p))(); },
        [](void* to, void* from) {
            ::new(to) T(std::move(*static_cast<T*>(from)));
            static_cast<T*>(from)->~T();
        },
        [](void* p) { static_cast<T*>(p)->~T(); },
    };
    template <typename T>
    static constexpr Ops kHeapOps = {
        [](void* p) { (**static_cast<T**>(p))(); },
        [](void* to, void* from) { *static_cast<T**>(to) = *static_cast<T**>(from); },
        [](void* p) {
            HostAllocScope host;
            delete *static_cast<T**>(p);
        },
    };
    void take(EventAction& other) {
        ops_ = other.ops_;
        if(ops_ != nullptr) {
            ops_->move(storage_, other.storage_);
            other.ops_ = nullptr;
        }
    }

    const Ops* ops_ = nullptr;
    alignas(std::max_align_t) unsigned char storage_[kInlineBytes];
};

/* Model events: `action` runs at simulated time `time_ns` (in time order,
 * equal times in the order scheduled), in host context: the system-code
 * indicator is off and the action must not call the kernel; it changes
 * model state and raises interrupts. Events in the past run at once. */
using EventId = uint64_t;
EventId schedule_at(uint64_t time_ns, EventAction action);
EventId schedule_in(uint64_t delay_ns, EventAction action);
bool cancel(EventId id); /* false if it already ran or never existed */

/* Simulated interrupts (an NVIC). A handler runs in interrupt context, one
 * at a time, the most urgent pending enabled one first (lowest priority
 * value, then lowest number). Priorities are the NVIC's 0..15; 5..15 are
 * held pending while the kernel masks interrupts (BASEPRI 0x50), all while
 * PRIMASK is set. After the last handler returns, a pended context switch
 * runs, so a task woken by an interrupt preempts at once. */
void irq_set_handler(unsigned exception, std::function<void()> handler);
void irq_set_priority(unsigned exception, uint8_t priority);
uint8_t irq_get_priority(unsigned exception);
void irq_enable(unsigned exception);
void irq_disable(unsigned exception);
bool irq_is_enabled(unsigned exception);
void irq_set_pending(unsigned exception); /* from anywhere: models, handlers, tasks */
void irq_clear_pending(unsigned exception);
bool irq_is_pending(unsigned exception);

/* The active exception number: 0 in thread mode (and in the harness). */
unsigned current_exception();

/* True while simulated system code runs (main, a task, an interrupt handler)
 * outside any HostAllocScope; false in the harness and in model events. The
 * host allocator sends allocations made while it is true to the device's
 * system heap. */
bool system_code_running();

uint32_t cycle_counter_read();
void delay_us(uint32_t microseconds);
/* Polls the cycle counter until simulated time reaches `time_ns`: the same
 * reads, interrupts and ticks as `while(now_ns() < time_ns) cycle_counter_read();`,
 * with a run of reads that can only move time taken in one step. */
void spin_until(uint64_t time_ns);

/* Counters since boot. */
struct Stats {
    uint64_t context_switches = 0;
    uint64_t interrupts = 0;
    uint64_t events = 0;
};
Stats stats();

} // namespace sim

#endif /* __cplusplus */
