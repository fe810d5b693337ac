// The DfuSe file as the update worker reads it from the card: the CRC check, the
// prefix and suffix check, and (twice, as the worker programs and then compares)
// the walk over targets and elements. The input's last four bytes are replaced by
// its CRC so the walk is reached. Invariant: the walk hands out no more bytes
// than the file holds between its prefixes and its suffix.
#include <dfu_file/dfu_file.h>

#include <sim_kernel.h>
#include <tarn/tarn.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_device.h"

namespace {

const DfuValidationParams kParams = {0x0483, 0xDF11, 0xFFFF};
const char* const kPath = "/ext/firmware.dfu";
constexpr size_t kPrefixes = sizeof(DfuPrefix) + sizeof(TargetPrefix) + sizeof(ImageElementHeader);

uint64_t g_delivered = 0;

bool count_block(uint8_t, const uint8_t* data, uint16_t length) {
    if(length > 0 && data == nullptr) corvid_fuzz::fail("a block without data");
    g_delivered += length;
    return true;
}

void ignore_progress(const uint8_t, void*) {}

bool in_flash(size_t address) {
    return address >= 0x08000000 && address < 0x08200000;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string file(reinterpret_cast<const char*>(data), size);
    if(file.size() >= 4) {
        // The suffix's CRC field holds the complement of the CRC-32 of everything before it.
        const uint32_t crc = ~static_cast<uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(file.data()), static_cast<uInt>(file.size() - 4)));
        memcpy(&file[file.size() - 4], &crc, 4);
    }
    uint64_t first_walk = 0;
    uint64_t second_walk = 0;
    corvid_fuzz::run_on_card([&](Storage* storage) {
        corvid_fuzz::put_file(storage, kPath, file);
        File* dfu = storage_file_alloc(storage);
        if(storage_file_open(dfu, kPath, FSAM_READ, FSOM_OPEN_EXISTING)) {
            dfu_file_validate_crc(dfu, ignore_progress, nullptr);
            const uint8_t targets = dfu_file_validate_headers(dfu, &kParams);
            if(targets != 0) {
                DfuUpdateTask task = {count_block, ignore_progress, in_flash, nullptr};
                g_delivered = 0;
                dfu_file_process_targets(&task, dfu, targets);
                first_walk = g_delivered;
                g_delivered = 0;
                dfu_file_process_targets(&task, dfu, targets);
                second_walk = g_delivered;
            }
            storage_file_close(dfu);
        }
        storage_file_free(dfu);
    });
    if(first_walk != second_walk) corvid_fuzz::fail("two walks of one file hand out different byte counts");
    if(first_walk > 0 && first_walk + kPrefixes + DFU_SUFFIX_LENGTH > file.size()) {
        corvid_fuzz::fail("the walk handed out " + std::to_string(first_walk) + " bytes of a " +
                          std::to_string(file.size()) + "-byte file: more than lies before the suffix");
    }
    return 0;
}
