// The pointer file and the package manifest as the updater loads them
// (update_config_load), with a stage file on the card so that the CRC check is
// reached. An input is the manifest; one that holds a line "--pointer--" is the
// pointer file's bytes before it and the manifest after it (otherwise the
// pointer names the manifest's usual place).
#include <update_config.h>

#include <tarn/tarn.h>

#include <cstdint>
#include <string>

#include "fuzz_device.h"

namespace {

const char* const kDefaultPointer = "/ext/update/update.json";
const char* const kSeparator = "\n--pointer--\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > (256u << 10)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string pointer = kDefaultPointer;
    std::string manifest = input;
    const size_t split = input.find(kSeparator);
    if(split != std::string::npos) {
        pointer = input.substr(0, split);
        manifest = input.substr(split + strlen(kSeparator));
    }
    corvid_fuzz::run_on_card([&](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/update");
        corvid_fuzz::put_file(storage, UPDATE_CONFIG_POINTER_PATH, pointer);
        corvid_fuzz::put_file(storage, kDefaultPointer, manifest);
        corvid_fuzz::put_file(storage, "/ext/update/stage.bin", "the updater stage image");
        TarnString* path = tarn_string_alloc();
        if(update_config_read_pointer_file(storage, path)) {
            UpdateConfig* config = update_config_alloc();
            update_config_load(config, tarn_string_get_cstr(path));
            update_config_get_manifest(config);
            update_config_free(config);
        }
        tarn_string_free(path);
    });
    return 0;
}
