// How fast the simulated device runs a busy system built on the core API:
// simulated milliseconds per wall-clock second, and context switches per wall
// second. Prints figures; not a test.
//
//   tarn_core_bench [simulated seconds]
#include <tarn/tarn.h>

#include <corvid_sim/device.h>
#include <tarn_hal/tarn_hal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr int kPairs = 4;

struct Counters {
    uint64_t messages;
    uint64_t semaphore_rounds;
    uint64_t timer_calls;
    uint64_t flag_rounds;
};

Counters counters;

struct Pair {
    TarnMessageQueue* queue;
};

int32_t producer(void* context) {
    Pair* pair = static_cast<Pair*>(context);
    for(uint32_t sequence = 0;; sequence++) {
        tarn_message_queue_put(pair->queue, &sequence, TarnWaitForever);
        // Every few messages the producer sleeps, so time moves and ticks interleave.
        if((sequence & 15U) == 15U) tarn_delay_tick(1);
    }
}

int32_t consumer(void* context) {
    Pair* pair = static_cast<Pair*>(context);
    for(;;) {
        uint32_t sequence = 0;
        tarn_message_queue_get(pair->queue, &sequence, TarnWaitForever);
        counters.messages++;
    }
}

struct PingPong {
    TarnSemaphore* ping;
    TarnSemaphore* pong;
};

int32_t pinger(void* context) {
    PingPong* game = static_cast<PingPong*>(context);
    for(;;) {
        tarn_semaphore_release(game->ping);
        tarn_semaphore_acquire(game->pong, TarnWaitForever);
        counters.semaphore_rounds++;
        tarn_delay_tick(1);
    }
}

int32_t ponger(void* context) {
    PingPong* game = static_cast<PingPong*>(context);
    for(;;) {
        tarn_semaphore_acquire(game->ping, TarnWaitForever);
        tarn_semaphore_release(game->pong);
    }
}

int32_t flag_waiter(void* context) {
    TarnEventFlag* flag = static_cast<TarnEventFlag*>(context);
    for(;;) {
        tarn_event_flag_wait(flag, 0x1, TarnFlagWaitAny, TarnWaitForever);
        counters.flag_rounds++;
    }
}

void timer_tick(void* context) {
    counters.timer_calls++;
    tarn_event_flag_set(static_cast<TarnEventFlag*>(context), 0x1);
}

void start(const char* name, TarnThreadCallback callback, void* context, TarnThreadPriority priority) {
    TarnThread* thread = tarn_thread_alloc_ex(name, 2048, callback, context);
    tarn_thread_set_priority(thread, priority);
    tarn_thread_start(thread);
}

int32_t workload(void*) {
    for(int i = 0; i < kPairs; i++) {
        Pair* pair = new Pair{tarn_message_queue_alloc(8, sizeof(uint32_t))};
        start("Producer", producer, pair, TarnThreadPriorityNormal);
        start("Consumer", consumer, pair, i % 2 ? TarnThreadPriorityHigh : TarnThreadPriorityLow);
    }
    PingPong* game = new PingPong{tarn_semaphore_alloc(1, 0), tarn_semaphore_alloc(1, 0)};
    start("Ping", pinger, game, TarnThreadPriorityNormal);
    start("Pong", ponger, game, TarnThreadPriorityHigh);
    TarnEventFlag* flag = tarn_event_flag_alloc();
    start("Flags", flag_waiter, flag, TarnThreadPriorityHighest);
    TarnTimer* timer = tarn_timer_alloc(timer_tick, TarnTimerTypePeriodic, flag);
    tarn_timer_start(timer, 1);
    return 0;
}

int32_t init(void*) {
    tarn_hal_init();
    start("Workload", workload, nullptr, TarnThreadPriorityNormal);
    tarn_background();
}

void image() {
    tarn_init();
    tarn_hal_init_early();
    TarnThread* thread = tarn_thread_alloc_ex("Init", 4096, init, nullptr);
    tarn_thread_set_priority(thread, TarnThreadPriorityInit);
    tarn_thread_start(thread);
    tarn_run();
    tarn_crash("Kernel is Dead");
}

struct Figures {
    double wall_seconds;
    double sim_ms;
    sim::Stats stats;
};

Figures measure(std::function<void()> entry, uint64_t sim_ms) {
    counters = {};
    corvid_sim::DeviceOptions options;
    options.image = std::move(entry);
    corvid_sim::Device device(options);
    device.boot();
    auto begin = std::chrono::steady_clock::now();
    device.run_until_ms(sim_ms);
    auto end = std::chrono::steady_clock::now();
    Figures figures;
    figures.wall_seconds = std::chrono::duration<double>(end - begin).count();
    figures.sim_ms = (double)device.now_ms();
    figures.stats = sim::stats();
    if(device.crash()) std::printf("crashed: %s\n", device.crash()->message.c_str());
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    uint64_t seconds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20;

    Figures busy = measure(image, seconds * 1000);
    std::printf("busy system (%d queue pairs, semaphore ping-pong, 1 ms timer + event flag):\n", kPairs);
    std::printf("  simulated %.0f ms in %.3f s wall\n", busy.sim_ms, busy.wall_seconds);
    std::printf("  %.0f simulated ms per wall second\n", busy.sim_ms / busy.wall_seconds);
    std::printf("  %.0f context switches per wall second (%llu in all)\n",
        (double)busy.stats.context_switches / busy.wall_seconds, (unsigned long long)busy.stats.context_switches);
    std::printf("  %.0f queue messages per wall second\n", (double)counters.messages / busy.wall_seconds);
    std::printf("  timer callbacks: %llu, flag rounds: %llu, semaphore rounds: %llu\n",
        (unsigned long long)counters.timer_calls, (unsigned long long)counters.flag_rounds,
        (unsigned long long)counters.semaphore_rounds);

    Figures idle = measure(corvid_sim::run_image, seconds * 1000 * 50);
    std::printf("the image after start-up (idle):\n");
    std::printf("  %.0f simulated ms per wall second\n", idle.sim_ms / idle.wall_seconds);
    return 0;
}
