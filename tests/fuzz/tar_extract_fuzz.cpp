// The resources archive as the update worker unpacks it: a file on the card,
// opened plain and opened as a compressed ("HSDS") archive, unpacked into a
// folder through the storage service, with the per-entry callback asked about
// every entry.
#include <toolbox/tar/tar_archive.h>

#include <tarn/tarn.h>

#include <cstdint>
#include <string>

#include "fuzz_device.h"

namespace {

const char* const kArchive = "/ext/update/resources.tar";

bool take_every_other(const char* name, bool, void* context) {
    if(name == nullptr) corvid_fuzz::fail("an entry without a name");
    unsigned* count = static_cast<unsigned*>(context);
    return (*count)++ % 5 != 3;
}

void unpack(Storage* storage, TarOpenMode mode, const char* destination) {
    TarArchive* archive = tar_archive_alloc(storage);
    if(tar_archive_open(archive, kArchive, mode)) {
        unsigned count = 0;
        tar_archive_set_file_callback(archive, take_every_other, &count);
        tar_archive_unpack_to(archive, destination, nullptr);
        int32_t processed = 0;
        int32_t total = 0;
        tar_archive_get_read_progress(archive, &processed, &total);
        if(processed < 0 || total < 0) corvid_fuzz::fail("negative read progress");
    }
    tar_archive_free(archive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > (1u << 20)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    corvid_fuzz::run_on_card([&](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/update");
        corvid_fuzz::put_file(storage, kArchive, bytes);
        unpack(storage, TarOpenModeRead, "/ext/out plain");
        unpack(storage, TarOpenModeReadHeatshrink, "/ext/out compressed");
    });
    return 0;
}
