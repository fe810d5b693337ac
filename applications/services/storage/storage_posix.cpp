#include "storage_posix.h"

#include <map>

#include <tarn/core/check.h>

struct StoragePosix {
    Storage* storage;
    std::map<uint16_t, File*> descriptors;
};

namespace {
StoragePosix* storage_posix = nullptr;
} // namespace

extern "C" void storage_posix_init(Storage* storage) {
    tarn_check(storage_posix == nullptr);
    storage_posix = new StoragePosix{storage, {}};
}

extern "C" StoragePosix* storage_posix_get(void) {
    return storage_posix;
}

extern "C" void storage_posix_reset(void) {
    // The memory belonged to the previous run's heap, which no longer exists.
    storage_posix = nullptr;
}

extern "C" uint32_t storage_posix_descriptor_count(const StoragePosix* posix) {
    tarn_check(posix != nullptr);
    return static_cast<uint32_t>(posix->descriptors.size());
}
