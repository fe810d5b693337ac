/**
 * @file u5_systick.h
 * The Cortex-M33 SysTick timer (Armv8-M architecture reference, system control space).
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct SysTick {
    Reg CSR; /* 0x00 control and status */
    Reg RVR; /* 0x04 reload value */
    Reg CVR; /* 0x08 current value */
    Reg CALIB;
};

inline constexpr uintptr_t kSysTick = 0xE000E010U;

namespace systick {
inline constexpr uint32_t CSR_ENABLE = 1U << 0;
inline constexpr uint32_t CSR_TICKINT = 1U << 1;
inline constexpr uint32_t CSR_CLKSOURCE = 1U << 2;
} // namespace systick

} // namespace u5

#define U5_SYSTICK (u5::block<u5::SysTick>(u5::kSysTick))
