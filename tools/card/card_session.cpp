#include "card_session.h"

#include <corvid_sim/device.h>
#include <sim_sd_card.h>
#include <storage/storage_i.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal.h>

#include <optional>

// The storage service stamps changes with the real-time clock. Weak: where the
// simulated clock (targets/sim/rtc) is linked in, its stamp wins; otherwise it is 0.
extern "C" __attribute__((weak)) uint32_t tarn_hal_rtc_get_timestamp(void) {
    return 0;
}

namespace corvid_card {

namespace {

constexpr uint32_t kToolStackBytes = 16 * 1024;

struct Run {
    const std::function<void(Storage*)>* body = nullptr;
    SessionOptions options;
    bool finished = false;
    std::optional<std::string> error;
};

// One simulated system per process, so one session at a time.
Run* current_run = nullptr;

void record_error(Run* run, const char* text) {
    sim::HostAllocScope scope;
    run->error = text;
}

int32_t tool_thread(void* context) {
    Run* run = static_cast<Run*>(context);
    Storage* storage = nullptr;
    if(run->options.start_storage) {
        // As the service table starts it.
        TarnThread* service = tarn_thread_alloc_service("StorageSrv", 8192, storage_srv, NULL);
        tarn_thread_set_appid(service, "storage");
        tarn_thread_start(service);
        storage = static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
        if(run->options.writable_backup) storage_backup_set_readonly(storage, false);
    }
    // The body is host code compiled with exceptions; none may cross into system code.
    try {
        (*run->body)(storage);
    } catch(const std::exception& error) {
        record_error(run, error.what());
    } catch(...) {
        record_error(run, "unexpected failure");
    }
    if(storage != nullptr) tarn_record_close(RECORD_STORAGE);
    run->finished = true;
    return 0;
}

int32_t session_init_thread(void*) {
    tarn_hal_init();
    tarn_hal_serial_control_set_logging_config(TarnHalSerialIdUsart6, 230400);
    TarnThread* thread = tarn_thread_alloc_ex("CorvidTool", kToolStackBytes, tool_thread, current_run);
    tarn_thread_start(thread);
    tarn_background();
}

// The image's start-up without the service table: the core runtime, the console and
// the tool thread.
void session_image() {
    tarn_init();
    tarn_hal_init_early();
    TarnThread* init = tarn_thread_alloc_ex("Init", 4096, session_init_thread, nullptr);
    tarn_thread_set_priority(init, TarnThreadPriorityInit);
    tarn_thread_start(init);
    tarn_run();
    tarn_crash("Kernel is Dead");
}

// Keeps the slot empty whatever happens, so the image file is closed afterwards.
struct SlotGuard {
    ~SlotGuard() { sim::sd_card_slot().eject(); }
};

} // namespace

void fail(const std::string& message) {
    sim::HostAllocScope scope;
    throw CardError(message);
}

void host(const std::function<void()>& action) {
    sim::HostAllocScope scope;
    action();
}

SessionLog run_on_card(
    const std::filesystem::path& image, const std::function<void(Storage*)>& body, const SessionOptions& options) {
    if(current_run != nullptr) throw std::logic_error("one card session at a time");
    if(!std::filesystem::is_regular_file(image)) throw CardError("no card image at " + image.string());

    SlotGuard slot;
    try {
        sim::sd_card_slot().insert(image);
    } catch(const std::exception& error) {
        throw CardError("cannot use " + image.string() + " as a card: " + error.what());
    }

    Run run;
    run.body = &body;
    run.options = options;
    current_run = &run;

    corvid_sim::DeviceOptions device_options;
    device_options.debug_flag = options.debug_log;
    device_options.image = session_image;
    corvid_sim::Device device(device_options);
    device.boot();
    device.run_until([&run] { return run.finished; }, options.time_limit_ms);
    current_run = nullptr;

    SessionLog log{device.console()};
    std::optional<corvid_sim::CrashReport> crash = device.crash();
    const bool finished = run.finished;
    device.shutdown();

    if(crash) {
        throw CardError(
            "the simulated device stopped (" + crash->message + " in " + crash->origin + ")\n" + log.console);
    }
    if(!finished) throw CardError("the card work did not finish in time\n" + log.console);
    if(run.error) throw CardError(*run.error);
    return log;
}

} // namespace corvid_card
