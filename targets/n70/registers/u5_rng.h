/**
 * @file u5_rng.h
 * True random-number generator (RM0456, "RNG registers"), non-secure alias.
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct Rng {
    Reg CR;   /* 0x00 control */
    Reg SR;   /* 0x04 status */
    Reg DR;   /* 0x08 data */
    Reg NSCR; /* 0x0C noise source control */
    Reg HTCR; /* 0x10 health test control */
};
U5_CHECK_OFFSET(Rng, SR, 0x04);
U5_CHECK_OFFSET(Rng, DR, 0x08);
U5_CHECK_OFFSET(Rng, HTCR, 0x10);

inline constexpr uintptr_t kRng = 0x420C0800U;

namespace rng {
inline constexpr uint32_t CR_RNGEN = 1U << 2;
inline constexpr uint32_t CR_IE = 1U << 3;
inline constexpr uint32_t CR_CED = 1U << 5; /* set: clock error detection off */
inline constexpr uint32_t SR_DRDY = 1U << 0;
inline constexpr uint32_t SR_CECS = 1U << 1;
inline constexpr uint32_t SR_SECS = 1U << 2;
inline constexpr uint32_t SR_CEIS = 1U << 5;
inline constexpr uint32_t SR_SEIS = 1U << 6;
} // namespace rng

} // namespace u5

#define U5_RNG (u5::block<u5::Rng>(u5::kRng))
