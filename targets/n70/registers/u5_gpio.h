/**
 * @file u5_gpio.h
 * General-purpose I/O ports A..J (RM0456, "GPIO registers"), non-secure aliases,
 * the extended interrupts and events controller (RM0456, "EXTI registers") and the
 * NVIC registers the pin drivers use (Armv8-M).
 */
#pragma once

#include "u5_register.h"

namespace u5 {

struct Gpio {
    Reg MODER;   /* 0x00 mode: 0 input, 1 output, 2 alternate, 3 analog */
    Reg OTYPER;  /* 0x04 output type: 1 open drain */
    Reg OSPEEDR; /* 0x08 */
    Reg PUPDR;   /* 0x0C pull: 1 up, 2 down */
    Reg IDR;     /* 0x10 input data */
    Reg ODR;     /* 0x14 output data */
    Reg BSRR;    /* 0x18 bit set (low half) / reset (high half) */
    Reg LCKR;
    Reg AFR[2]; /* 0x20 AFRL, 0x24 AFRH */
    Reg BRR;    /* 0x28 bit reset */
    Reg HSLVR;
    Reg SECCFGR; /* 0x30 */
};
U5_CHECK_OFFSET(Gpio, IDR, 0x10);
U5_CHECK_OFFSET(Gpio, BSRR, 0x18);
U5_CHECK_OFFSET(Gpio, AFR, 0x20);
U5_CHECK_OFFSET(Gpio, SECCFGR, 0x30);

inline constexpr uintptr_t kGpioA = 0x42020000U;
inline constexpr uintptr_t kGpioStride = 0x400U;
inline constexpr unsigned kGpioPorts = 10; // A..J

struct Exti {
    Reg RTSR1; /* 0x00 rising trigger */
    Reg FTSR1; /* 0x04 falling trigger */
    Reg SWIER1;
    Reg RPR1; /* 0x0C rising pending (write 1 to clear) */
    Reg FPR1; /* 0x10 falling pending (write 1 to clear) */
    Reg SECCFGR1;
    Reg PRIVCFGR1;
    Reg reserved0[17];
    Reg EXTICR[4]; /* 0x60 port of each line, 8 bits per line */
    Reg LOCKR;
    Reg reserved1[3];
    Reg IMR1; /* 0x80 interrupt mask (1: unmasked) */
    Reg EMR1; /* 0x84 event mask */
};
U5_CHECK_OFFSET(Exti, RPR1, 0x0C);
U5_CHECK_OFFSET(Exti, EXTICR, 0x60);
U5_CHECK_OFFSET(Exti, IMR1, 0x80);
U5_CHECK_OFFSET(Exti, EMR1, 0x84);

inline constexpr uintptr_t kExti = 0x46022000U;
/** EXTI0..EXTI15 are device interrupts 11..26. */
inline constexpr unsigned kExtiFirstIrq = 11;

struct Nvic {
    Reg ISER[16]; /* 0xE000E100 set-enable */
    Reg reserved0[16];
    Reg ICER[16]; /* 0xE000E180 clear-enable */
    Reg reserved1[16];
    Reg ISPR[16]; /* 0xE000E200 set-pending */
    Reg reserved2[16];
    Reg ICPR[16]; /* 0xE000E280 clear-pending */
};
U5_CHECK_OFFSET(Nvic, ICER, 0x80);
U5_CHECK_OFFSET(Nvic, ICPR, 0x180);

inline constexpr uintptr_t kNvic = 0xE000E100U;
/** Interrupt priority bytes, one per device interrupt (4 implemented bits, high nibble). */
inline constexpr uintptr_t kNvicIpr = 0xE000E400U;

} // namespace u5

#define U5_GPIO(index) (u5::block<u5::Gpio>(u5::kGpioA + (index)*u5::kGpioStride))
#define U5_EXTI (u5::block<u5::Exti>(u5::kExti))
#define U5_NVIC (u5::block<u5::Nvic>(u5::kNvic))
