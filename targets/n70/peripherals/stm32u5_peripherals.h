/**
 * @file stm32u5_peripherals.h
 * Register blocks and bits of the STM32U5 peripherals these drivers program
 * (non-secure aliases), and the NVIC and clock-controller helpers they share.
 */
#pragma once

#include <stdint.h>

#define U5_REG(address) (*(volatile uint32_t*)(uintptr_t)(address))

/* Reset and clock control. */
#define U5_RCC 0x46020C00U
#define U5_RCC_AHB1RSTR U5_REG(U5_RCC + 0x60U)
#define U5_RCC_AHB2RSTR2 U5_REG(U5_RCC + 0x68U)
#define U5_RCC_APB1RSTR1 U5_REG(U5_RCC + 0x74U)
#define U5_RCC_APB1RSTR2 U5_REG(U5_RCC + 0x78U)
#define U5_RCC_APB2RSTR U5_REG(U5_RCC + 0x7CU)
#define U5_RCC_AHB1ENR U5_REG(U5_RCC + 0x88U)
#define U5_RCC_AHB2ENR2 U5_REG(U5_RCC + 0x90U)
#define U5_RCC_APB1ENR1 U5_REG(U5_RCC + 0x9CU)
#define U5_RCC_APB1ENR2 U5_REG(U5_RCC + 0xA0U)
#define U5_RCC_APB2ENR U5_REG(U5_RCC + 0xA4U)
#define U5_RCC_CCIPR1 U5_REG(U5_RCC + 0xE0U)

#define U5_RCC_AHB1_GPDMA1 (1U << 0)
#define U5_RCC_AHB1_CRC (1U << 12)
#define U5_RCC_AHB2_OCTOSPI1 (1U << 4)
#define U5_RCC_APB1_TIM5 (1U << 3)
#define U5_RCC_APB1_SPI2 (1U << 14)
#define U5_RCC_APB1_I2C1 (1U << 21)
#define U5_RCC_APB1_2_UCPD1 (1U << 23)
#define U5_RCC_APB2_SPI1 (1U << 12)
#define U5_RCC_APB2_TIM8 (1U << 13)

/* Peripheral base addresses. */
#define U5_GPDMA1 0x40020000U
#define U5_I2C1 0x40005400U
#define U5_SPI1 0x40013000U
#define U5_SPI2 0x40003800U
#define U5_OCTOSPI1 0x420D1400U
#define U5_TIM5 0x40000C00U
#define U5_TIM8 0x40013400U
#define U5_UCPD1 0x4000DC00U

/* GPDMA1 channel registers. */
#define U5_DMA_CH(ch, offset) U5_REG(U5_GPDMA1 + 0x50U + 0x80U * (ch) + (offset))
#define U5_DMA_CLBAR 0x00U
#define U5_DMA_CFCR 0x0CU
#define U5_DMA_CSR 0x10U
#define U5_DMA_CCR 0x14U
#define U5_DMA_CTR1 0x40U
#define U5_DMA_CTR2 0x44U
#define U5_DMA_CBR1 0x48U
#define U5_DMA_CSAR 0x4CU
#define U5_DMA_CDAR 0x50U
#define U5_DMA_CLLR 0x7CU
#define U5_DMA_CCR_EN (1U << 0)
#define U5_DMA_CCR_RESET (1U << 1)
#define U5_DMA_CCR_SUSP (1U << 2)
#define U5_DMA_CCR_TCIE (1U << 8)
#define U5_DMA_CSR_IDLEF (1U << 0)
#define U5_DMA_CSR_TCF (1U << 8)
#define U5_DMA_CFCR_ALL 0x7F00U

/* Timer registers. */
#define U5_TIM_CR1 0x00U
#define U5_TIM_CR2 0x04U
#define U5_TIM_SMCR 0x08U
#define U5_TIM_DIER 0x0CU
#define U5_TIM_SR 0x10U
#define U5_TIM_EGR 0x14U
#define U5_TIM_CCMR1 0x18U
#define U5_TIM_CCMR2 0x1CU
#define U5_TIM_CCER 0x20U
#define U5_TIM_PSC 0x28U
#define U5_TIM_ARR 0x2CU
#define U5_TIM_RCR 0x30U
#define U5_TIM_CCR1 0x34U
#define U5_TIM_BDTR 0x44U

/* SPI registers. */
#define U5_SPI_CR1 0x00U
#define U5_SPI_CFG1 0x08U
#define U5_SPI_CFG2 0x0CU
#define U5_SPI_SR 0x14U
#define U5_SPI_IFCR 0x18U
#define U5_SPI_TXDR 0x20U
#define U5_SPI_CR1_SPE (1U << 0)
#define U5_SPI_CR1_CSTART (1U << 9)
#define U5_SPI_CR1_SSI (1U << 12)
#define U5_SPI_SR_TXP (1U << 1)
#define U5_SPI_SR_TXC (1U << 12)
#define U5_SPI_IFCR_OVRC (1U << 6)
#define U5_SPI_CFG1_TXDMAEN (1U << 15)

/* NVIC. */
#define U5_NVIC_ISER(n) U5_REG(0xE000E100U + 4U * (n))
#define U5_NVIC_ICER(n) U5_REG(0xE000E180U + 4U * (n))
#define U5_NVIC_ICPR(n) U5_REG(0xE000E280U + 4U * (n))
#define U5_NVIC_IPR(irq) (*(volatile uint8_t*)(uintptr_t)(0xE000E400U + (irq)))

static inline void u5_nvic_enable(uint32_t irq, uint8_t priority) {
    U5_NVIC_IPR(irq) = (uint8_t)(priority << 4);
    U5_NVIC_ICPR(irq >> 5) = 1U << (irq & 31U);
    U5_NVIC_ISER(irq >> 5) = 1U << (irq & 31U);
}

static inline void u5_nvic_disable(uint32_t irq) {
    U5_NVIC_ICER(irq >> 5) = 1U << (irq & 31U);
    __asm__ volatile("dsb\n isb" ::: "memory");
    U5_NVIC_ICPR(irq >> 5) = 1U << (irq & 31U);
}
