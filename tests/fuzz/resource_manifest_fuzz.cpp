// The resources manifest reader over hostile lines: every entry forwards, then
// backwards, then forwards again after a rewind; both forward walks agree.
#include <resources/manifest.h>

#include <sim_kernel.h>
#include <tarn/tarn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_device.h"

namespace {

const char* const kPath = "/ext/Manifest";

struct Entry {
    int type;
    std::string name;
    uint32_t size;
    bool operator==(const Entry&) const = default;
};

void forward(ResourceManifestReader* reader, std::vector<Entry>& out) {
    for(int i = 0; i < 5000; ++i) {
        ResourceManifestEntry* entry = resource_manifest_reader_next(reader);
        if(entry == nullptr) return;
        sim::HostAllocScope host;
        out.push_back({entry->type, entry->name ? tarn_string_get_cstr(entry->name) : "", entry->size});
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > (256u << 10)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<Entry> first;
    std::vector<Entry> second;
    corvid_fuzz::run_on_card([&](Storage* storage) {
        corvid_fuzz::put_file(storage, kPath, bytes);
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        if(resource_manifest_reader_open(reader, kPath)) {
            forward(reader, first);
            for(int i = 0; i < 5000 && resource_manifest_reader_previous(reader) != nullptr; ++i) {
            }
            if(resource_manifest_rewind(reader))
                forward(reader, second);
            else {
                sim::HostAllocScope host;
                second = first;
            }
        }
        resource_manifest_reader_free(reader);
    });
    if(first != second) corvid_fuzz::fail("a rewound manifest reads differently");
    return 0;
}
