#include "tarn_test.h"

#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal.h>

namespace corvid::testing {

namespace {

struct Run {
    const std::function<void()>* body;
    uint32_t stack_size;
    bool finished;
};

Run* current_run = nullptr;

int32_t test_thread(void* context) {
    Run* run = static_cast<Run*>(context);
    (*run->body)();
    run->finished = true;
    return 0;
}

int32_t test_init_thread(void* context) {
    (void)context;
    tarn_hal_init();
    tarn_hal_serial_control_set_logging_config(TarnHalSerialIdUsart6, 230400);
    TarnThread* thread = tarn_thread_alloc_ex("Test", current_run->stack_size, test_thread, current_run);
    tarn_thread_start(thread);
    tarn_background();
}

/* The image's start-up, reduced to the core runtime and the console. */
void test_image() {
    tarn_init();
    tarn_hal_init_early();
    TarnThread* init = tarn_thread_alloc_ex("Init", 4096, test_init_thread, nullptr);
    tarn_thread_set_priority(init, TarnThreadPriorityInit);
    tarn_thread_start(init);
    tarn_run();
    tarn_crash("Kernel is Dead");
}

corvid_sim::DeviceOptions device_options(const Options& options, std::function<void()> image) {
    corvid_sim::DeviceOptions device;
    device.debug_flag = options.debug_log;
    device.heap_track_mode = options.heap_track_mode;
    device.echo_console = options.echo_console;
    device.image = std::move(image);
    return device;
}

Result finish(corvid_sim::Device& device, sim::Outcome outcome, bool finished) {
    Result result;
    result.finished = finished;
    result.outcome = outcome;
    result.end_ms = device.now_ms();
    result.console = device.console();
    result.crash = device.crash();
    device.shutdown();
    return result;
}

} // namespace

Result run(const std::function<void()>& body, const Options& options) {
    Run run{&body, options.stack_size, false};
    current_run = &run;
    corvid_sim::Device device(device_options(options, test_image));
    device.boot();
    sim::Outcome outcome = device.run_until(
        [&run, &options] { return run.finished || (options.stop_when && options.stop_when()); }, options.time_limit_ms);
    current_run = nullptr;
    return finish(device, outcome, run.finished);
}

Result run_as_main(const std::function<void()>& body, const Options& options) {
    bool finished = false;
    corvid_sim::Device device(device_options(options, [&body, &finished] {
        body();
        finished = true;
    }));
    device.boot();
    sim::Outcome outcome = device.run_until([&finished] { return finished; }, options.time_limit_ms);
    return finish(device, outcome, finished);
}

} // namespace corvid::testing
