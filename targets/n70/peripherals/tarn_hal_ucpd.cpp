/*
 * UCPD1 on the chip: register access for the USB-PD sink. The kernel clock is HSI16,
 * which the clock set-up starts.
 */
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_ucpd.h>

#include <tarn/core/check.h>
#include <u5_pwr.h>
#include <u5_ucpd.h>

namespace {

using namespace u5::ucpd;

// The facade's status bits are the register's own.
static_assert(TARN_HAL_UCPD_TXMSGSENT == SR_TXMSGSENT && TARN_HAL_UCPD_RXHRSTDET == SR_RXHRSTDET &&
                  TARN_HAL_UCPD_TYPECEVT2 == SR_TYPECEVT2 && TARN_HAL_UCPD_RXERR == SR_RXERR,
    "status bits");

u5::Ucpd* regs() {
    return u5::ucpd1();
}

} // namespace

extern "C" void tarn_hal_ucpd_init(const TarnHalUcpdConfig* config) {
    tarn_check(config != nullptr);
    tarn_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    tarn_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    tarn_hal_bus_enable(TarnHalBusUCPD1);
    tarn_hal_bus_enable(TarnHalBusCRC);
    u5::Ucpd* ucpd = regs();
    // The configuration registers take writes only while the peripheral is off.
    ucpd->CFG1 = 0;
    const uint32_t ordered_sets = config->rx_sop_only ? (RXORDSET_SOP | RXORDSET_HARD_RESET) : 0x1FFU;
    ucpd->CFG1 = (config->hbitclkdiv & 0x3FU) | (config->ifrgap & 0x1FU) << CFG1_IFRGAP_SHIFT |
                 (config->transwin & 0x1FU) << CFG1_TRANSWIN_SHIFT |
                 (config->prescaler & 7U) << CFG1_PSC_UCPDCLK_SHIFT | ordered_sets << CFG1_RXORDSETEN_SHIFT;
    ucpd->CFG2 = 0;
    U5_PWR->UCPDR |= PWR_UCPDR_UCPD_DBDIS;
    ucpd->IMR = 0;
    ucpd->CFG1 |= CFG1_UCPDEN;
    // Sink on both lines; fast-role-swap detection off.
    ucpd->CR = CR_ANAMODE | CR_CCENABLE_MASK;
}

extern "C" void tarn_hal_ucpd_set_dma(bool tx, bool rx) {
    regs()->CFG1.modify(CFG1_TXDMAEN | CFG1_RXDMAEN, (tx ? CFG1_TXDMAEN : 0) | (rx ? CFG1_RXDMAEN : 0));
}

extern "C" uint32_t tarn_hal_ucpd_get_status(void) {
    return regs()->SR;
}

extern "C" void tarn_hal_ucpd_clear_flags(uint32_t flags) {
    regs()->ICR = flags & ICR_MASK;
}

extern "C" void tarn_hal_ucpd_set_interrupt_mask(uint32_t mask) {
    regs()->IMR = mask;
}

extern "C" uint32_t tarn_hal_ucpd_get_interrupt_mask(void) {
    return regs()->IMR;
}

extern "C" void tarn_hal_ucpd_select_cc(uint8_t line) {
    tarn_check(line == 1 || line == 2);
    regs()->CR.modify(CR_PHYCCSEL, line == 2 ? CR_PHYCCSEL : 0);
}

extern "C" void tarn_hal_ucpd_set_rx(bool enabled) {
    regs()->CR.modify(CR_PHYRXEN, enabled ? CR_PHYRXEN : 0);
}

extern "C" void tarn_hal_ucpd_set_typec_detectors(bool cc1, bool cc2) {
    regs()->CR.modify(CR_CC1TCDIS | CR_CC2TCDIS, (cc1 ? 0 : CR_CC1TCDIS) | (cc2 ? 0 : CR_CC2TCDIS));
}

extern "C" void tarn_hal_ucpd_transmit(uint32_t ordered_set, uint32_t size) {
    u5::Ucpd* ucpd = regs();
    ucpd->TX_ORDSET = ordered_set;
    ucpd->TX_PAYSZ = size;
    ucpd->CR.modify(CR_TXMODE_MASK | CR_TXSEND, CR_TXSEND); // TXMODE 0: a message on the ordered set
}

extern "C" void tarn_hal_ucpd_send_hard_reset(void) {
    regs()->CR |= CR_TXHRST;
}

extern "C" uint32_t tarn_hal_ucpd_get_rx_ordered_set(void) {
    return regs()->RX_ORDSET & RX_ORDSET_RXORDSET_MASK;
}
