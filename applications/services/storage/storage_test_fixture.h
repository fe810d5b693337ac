// Test fixture of the storage service: a card in the simulated slot, made by the
// independent tools the way the device lays its card out, and the service started
// inside a booted system. Host only; included by the module's tests.
#pragma once

#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <card_image.h>
#include <fresh_card.h>
#include <sim_sd_card.h>
#include <tarn_test.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "storage_i.h"

namespace storage_test {

namespace fs = std::filesystem;
using corvid::testing::CardImageOptions;

// Starts "StorageSrv" as the service table does and waits for its record. Call from
// inside a corvid::testing::run body.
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
    bool ok =
        storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) && storage_file_write(file, data, size) == size;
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

// A fresh card per test (the shared fixture of tests/support); the slot is emptied afterwards.
class CardTest : public ::testing::Test {
protected:
    void TearDown() override { card_.reset(); }

    // A card laid out by the tools with these options, inserted into the slot.
    const fs::path& insert_card(const CardImageOptions& options = {}) {
        card_.reset();
        card_.emplace(options);
        return card_->image();
    }

    // A card without a partition table.
    const fs::path& insert_blank_card(uint64_t bytes) {
        card_.reset();
        card_.emplace(corvid::testing::FreshCard::blank(bytes));
        return card_->image();
    }

    const fs::path& image() const { return card_->image(); }

    std::optional<corvid::testing::FreshCard> card_;
};

} // namespace storage_test
