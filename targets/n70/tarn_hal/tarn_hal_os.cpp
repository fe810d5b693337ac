/*
 * The board's side of the kernel: the tick hand-over, the idle hook and the
 * stack guard that follows the running task.
 */
#include <tarn_hal/tarn_hal_os.h>
#include <tarn_hal/tarn_hal_power.h>

#include <tarn_hal/tarn_hal_mpu.h>

#include <FreeRTOS.h>
#include <task.h>

#include <tarn/core/log.h>

#define TAG "TarnHalOs"

extern "C" void tarn_hal_os_init(void) {
    TARN_LOG_I(TAG, "Init OK");
}

extern "C" void tarn_hal_os_tick(void) {
    // The clock set-up owns SysTick and may run it before the scheduler; the kernel
    // takes ticks only once it has tasks.
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

extern "C" void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime) {
    (void)xExpectedIdleTime;
    // No low-power sleep: while sleep is held off the core waits for the next
    // interrupt, otherwise the idle task simply runs on.
    if(!tarn_hal_power_sleep_available()) __asm volatile("dsb\n wfi\n isb" ::: "memory");
}

extern "C" void vApplicationTaskSwitchedInHook(void* pvStackBase) {
    tarn_hal_mpu_set_stack_protection(static_cast<uint32_t*>(pvStackBase));
}
