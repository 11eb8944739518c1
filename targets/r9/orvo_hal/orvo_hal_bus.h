// Peripheral clock gates of the SoC and ULP clock blocks.
#pragma once

#include <stdint.h>

#include "chip_peripherals.h"

#ifdef __cplusplus
extern "C" {
#endif

// One value per gate bit: the SoC block's gates first, then the ULP block's. Only the gates this board
// switches carry names; every value below OrvoHalBusMAX is a gate.
enum OrvoHalBus : uint32_t {
    OrvoHalBusUSART1_PCLK = CHIP_SOC_GATE_USART1_PCLK,
    OrvoHalBusUSART1_SCLK = CHIP_SOC_GATE_USART1_SCLK,
    OrvoHalBusUSART2_PCLK = CHIP_SOC_GATE_USART2_PCLK,
    OrvoHalBusUSART2_SCLK = CHIP_SOC_GATE_USART2_SCLK,
    OrvoHalBusUDMA_HCLK = CHIP_SOC_GATE_UDMA_HCLK,
    OrvoHalBusEGPIO_CLK = CHIP_SOC_GATE_EGPIO_CLK,
    OrvoHalBusMCPWM_PCLK = CHIP_SOC_GATE_MCPWM_PCLK,
    OrvoHalBusQEI_PCLK = CHIP_SOC_GATE_QEI_PCLK,
    OrvoHalBusHWRNG_PCLK = CHIP_SOC_GATE_HWRNG_PCLK,
    OrvoHalBusULPSS_CLK = CHIP_SOC_GATE_ULPSS_CLK,
    OrvoHalBusICACHE = CHIP_SOC_GATE_ICACHE,

    OrvoHalBusUlpEGPIO_CLK_EN = CHIP_SOC_GATE_COUNT + CHIP_ULP_GATE_EGPIO_CLK_EN,
    OrvoHalBusUlpPCLK_UART = CHIP_SOC_GATE_COUNT + CHIP_ULP_GATE_PCLK_UART,
    OrvoHalBusUlpSCLK_UART = CHIP_SOC_GATE_COUNT + CHIP_ULP_GATE_SCLK_UART,

    OrvoHalBusMAX = CHIP_SOC_GATE_COUNT + CHIP_ULP_GATE_COUNT,
};

// Turning on a gate that is on (or off one that is off) is a fatal check: it means two owners.
void orvo_hal_bus_enable(OrvoHalBus bus);
void orvo_hal_bus_disable(OrvoHalBus bus);
bool orvo_hal_bus_is_enabled(OrvoHalBus bus);

#ifdef __cplusplus
}
#endif
