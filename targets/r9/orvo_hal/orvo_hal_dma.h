// The DMA controller: basic transfers between memory and the UARTs, with a completion callback per channel.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Channels are tied to peripheral request lines.
enum OrvoHalDmaChannel : uint32_t {
    OrvoHalDmaChannelSrcUsart0 = 24,
    OrvoHalDmaChannelDstUsart0 = 25,
    OrvoHalDmaChannelSrcUart1 = 26,
    OrvoHalDmaChannelDstUart1 = 27,
    OrvoHalDmaChannelMax = 32,
};

enum OrvoHalDmaTransferType : uint32_t {
    OrvoHalDmaTransferTypeStop = 0,
    OrvoHalDmaTransferTypeSimple = 1,
    OrvoHalDmaTransferTypeAuto = 2,
    OrvoHalDmaTransferTypePingPong = 3,
    OrvoHalDmaTransferTypeMemScatterGather = 4,
    OrvoHalDmaTransferTypeMemAltScatterGather = 5,
    OrvoHalDmaTransferTypePeriScatterGather = 6,
};

enum OrvoHalDmaDataWidth : uint32_t {
    OrvoHalDmaDataWidth8 = 0,
    OrvoHalDmaDataWidth16 = 1,
    OrvoHalDmaDataWidth32 = 2,
};

enum OrvoHalDmaAddressIncrement : uint32_t {
    OrvoHalDmaAddressIncrement8 = 0,
    OrvoHalDmaAddressIncrement16 = 1,
    OrvoHalDmaAddressIncrement32 = 2,
    OrvoHalDmaAddressIncrementNone = 3,
};

// Addresses are bus addresses (chip_bus_address() of memory, or a register's address).
typedef struct {
    uint32_t src_address;
    uint32_t dst_address;
    uint32_t count;  // items, 1 to 1024
    OrvoHalDmaTransferType type;
    OrvoHalDmaDataWidth src_width;
    OrvoHalDmaAddressIncrement src_increment;
    OrvoHalDmaDataWidth dst_width;
    OrvoHalDmaAddressIncrement dst_increment;
} OrvoHalDmaTransfer;

// The most items one descriptor moves (its count field has 10 bits).
#define ORVO_HAL_DMA_MAX_COUNT 1024u

// Called from the DMA interrupt when the channel's transfer is done.
typedef void (*OrvoHalDmaCallback)(void* context);

typedef struct {
    OrvoHalDmaCallback callback;
    void* context;
} OrvoHalDmaChannelData;

// Clock, descriptor table, controller and its interrupt.
void orvo_hal_dma_init(void);
void orvo_hal_dma_set_callback(uint32_t channel, OrvoHalDmaCallback callback, void* context);
// Programs the channel's primary descriptor and starts it on its peripheral's requests.
void orvo_hal_dma_init_channel(uint32_t channel, const OrvoHalDmaTransfer* transfer);
void orvo_hal_dma_deinit_channel(uint32_t channel);

#ifdef __cplusplus
}
#endif
