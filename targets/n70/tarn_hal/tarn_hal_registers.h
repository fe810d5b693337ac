/**
 * @file tarn_hal_registers.h
 * The core and device registers the chip backend touches directly, by address.
 * Peripheral register blocks the drivers program are in registers/ (u5_*.h).
 */
#pragma once

#include <stdint.h>

#define TARN_HAL_REG32(address) (*(volatile uint32_t*)(uintptr_t)(address))

/* Cortex-M33 system control space. */
#define TARN_HAL_SCB_VTOR TARN_HAL_REG32(0xE000ED08U)
#define TARN_HAL_SCB_AIRCR TARN_HAL_REG32(0xE000ED0CU)
#define TARN_HAL_SCB_AIRCR_VECTKEY (0x05FAU << 16)
#define TARN_HAL_SCB_AIRCR_PRIGROUP_MASK (7U << 8)
#define TARN_HAL_SCB_AIRCR_SYSRESETREQ (1U << 2)
#define TARN_HAL_SYST_CSR TARN_HAL_REG32(0xE000E010U)
#define TARN_HAL_NVIC_ICER(n) TARN_HAL_REG32(0xE000E180U + 4U * (n))
#define TARN_HAL_NVIC_ICPR(n) TARN_HAL_REG32(0xE000E280U + 4U * (n))
#define TARN_HAL_SCB_CPACR TARN_HAL_REG32(0xE000ED88U)
#define TARN_HAL_DHCSR TARN_HAL_REG32(0xE000EDF0U)
#define TARN_HAL_DHCSR_C_DEBUGEN (1U << 0)
#define TARN_HAL_DEMCR TARN_HAL_REG32(0xE000EDFCU)
#define TARN_HAL_DEMCR_TRCENA (1U << 24)
#define TARN_HAL_DEMCR_MON_EN (1U << 16)
#define TARN_HAL_DWT_CTRL TARN_HAL_REG32(0xE0001000U)
#define TARN_HAL_DWT_CTRL_CYCCNTENA (1U << 0)
#define TARN_HAL_DWT_CYCCNT TARN_HAL_REG32(0xE0001004U)

/* STM32U5 debug unit. */
#define TARN_HAL_DBGMCU_CR TARN_HAL_REG32(0xE0044004U)
#define TARN_HAL_DBGMCU_CR_DBG_STOP (1U << 1)
#define TARN_HAL_DBGMCU_CR_DBG_STANDBY (1U << 2)

/* STM32U5 reset and clock control, power control (non-secure aliases). */
#define TARN_HAL_RCC_AHB3ENR TARN_HAL_REG32(0x46020C94U)
#define TARN_HAL_RCC_AHB3ENR_PWREN (1U << 2)
#define TARN_HAL_PWR_DBPR TARN_HAL_REG32(0x46020828U)
#define TARN_HAL_PWR_DBPR_DBP (1U << 0)
#define TARN_HAL_PWR_UCPDR TARN_HAL_REG32(0x4602082CU)
#define TARN_HAL_PWR_UCPDR_UCPD_DBDIS (1U << 0)

/* STM32U5 instruction cache (non-secure alias). */
#define TARN_HAL_ICACHE_CR TARN_HAL_REG32(0x40030400U)
#define TARN_HAL_ICACHE_CR_EN (1U << 0)
#define TARN_HAL_ICACHE_CR_CACHEINV (1U << 1)
#define TARN_HAL_ICACHE_CR_WAYSEL (1U << 2)
#define TARN_HAL_ICACHE_SR TARN_HAL_REG32(0x40030404U)
#define TARN_HAL_ICACHE_SR_BUSYF (1U << 0)
