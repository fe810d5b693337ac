#include "fuzz_device.h"

#include <card_image.h>
#include <sim_kernel.h>
#include <sim_sd_card.h>
#include <tarn_test.h>

#include <tarn/tarn.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

extern "C" int32_t storage_srv(void* p);

namespace corvid_fuzz {

namespace fs = std::filesystem;

namespace {

// A small card (two exFAT partitions of a few MiB) keeps the per-input copy cheap.
struct Cards {
    fs::path dir;
    fs::path pristine;
    fs::path working;

    Cards() {
        dir = fs::temp_directory_path() / ("corvid-fuzz-" + std::to_string(getpid()));
        fs::create_directories(dir);
        pristine = dir / "pristine.img";
        working = dir / "card.img";
        corvid::testing::CardImageOptions options;
        options.card_bytes = 32ull << 20;
        options.backup_sectors = (8ull << 20) / corvid::testing::kCardSectorSize;
        corvid::testing::make_card_image(pristine, options);
    }
    // The slot is empty between runs (and may be gone already at exit).
    ~Cards() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Cards& cards() {
    static Cards instance;
    return instance;
}

} // namespace

void run_on_card(const std::function<void(Storage*)>& body, uint64_t time_limit_ms) {
    Cards& c = cards();
    sim::sd_card_slot().eject();
    corvid::testing::copy_card_image(c.pristine, c.working);
    sim::sd_card_slot().insert(c.working);
    corvid::testing::Options options;
    options.stack_size = 8192;
    options.time_limit_ms = time_limit_ms;
    const corvid::testing::Result result = corvid::testing::run(
        [&] {
            TarnThread* thread = tarn_thread_alloc_service("StorageSrv", 8192, storage_srv, NULL);
            tarn_thread_set_appid(thread, "storage");
            tarn_thread_start(thread);
            Storage* storage = static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
            body(storage);
            tarn_record_close(RECORD_STORAGE);
        },
        options);
    sim::sd_card_slot().eject();
    if(result.crash) {
        fail("crash report: " + result.crash->message + "\n" + result.console);
    }
    if(!result.finished) {
        fail("the run did not finish within " + std::to_string(time_limit_ms) + " simulated ms\n" + result.console);
    }
}

void put_file(Storage* storage, const char* path, std::string_view bytes) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, bytes.data(), bytes.size()) == bytes.size();
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    if(!ok) {
        fail(std::string("cannot write ") + path + " on the fresh card");
    }
}

} // namespace corvid_fuzz
