/**
 * @file tarn_hal_mpu.h
 * Memory protection of the Cortex-M33: region 0 keeps the first MiB (null
 * pointers) from being written or executed, region 1 is the 32-byte read-only
 * guard at the bottom of the running thread's stack, moved on every context
 * switch. All threads run privileged; the default memory map applies elsewhere.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnHalMpuRegionNULL = 0,
    TarnHalMpuRegionStack = 1,
} TarnHalMpuRegion;

/** Enables the MPU and protects the first MiB; logs "Init OK". */
void tarn_hal_mpu_init(void);
void tarn_hal_mpu_enable(void);
void tarn_hal_mpu_disable(void);

/** Privileged read only, never executable; `address` and `size` multiples of 32. */
void tarn_hal_mpu_protect_no_access(TarnHalMpuRegion region, uint32_t address, uint32_t size);
/** Read only at every privilege level, executable; `address` and `size` multiples of 32. */
void tarn_hal_mpu_protect_read_only(TarnHalMpuRegion region, uint32_t address, uint32_t size);

/** Moves the stack guard to the first 64-byte boundary at or above `stack`. */
void tarn_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
