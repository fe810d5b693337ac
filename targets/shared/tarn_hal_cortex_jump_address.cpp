/*
 * Where each jump type leads: fixed addresses of this chip's memory map.
 */
#include <tarn_hal/tarn_hal_cortex.h>

#include <tarn/core/check.h>

extern "C" uint32_t tarn_hal_cortex_resolve_jump_address(TarnHalCortexJumpType jump_type) {
    switch(jump_type) {
    case TarnHalCortexJumpDFU:
        return 0x0BF90000U; // system memory: the built-in boot loader
    case TarnHalCortexJumpSRAM:
        return 0x20000000U;
    case TarnHalCortexJumpFlash:
        return 0x08000000U;
    }
    tarn_crash("Invalid parameter");
}
