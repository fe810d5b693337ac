/*
 * The boot record in the board's battery-backed memory. Same record layout and
 * rules as on the chip: an invalid record is reset, the debug flag switches the
 * debug port and the log level.
 */
#include <tarn_hal/tarn_hal_debug.h>
#include <tarn_hal/tarn_hal_nvm.h>

#include <corvid_sim/board.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>

#include <cstring>

#define TAG "TarnHalNvm"

namespace {

struct NvmData {
    uint32_t magic;
    uint32_t version;
    uint32_t flags;
    uint32_t boot_mode;
    uint32_t fault_data;
    uint32_t switch_pos;
};
static_assert(sizeof(NvmData) == corvid_sim::kNvmBytes);

NvmData read_record() {
    NvmData data;
    std::memcpy(&data, corvid_sim::board().nvm_bytes().data(), sizeof(data));
    return data;
}

} // namespace

extern "C" void tarn_hal_nvm_reset(void) {
    NvmData data = {};
    data.magic = corvid_sim::kNvmMagic;
    data.version = corvid_sim::kNvmVersion;
    data.boot_mode = TarnHalNvmBootModeNormal;
    std::memcpy(corvid_sim::board().nvm_bytes().data(), &data, sizeof(data));
}

extern "C" void tarn_hal_nvm_init_early(void) {
    NvmData data = read_record();
    if(data.magic != corvid_sim::kNvmMagic || data.version != corvid_sim::kNvmVersion) {
        tarn_hal_nvm_reset();
    }
    if(tarn_hal_nvm_is_flag_set(TarnHalNvmFlagDebug)) {
        tarn_hal_debug_enable();
        tarn_log_set_level(TarnLogLevelDebug);
    } else {
        tarn_hal_debug_disable();
        tarn_log_set_level(TarnLogLevelDefault);
    }
}

extern "C" void tarn_hal_nvm_init(void) {
    TARN_LOG_I(TAG, "Init OK");
}

extern "C" bool tarn_hal_nvm_is_flag_set(TarnHalNvmFlag flag) {
    tarn_check(flag < TarnHalNvmFlagCount);
    return (read_record().flags & (1U << flag)) != 0;
}

extern "C" TarnHalNvmBootMode tarn_hal_nvm_get_boot_mode(void) {
    return (TarnHalNvmBootMode)(read_record().boot_mode & 0xFFU);
}
