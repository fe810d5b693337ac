#include <tarn_hal/tarn_hal_debug.h>

#include "tarn_hal_registers.h"

extern "C" void tarn_hal_debug_enable(void) {
    TARN_HAL_DBGMCU_CR |= TARN_HAL_DBGMCU_CR_DBG_STOP | TARN_HAL_DBGMCU_CR_DBG_STANDBY;
}

extern "C" void tarn_hal_debug_disable(void) {
    TARN_HAL_DBGMCU_CR &= ~(TARN_HAL_DBGMCU_CR_DBG_STOP | TARN_HAL_DBGMCU_CR_DBG_STANDBY);
}

extern "C" bool tarn_hal_debug_is_debugger_attached(void) {
    return (TARN_HAL_DHCSR & TARN_HAL_DHCSR_C_DEBUGEN) != 0;
}
