/*
 * The simulated board has no memory protection unit: host memory is guarded by
 * the host. The calls still check their arguments as the chip's do, so a region
 * the chip would refuse fails here first.
 */
#include <tarn_hal/tarn_hal_mpu.h>

#include <tarn/core/check.h>

namespace {

constexpr uint32_t kGranule = 32;

void check_region(TarnHalMpuRegion region, uint32_t address, uint32_t size) {
    tarn_check(region == TarnHalMpuRegionNULL || region == TarnHalMpuRegionStack);
    tarn_check(address % kGranule == 0 && size % kGranule == 0 && size != 0);
}

} // namespace

extern "C" void tarn_hal_mpu_init(void) {}

extern "C" void tarn_hal_mpu_enable(void) {}

extern "C" void tarn_hal_mpu_disable(void) {}

extern "C" void tarn_hal_mpu_protect_no_access(TarnHalMpuRegion region, uint32_t address, uint32_t size) {
    check_region(region, address, size);
}

extern "C" void tarn_hal_mpu_protect_read_only(TarnHalMpuRegion region, uint32_t address, uint32_t size) {
    check_region(region, address, size);
}

extern "C" void tarn_hal_mpu_set_stack_protection(uint32_t* stack) {
    (void)stack;
}
