// The JSON settings file: loaded, a key read, a key written (so the object is
// written back when freed), and the written value read again from the card.
#include <toolbox/json_config.h>

#include <tarn/tarn.h>

#include <cstdint>
#include <string>

#include "fuzz_device.h"

namespace {

const char* const kPath = "/ext/settings.json";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > (64u << 10)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    JsonConfigStatus written = JsonConfigStatusError;
    JsonConfigStatus freed = JsonConfigStatusError;
    JsonConfigStatus reread = JsonConfigStatusError;
    int value = 0;
    corvid_fuzz::run_on_card([&](Storage* storage) {
        corvid_fuzz::put_file(storage, kPath, bytes);
        JsonConfig* config = json_config_alloc();
        if(json_config_open(config, kPath) == JsonConfigStatusOk) {
            int read = 0;
            const int fallback = 7;
            json_config_read_int(config, "brightness", &read, &fallback);
            json_config_read_int(config, "", &read, nullptr);
            written = json_config_write_int(config, "fuzz_key", 12345);
        }
        freed = json_config_free(config);
        if(written == JsonConfigStatusOk && freed == JsonConfigStatusOk) {
            reread = json_config_read_single_int(kPath, "fuzz_key", &value, nullptr);
        }
    });
    if(written == JsonConfigStatusOk && freed == JsonConfigStatusOk &&
        (reread != JsonConfigStatusOk || value != 12345)) {
        corvid_fuzz::fail("a key written and saved does not read back");
    }
    return 0;
}
