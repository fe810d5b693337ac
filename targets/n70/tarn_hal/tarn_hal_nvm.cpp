/*
 * The boot record at the start of the backup SRAM: survives resets while the
 * battery holds. An invalid record is reset; the debug flag switches the debug
 * port and the log level.
 */
#include <tarn_hal/tarn_hal_debug.h>
#include <tarn_hal/tarn_hal_nvm.h>

#include "tarn_hal_registers.h"

#include <tarn/core/check.h>
#include <tarn/core/log.h>

#include <string.h>

#define TAG "TarnHalNvm"
#define NVM_MAGIC 0xB00B0005U
#define NVM_VERSION 1U

typedef struct {
    uint32_t magic;
    uint32_t version;
} NvmHeader;

typedef struct {
    NvmHeader header;
    uint32_t flags;
    uint32_t boot_mode;
    uint32_t fault_data;
    uint32_t switch_pos;
} NvmData;

/* From the linker script. */
extern "C" uint8_t __bkp_start__[];

namespace {
volatile NvmData* nvm() {
    return reinterpret_cast<volatile NvmData*>(__bkp_start__);
}
} // namespace

extern "C" void tarn_hal_nvm_reset(void) {
    volatile NvmData* data = nvm();
    data->header.magic = 0;
    data->header.version = 0;
    data->flags = 0;
    data->boot_mode = TarnHalNvmBootModeNormal;
    data->fault_data = 0;
    data->switch_pos = 0;
    data->header.magic = NVM_MAGIC;
    data->header.version = NVM_VERSION;
}

extern "C" void tarn_hal_nvm_init_early(void) {
    // The backup domain is write-protected after reset.
    TARN_HAL_RCC_AHB3ENR |= TARN_HAL_RCC_AHB3ENR_PWREN;
    (void)TARN_HAL_RCC_AHB3ENR;
    TARN_HAL_PWR_DBPR |= TARN_HAL_PWR_DBPR_DBP;
    while((TARN_HAL_PWR_DBPR & TARN_HAL_PWR_DBPR_DBP) == 0) {
    }

    if(nvm()->header.magic != NVM_MAGIC || nvm()->header.version != NVM_VERSION) {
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
    return (nvm()->flags & (1U << flag)) != 0;
}

extern "C" TarnHalNvmBootMode tarn_hal_nvm_get_boot_mode(void) {
    return (TarnHalNvmBootMode)(nvm()->boot_mode & 0xFFU);
}
