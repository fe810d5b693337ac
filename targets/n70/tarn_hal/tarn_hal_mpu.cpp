/*
 * The ARMv8-M memory protection unit: base and limit registers per region, the
 * memory attributes in MAIR0 (both regions use attribute 0).
 */
#include <tarn_hal/tarn_hal_mpu.h>

#include <tarn/core/check.h>
#include <tarn/core/log.h>

#define MPU_REG(address) (*(volatile uint32_t*)(uintptr_t)(address))
#define MPU_CTRL MPU_REG(0xE000ED94U)
#define MPU_RNR MPU_REG(0xE000ED98U)
#define MPU_RBAR MPU_REG(0xE000ED9CU)
#define MPU_RLAR MPU_REG(0xE000EDA0U)
#define MPU_MAIR0 MPU_REG(0xE000EDC0U)

#define MPU_CTRL_ENABLE (1U << 0)
#define MPU_CTRL_PRIVDEFENA (1U << 2)
#define MPU_RBAR_XN (1U << 0)
#define MPU_RBAR_AP_RO_PRIVILEGED (2U << 1)
#define MPU_RBAR_AP_RO_ANY (3U << 1)
#define MPU_RLAR_EN (1U << 0)
/* Attribute 0: normal memory, not cached (the guard's contents never matter). */
#define MPU_MAIR0_ATTR0_NORMAL_NONCACHED 0x44U

#define TAG "MPU"

namespace {

constexpr uint32_t kGranule = 32;
constexpr uint32_t kNullRegionSize = 0x100000;
constexpr uint32_t kStackGuardAlignment = 64;
constexpr uint32_t kStackGuardSize = 32;

constexpr uint32_t region_base(uint32_t address, uint32_t access) {
    return address | access;
}

// The limit register holds the region's last 32-byte granule.
constexpr uint32_t region_limit(uint32_t address, uint32_t size) {
    return ((address + size - 1U) & ~(kGranule - 1U)) | MPU_RLAR_EN;
}

// The guard: the first 64-byte boundary at or above the stack's base.
constexpr uint32_t stack_guard_address(uint32_t stack) {
    return (stack + kStackGuardAlignment - 1U) & ~(kStackGuardAlignment - 1U);
}

// What the bring-up and the context switch program, checked at build time: the
// first MiB privileged read-only and never executed, the 32-byte guard read-only.
static_assert(region_base(0, MPU_RBAR_AP_RO_PRIVILEGED | MPU_RBAR_XN) == 0x00000005U);
static_assert(region_limit(0, kNullRegionSize) == 0x000FFFE1U);
static_assert(stack_guard_address(0x20001000U) == 0x20001000U);       // on a boundary: the base itself
static_assert(stack_guard_address(0x20001010U) == 0x20001000U + 64U); // 16 past one: 48 above the base
static_assert(region_base(0x20001040U, MPU_RBAR_AP_RO_ANY) == 0x20001046U);
static_assert(region_limit(0x20001040U, kStackGuardSize) == 0x20001041U); // one granule

void program_region(TarnHalMpuRegion region, uint32_t address, uint32_t size, uint32_t access) {
    tarn_check(address % kGranule == 0 && size % kGranule == 0 && size != 0);
    tarn_hal_mpu_disable();
    MPU_MAIR0 = (MPU_MAIR0 & ~0xFFU) | MPU_MAIR0_ATTR0_NORMAL_NONCACHED;
    MPU_RNR = (uint32_t)region;
    MPU_RBAR = region_base(address, access);
    MPU_RLAR = region_limit(address, size);
    tarn_hal_mpu_enable();
}

} // namespace

extern "C" void tarn_hal_mpu_enable(void) {
    __asm volatile("dmb" ::: "memory");
    MPU_CTRL = MPU_CTRL_PRIVDEFENA | MPU_CTRL_ENABLE;
    __asm volatile("dsb\n isb" ::: "memory");
}

extern "C" void tarn_hal_mpu_disable(void) {
    __asm volatile("dmb" ::: "memory");
    MPU_CTRL = 0;
    __asm volatile("dsb\n isb" ::: "memory");
}

extern "C" void tarn_hal_mpu_protect_no_access(TarnHalMpuRegion region, uint32_t address, uint32_t size) {
    program_region(region, address, size, MPU_RBAR_AP_RO_PRIVILEGED | MPU_RBAR_XN);
}

extern "C" void tarn_hal_mpu_protect_read_only(TarnHalMpuRegion region, uint32_t address, uint32_t size) {
    program_region(region, address, size, MPU_RBAR_AP_RO_ANY);
}

extern "C" void tarn_hal_mpu_init(void) {
    tarn_hal_mpu_enable();
    tarn_hal_mpu_protect_no_access(TarnHalMpuRegionNULL, 0, kNullRegionSize);
    TARN_LOG_I(TAG, "Init OK");
}

extern "C" void tarn_hal_mpu_set_stack_protection(uint32_t* stack) {
    const uint32_t guard = stack_guard_address((uint32_t)(uintptr_t)stack);
    tarn_hal_mpu_protect_read_only(TarnHalMpuRegionStack, guard, kStackGuardSize);
}
