// Test fixture of the storage service: a card in the simulated slot, made by the
// independent tools the way the device lays its card out, and the service started
// inside a booted system. Host only; included by the module's tests.
#pragma once

#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <card_image.h>
#include <sim_sd_card.h>
#include <tarn_test.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "storage_i.h"

namespace storage_test {

namespace fs = std::filesystem;
using corvid::testing::CardImageOptions;

// Starts "StorageSrv" as the service table does and waits for its record. Call from
// inside a tarn_test body.
inline Storage* start_storage_service() {
    TarnThread* thread = tarn_thread_alloc_service("StorageSrv", 8192, storage_srv, NULL);
    tarn_thread_set_appid(thread, "storage");
    tarn_thread_start(thread);
    return static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
}

struct AppThread {
    const std::function<void()>* body;
};

inline int32_t app_thread_entry(void* context) {
    (*static_cast<AppThread*>(context)->body)();
    return 0;
}

// Runs `body` in a new thread with the application id `appid` and waits for it.
inline void run_as_app(const char* appid, const std::function<void()>& body, uint32_t stack = 4096) {
    AppThread context{&body};
    TarnThread* thread = tarn_thread_alloc_ex(appid, stack, app_thread_entry, &context);
    tarn_thread_set_appid(thread, appid);
    tarn_thread_start(thread);
    tarn_thread_join(thread);
    tarn_thread_free(thread);
}

// Starts `context.body` in a new thread with the application id `appid`; the caller
// joins and frees the thread, and keeps `context` alive until then.
inline TarnThread* start_app(const char* appid, AppThread& context, uint32_t stack = 4096) {
    TarnThread* thread = tarn_thread_alloc_ex(appid, stack, app_thread_entry, &context);
    tarn_thread_set_appid(thread, appid);
    tarn_thread_start(thread);
    return thread;
}

// Writes a whole file through the API; true when every byte went out and it closed.
inline bool write_file(Storage* storage, const char* path, const void* data, size_t size) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data, size) == size;
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

// Reads a whole file through the API into host memory.
inline bool read_file(Storage* storage, const char* path, std::string& out) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(ok) {
        uint64_t size = storage_file_size(file);
        char* buffer = static_cast<char*>(malloc(size + 1));
        ok = storage_file_read(file, buffer, size) == size;
        sim::HostAllocScope host;
        out.assign(buffer, size);
        free(buffer);
    }
    storage_file_close(file);
    storage_file_free(file);
    return ok;
}

// A fresh card per test, copied from one pristine image per layout; the slot holds
// it during the test and is emptied afterwards.
class CardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new fs::path(fs::temp_directory_path() / ("corvid-storage-test-" + std::to_string(getpid())));
        fs::create_directories(*scratch_);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(*scratch_, ignored);
        pristine_images().clear();
        delete scratch_;
        scratch_ = nullptr;
    }

    void TearDown() override {
        forget_image();
        sim::sd_card_slot().reset_stats();
    }

    void forget_image() {
        sim::sd_card_slot().eject();
        std::error_code ignored;
        if(!image_.empty()) fs::remove(image_, ignored);
        image_.clear();
    }

    // A card laid out by the tools with these options, inserted into the slot.
    const fs::path& insert_card(const CardImageOptions& options = {}) {
        const std::string key = std::to_string(options.card_bytes) + "-" + std::to_string(options.backup_sectors) +
                                "-" + std::to_string(options.format_backup) + std::to_string(options.format_main) +
                                "-" + options.backup_label + "-" + options.main_label;
        forget_image();
        fs::path& pristine = pristine_images()[key];
        if(pristine.empty()) {
            pristine = *scratch_ / ("pristine-" + std::to_string(pristine_images().size()) + ".img");
            corvid::testing::make_card_image(pristine, options);
        }
        image_ = *scratch_ / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".img");
        corvid::testing::copy_card_image(pristine, image_);
        sim::sd_card_slot().insert(image_);
        return image_;
    }

    // A card without a partition table.
    const fs::path& insert_blank_card(uint64_t bytes) {
        forget_image();
        image_ = *scratch_ / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".img");
        corvid::testing::make_blank_card_image(image_, bytes);
        sim::sd_card_slot().insert(image_);
        return image_;
    }

    const fs::path& image() const {
        return image_;
    }

    static std::map<std::string, fs::path>& pristine_images() {
        static std::map<std::string, fs::path> images;
        return images;
    }

    static fs::path* scratch_;
    fs::path image_;
};

inline fs::path* CardTest::scratch_ = nullptr;

} // namespace storage_test
