/**
 * @file tarn_hal_bus.h
 * Peripheral bus clocks and resets. Each identifier is one peripheral's enable and
 * reset bit in the clock controller; its value decides the register group.
 *
 * On the APB groups a peripheral is either off and held in reset, or on and out of
 * reset: enabling a running peripheral, or resetting or disabling a stopped one, is a
 * failed check. AHB peripherals have no such checks. An identifier above 99 is a
 * failed check; the group words AHB1_GRP1, AHB2_GRP1, AHB3_GRP1, AHB2_GRP2 and
 * APB2_GRP1 do nothing.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnHalBusAHB1_GRP1,
    TarnHalBusGPDMA1,
    TarnHalBusCORDIC,
    TarnHalBusFMAC,
    TarnHalBusMDF1,
    TarnHalBusFLASH,
    TarnHalBusCRC,
    TarnHalBusTSC,
    TarnHalBusRAMCFG,
    TarnHalBusDMA2D,
    TarnHalBusGTZC1,
    TarnHalBusBKPSRAM,
    TarnHalBusICACHE1,
    TarnHalBusDCACHE1,
    TarnHalBusSRAM1,
    TarnHalBusAHB2_GRP1,
    TarnHalBusGPIOA,
    TarnHalBusGPIOB,
    TarnHalBusGPIOC,
    TarnHalBusGPIOD,
    TarnHalBusGPIOE,
    TarnHalBusGPIOF,
    TarnHalBusGPIOG,
    TarnHalBusGPIOH,
    TarnHalBusGPIOI,
    TarnHalBusGPIOJ,
    TarnHalBusADC12,
    TarnHalBusDCMI_PSSI,
    TarnHalBusOTG_HS,
    TarnHalBusUSBHS,
    TarnHalBusUSBPHY,
    TarnHalBusRNG,
    TarnHalBusPKA,
    TarnHalBusOCTOSPIM,
    TarnHalBusOTFDEC1,
    TarnHalBusSDMMC1,
    TarnHalBusSDMMC2,
    TarnHalBusSRAM2,
    TarnHalBusSRAM3,
    TarnHalBusAHB3_GRP1,
    TarnHalBusLPGPIO1,
    TarnHalBusPWR,
    TarnHalBusADC4,
    TarnHalBusDAC1,
    TarnHalBusLPDMA1,
    TarnHalBusADF1,
    TarnHalBusGTZC2,
    TarnHalBusSRAM4,
    TarnHalBusAHB2_GRP2,
    TarnHalBusFSMC,
    TarnHalBusOCTOSPI1,
    TarnHalBusOCTOSPI2,
    TarnHalBusHSPI1,
    TarnHalBusSRAM5,
    TarnHalBusAPB1_GRP1,
    TarnHalBusTIM2,
    TarnHalBusTIM3,
    TarnHalBusTIM4,
    TarnHalBusTIM5,
    TarnHalBusTIM6,
    TarnHalBusTIM7,
    TarnHalBusWWDG,
    TarnHalBusSPI2,
    TarnHalBusUSART2,
    TarnHalBusUSART3,
    TarnHalBusUART4,
    TarnHalBusUART5,
    TarnHalBusI2C1,
    TarnHalBusI2C2,
    TarnHalBusCRS,
    TarnHalBusUSART6,
    TarnHalBusAPB1_GRP2,
    TarnHalBusI2C4,
    TarnHalBusLPTIM2,
    TarnHalBusFDCAN1,
    TarnHalBusUCPD1,
    TarnHalBusI2C5,
    TarnHalBusI2C6,
    TarnHalBusAPB2_GRP1,
    TarnHalBusTIM1,
    TarnHalBusSPI1,
    TarnHalBusTIM8,
    TarnHalBusUSART1,
    TarnHalBusTIM15,
    TarnHalBusTIM16,
    TarnHalBusTIM17,
    TarnHalBusSAI1,
    TarnHalBusSAI2,
    TarnHalBusAPB3_GRP1,
    TarnHalBusSYSCFG,
    TarnHalBusSPI3,
    TarnHalBusLPUART1,
    TarnHalBusI2C3,
    TarnHalBusLPTIM1,
    TarnHalBusLPTIM3,
    TarnHalBusLPTIM4,
    TarnHalBusOPAMP,
    TarnHalBusCOMP,
    TarnHalBusVREF,
    TarnHalBusRTCAPB,
    TarnHalBusMAX,
} TarnHalBus;

/** Every APB peripheral held in reset with its clock off (AHB groups untouched). */
void tarn_hal_bus_init_early(void);
/** The reverse, before handing the processor to another image. */
void tarn_hal_bus_deinit_early(void);

void tarn_hal_bus_enable(TarnHalBus bus);
void tarn_hal_bus_reset(TarnHalBus bus);
void tarn_hal_bus_disable(TarnHalBus bus);

#ifdef __cplusplus
}
#endif
