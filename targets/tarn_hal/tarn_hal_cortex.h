/**
 * @file tarn_hal_cortex.h
 * Services of the processor core: microsecond delays and time-outs on the cycle
 * counter, system reset and jumps into other images.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A time-out measured on the cycle counter. */
typedef struct {
    uint32_t start;
    uint32_t value;
} TarnHalCortexTimer;

/** Images this one can hand the processor to. */
typedef enum {
    TarnHalCortexJumpDFU = 0,   /**< the chip's built-in boot loader, 0x0BF90000 */
    TarnHalCortexJumpSRAM = 1,  /**< an image in SRAM, 0x20000000 */
    TarnHalCortexJumpFlash = 2, /**< the main firmware in flash, 0x08000000 */
} TarnHalCortexJumpType;

void tarn_hal_cortex_init_early(void);

/** Cycles per microsecond at the current core clock. */
uint32_t tarn_hal_cortex_instructions_per_microsecond(void);

/** Spin for `microseconds` on the cycle counter. */
void tarn_hal_cortex_delay_us(uint32_t microseconds);

/**
 * A time-out of `timeout_us` from now. The length in cycles must fit 32 bits
 * (timeout_us < 0xFFFFFFFF / cycles per microsecond, about 26.8 s at 160 MHz);
 * a longer one stops the system. Plain values: usable from any thread.
 */
TarnHalCortexTimer tarn_hal_cortex_timer_get(uint32_t timeout_us);
/** True once the time-out has passed; correct across a wrap of the counter. */
bool tarn_hal_cortex_timer_is_expired(TarnHalCortexTimer cortex_timer);

/** Restart the device. */
__attribute__((__noreturn__)) void tarn_hal_cortex_system_reset(void);

/** Start address of the image of a jump type; any other value stops the system. */
uint32_t tarn_hal_cortex_resolve_jump_address(TarnHalCortexJumpType jump_type);

/** Hand the processor to another image (interrupts off, vector table moved). */
__attribute__((__noreturn__)) void tarn_hal_cortex_jump(TarnHalCortexJumpType jump_type);

/** Start the image at `address`: stack pointer and entry from its vector table. */
__attribute__((__noreturn__)) void tarn_hal_cortex_switch(uint32_t address);

#ifdef __cplusplus
}
#endif
