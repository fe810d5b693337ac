/**
 * @file tarn_hal_nvm.h
 * The small record in battery-backed memory that survives resets: debug flags
 * and the boot mode.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnHalNvmFlagDebug = 0,
    TarnHalNvmFlagDetailedFilename = 1,
    TarnHalNvmFlagStorageFormatInternal = 2,
    TarnHalNvmFlagCount = 3,
} TarnHalNvmFlag;

typedef enum {
    TarnHalNvmBootModeNormal = 0,
    TarnHalNvmBootModeUpdate = 1,
} TarnHalNvmBootMode;

/** Check the record (reset it when invalid) and apply the debug flag. Before the scheduler. */
void tarn_hal_nvm_init_early(void);
/** Logs "Init OK". */
void tarn_hal_nvm_init(void);
/** Zero the record and write a valid header. */
void tarn_hal_nvm_reset(void);
bool tarn_hal_nvm_is_flag_set(TarnHalNvmFlag flag);
TarnHalNvmBootMode tarn_hal_nvm_get_boot_mode(void);

#ifdef __cplusplus
}
#endif
