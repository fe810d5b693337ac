/*
 * UCPD1 on the chip: register access for the USB-PD sink.
 */
#include "stm32u5_peripherals.h"

#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_ucpd.h>

#include <tarn/core/check.h>
#include <tarn/core/critical.h>

#define UCPD_CFG1 U5_REG(U5_UCPD1 + 0x00U)
#define UCPD_CFG2 U5_REG(U5_UCPD1 + 0x04U)
#define UCPD_CR U5_REG(U5_UCPD1 + 0x0CU)
#define UCPD_IMR U5_REG(U5_UCPD1 + 0x10U)
#define UCPD_SR U5_REG(U5_UCPD1 + 0x14U)
#define UCPD_ICR U5_REG(U5_UCPD1 + 0x18U)
#define UCPD_TX_ORDSET U5_REG(U5_UCPD1 + 0x1CU)
#define UCPD_TX_PAYSZ U5_REG(U5_UCPD1 + 0x20U)
#define UCPD_RX_ORDSET U5_REG(U5_UCPD1 + 0x28U)

namespace {
constexpr uint32_t kCfg1Enable = 1U << 31;
constexpr uint32_t kCfg1TxDma = 1U << 29;
constexpr uint32_t kCfg1RxDma = 1U << 30;
constexpr uint32_t kCrTxSend = 1U << 2;
constexpr uint32_t kCrTxHrst = 1U << 3;
constexpr uint32_t kCrPhyRxEn = 1U << 5;
constexpr uint32_t kCrPhyCcSel = 1U << 6;
constexpr uint32_t kCrAnaModeSink = 1U << 9;
constexpr uint32_t kCrCcEnableBoth = 3U << 10;
constexpr uint32_t kCrCc1TcDis = 1U << 20;
constexpr uint32_t kCrCc2TcDis = 1U << 21;
constexpr uint32_t kRxOrdsetSopAndHardReset = (1U << 0) | (1U << 3); // SOP, Hard Reset
constexpr uint32_t kPwrUcpdr = 0x4602082CU;
} // namespace

extern "C" void tarn_hal_ucpd_init(const TarnHalUcpdConfig* config) {
    tarn_check(config != nullptr);
    tarn_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    tarn_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    TARN_CRITICAL_ENTER();
    U5_RCC_APB1ENR2 |= U5_RCC_APB1_2_UCPD1;
    U5_RCC_AHB1ENR |= U5_RCC_AHB1_CRC;
    (void)U5_RCC_APB1ENR2;
    U5_RCC_APB1RSTR2 &= ~U5_RCC_APB1_2_UCPD1;
    TARN_CRITICAL_EXIT();
    UCPD_CFG1 = (config->hbitclkdiv & 0x3FU) | (config->ifrgap & 0x1FU) << 6 | (config->transwin & 0x1FU) << 11 |
                (config->prescaler & 7U) << 17 |
                (config->rx_sop_only ? kRxOrdsetSopAndHardReset : 0x1FFU) << 20;
    UCPD_CFG2 = 0;
    U5_REG(kPwrUcpdr) |= 1U << 0; // the processor's dead-battery pull-downs off
    UCPD_IMR = 0;
    UCPD_CFG1 |= kCfg1Enable;
    UCPD_CR = kCrAnaModeSink | kCrCcEnableBoth;
}

extern "C" void tarn_hal_ucpd_set_dma(bool tx, bool rx) {
    uint32_t cfg = UCPD_CFG1 & ~(kCfg1TxDma | kCfg1RxDma);
    UCPD_CFG1 = cfg | (tx ? kCfg1TxDma : 0) | (rx ? kCfg1RxDma : 0);
}

extern "C" uint32_t tarn_hal_ucpd_get_status(void) {
    return UCPD_SR;
}

extern "C" void tarn_hal_ucpd_clear_flags(uint32_t flags) {
    UCPD_ICR = flags & 0xFFFFU;
}

extern "C" void tarn_hal_ucpd_set_interrupt_mask(uint32_t mask) {
    UCPD_IMR = mask;
}

extern "C" uint32_t tarn_hal_ucpd_get_interrupt_mask(void) {
    return UCPD_IMR;
}

extern "C" void tarn_hal_ucpd_select_cc(uint8_t line) {
    tarn_check(line == 1 || line == 2);
    if(line == 2) {
        UCPD_CR |= kCrPhyCcSel;
    } else {
        UCPD_CR &= ~kCrPhyCcSel;
    }
}

extern "C" void tarn_hal_ucpd_set_rx(bool enabled) {
    if(enabled) {
        UCPD_CR |= kCrPhyRxEn;
    } else {
        UCPD_CR &= ~kCrPhyRxEn;
    }
}

extern "C" void tarn_hal_ucpd_set_typec_detectors(bool cc1, bool cc2) {
    uint32_t cr = UCPD_CR & ~(kCrCc1TcDis | kCrCc2TcDis);
    UCPD_CR = cr | (cc1 ? 0 : kCrCc1TcDis) | (cc2 ? 0 : kCrCc2TcDis);
}

extern "C" void tarn_hal_ucpd_transmit(uint32_t ordered_set, uint32_t size) {
    UCPD_TX_ORDSET = ordered_set;
    UCPD_TX_PAYSZ = size;
    UCPD_CR = (UCPD_CR & ~3U) | kCrTxSend; // TXMODE 0: a message on SOP
}

extern "C" void tarn_hal_ucpd_send_hard_reset(void) {
    UCPD_CR |= kCrTxHrst;
}

extern "C" uint32_t tarn_hal_ucpd_get_rx_ordered_set(void) {
    return UCPD_RX_ORDSET & 7U;
}
