/**
 * @file an505_board.h
 * The QEMU mps2-an505 board (a Cortex-M33 with FPU and MPU): console on the
 * CMSDK UART0, exit status and command line through semihosting. Everything
 * else of the image (kernel port, reset path, vector table, fault handlers,
 * crash report) is the STM32U5 image's own code.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Console on, the tick counter running (no tick interrupt yet), the log sent to
 * the console. Call right after tarn_init(). */
void an505_board_init(void);

/** Writes to the console, polling (usable with interrupts disabled). */
void an505_console_write(const char* data, size_t size);

/** Ends the emulation with `status` as QEMU's exit status. */
__attribute__((__noreturn__)) void an505_exit(int status);

/** The last word of QEMU's -append text (empty when there is none). */
const char* an505_argument(void);

/** Pends device interrupt `irq` in the NVIC, as its device would. */
void an505_interrupt_pend(uint32_t irq);

#ifdef __cplusplus
}
#endif
