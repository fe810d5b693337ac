/**
 * @file tarn_hal_os.h
 * The board's side of the kernel: tick hand-over and idle hook.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Logs "Init OK". */
void tarn_hal_os_init(void);

/** From the tick interrupt: the kernel's tick, once the scheduler has started. */
void tarn_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
