/*
 * Drives the micro DMA controller from one descriptor table in RAM, which both the CPU and the
 * controller read. orvo_hal_dma_init enables the bus clock, clears the table, gives the controller
 * the table's bus address and enables the interrupt; it must run before any channel is used. Each
 * channel runs only from its primary descriptor. The descriptor's end addresses and control word
 * come from an OrvoHalDmaTransfer, and the channel is then enabled and unmasked so its
 * peripheral's requests pace it. The shared interrupt walks the done bits, calls each finished
 * channel's registered callback and clears that bit.
 */
#include "orvo_hal_dma.h"

#include <array>

#include "chip_core.h"
#include "chip_memory.h"
#include "chip_peripherals.h"
#include "mmio.h"
#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "orvo_hal_bus.h"
#include "orvo_hal_vectors.h"

namespace {

// The controller's descriptor format.
struct OrvoHalDmaDescriptor {
    uint32_t src_end;  // address of the last item
    uint32_t dst_end;
    uint32_t control;
    uint32_t unused;
};
static_assert(sizeof(OrvoHalDmaDescriptor) == 16);

// 32 primary descriptors, then the 32 alternates the controller expects behind them.
struct alignas(1024) OrvoHalDmaDescriptorTable {
    OrvoHalDmaDescriptor primary[CHIP_UDMA_CHANNEL_COUNT];
    OrvoHalDmaDescriptor alternate[CHIP_UDMA_CHANNEL_COUNT];
};
// The table must fill exactly 1024 bytes: 32 primary and 32 alternate descriptors of 16 bytes
// each.
static_assert(sizeof(OrvoHalDmaDescriptorTable) == 1024);

constexpr uint32_t kIrqPriority = 10;

// The controller reads this table too, hence volatile. Its bus address goes into the base pointer
// register at init.
volatile OrvoHalDmaDescriptorTable descriptors;
// Callback and context for each channel, indexed by channel number. They are written under a
// critical section and read from the interrupt.
std::array<OrvoHalDmaChannelData, OrvoHalDmaChannelMax> channels;

void clear(volatile OrvoHalDmaDescriptor& descriptor) {
    descriptor.src_end = 0;
    descriptor.dst_end = 0;
    descriptor.control = 0;
    descriptor.unused = 0;
}

// Packs the transfer into the control word: the cycle type in the low bits, then count - 1, then
// the widths and increments. For 16 byte-wide items the count field holds 15.
uint32_t control_word(const OrvoHalDmaTransfer& t) {
    // Arbitration after every item: the peripheral's request paces the transfer.
    return (static_cast<uint32_t>(t.type) & CHIP_UDMA_CTRL_CYCLE_MASK) |
           ((t.count - 1) << CHIP_UDMA_CTRL_N_MINUS_1_SHIFT) |
           (t.src_width << CHIP_UDMA_CTRL_SRC_SIZE_SHIFT) |
           (t.src_increment << CHIP_UDMA_CTRL_SRC_INC_SHIFT) |
           (t.dst_width << CHIP_UDMA_CTRL_DST_SIZE_SHIFT) | (t.dst_increment << CHIP_UDMA_CTRL_DST_INC_SHIFT);
}

// The controller works from the address of the last item.
uint32_t end_address(uint32_t start, uint32_t count, OrvoHalDmaDataWidth width,
                     OrvoHalDmaAddressIncrement increment) {
    // A fixed address, such as a peripheral data register, is its own end address.
    if (increment == OrvoHalDmaAddressIncrementNone) return start;
    // Steps by the item width as a power of two. For example, 16 items of 32-bit width (2)
    // starting at 0x1000 end at 0x1000 + (15 << 2) = 0x103C.
    return start + ((count - 1) << width);
}

}  // namespace

// Channels are handled one at a time. Each set done bit is cleared only after its callback
// returns, and a channel without a callback just has its bit cleared.
void orvo_hal_dma_irq_handler(void) {
    const uint32_t done = mmio_read32(CHIP_UDMA_DONE_STATUS);
    for (uint32_t channel = 0; channel < OrvoHalDmaChannelMax; channel++) {
        const uint32_t bit = 1u << channel;
        if (!(done & bit)) continue;
        const OrvoHalDmaChannelData& data = channels[channel];
        if (data.callback) data.callback(data.context);
        mmio_write32(CHIP_UDMA_DONE_STATUS, bit);
    }
}

// Any DMA error halts the system.
void orvo_hal_dma_fault_handler(void) {
    orvo_crash();
}

extern "C" {

void orvo_hal_dma_init(void) {
    orvo_hal_bus_enable(OrvoHalBusUDMA_HCLK);
    for (uint32_t channel = 0; channel < CHIP_UDMA_CHANNEL_COUNT; channel++) {
        clear(descriptors.primary[channel]);
        clear(descriptors.alternate[channel]);
    }
    // The controller takes the table's bus address, not the CPU address.
    mmio_write32(CHIP_UDMA_CTRL_BASE_PTR, chip_bus_address(&descriptors));
    // Enables the controller as a whole. Channels stay off until orvo_hal_dma_init_channel.
    mmio_write32(CHIP_UDMA_CONFIG, 1);
    NVIC_SetPriority(CHIP_IRQ_UDMA, kIrqPriority);
    NVIC_EnableIRQ(CHIP_IRQ_UDMA);
}

void orvo_hal_dma_set_callback(uint32_t channel, OrvoHalDmaCallback callback, void* context) {
    orvo_check(channel < OrvoHalDmaChannelMax);
    orvo::CriticalSection critical;
    // The callback and its context are stored together inside the critical section, so the
    // interrupt never pairs a callback with a stale context.
    channels[channel] = {callback, context};
}

void orvo_hal_dma_init_channel(uint32_t channel, const OrvoHalDmaTransfer* transfer) {
    orvo_check(channel < OrvoHalDmaChannelMax);
    orvo_check(transfer);
    // The count field holds count - 1 in 10 bits: anything else would silently move another amount.
    orvo_check(transfer->count >= 1 && transfer->count <= ORVO_HAL_DMA_MAX_COUNT);
    // The channel is set to single requests and to its primary descriptor; the alternate
    // descriptor stays cleared from init.
    const uint32_t bit = 1u << channel;
    mmio_write32(CHIP_UDMA_USEBURST_CLR, bit);
    mmio_write32(CHIP_UDMA_PRI_ALT_CLR, bit);
    volatile OrvoHalDmaDescriptor& descriptor = descriptors.primary[channel];
    descriptor.control = control_word(*transfer);
    descriptor.src_end =
        end_address(transfer->src_address, transfer->count, transfer->src_width, transfer->src_increment);
    descriptor.dst_end =
        end_address(transfer->dst_address, transfer->count, transfer->dst_width, transfer->dst_increment);
    // The channel is enabled first and its request mask cleared last, so it starts moving data on
    // the peripheral's next request.
    mmio_write32(CHIP_UDMA_ENABLE_SET, bit);
    mmio_write32(CHIP_UDMA_REQ_MASK_CLR, bit);
}

// All steps run in a critical section. Requests are masked first, then the channel is disabled and
// any pending done bit is dropped, so the interrupt cannot call the callback for a transfer
// stopped here.
void orvo_hal_dma_deinit_channel(uint32_t channel) {
    orvo_check(channel < OrvoHalDmaChannelMax);
    const uint32_t bit = 1u << channel;
    orvo::CriticalSection critical;
    mmio_write32(CHIP_UDMA_REQ_MASK_SET, bit);
    mmio_write32(CHIP_UDMA_ENABLE_CLR, bit);
    mmio_write32(CHIP_UDMA_DONE_STATUS, bit);
    volatile OrvoHalDmaDescriptor& descriptor = descriptors.primary[channel];
    // Only the cycle type is set to stop; the rest of the control word stays as it was.
    descriptor.control = descriptor.control & ~CHIP_UDMA_CTRL_CYCLE_MASK;
}

}  // extern "C"
