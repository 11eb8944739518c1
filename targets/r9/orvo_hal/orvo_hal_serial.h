// The three UARTs: polled transmit and receive, DMA of whole buffers, hardware flow control, and callbacks
// from interrupt context. Handles come from the serial control (orvo_hal_serial_control.h).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoHalSerialId : uint8_t {
    OrvoHalSerialIdUsart0 = 0,
    OrvoHalSerialIdUart1 = 1,
    OrvoHalSerialIdUlpuart = 2,
    OrvoHalSerialIdMax = 3,
};

typedef struct {
    OrvoHalSerialId id;
    bool in_use;
} OrvoHalSerialHandle;

enum OrvoHalSerialDirection : uint32_t {
    OrvoHalSerialDirectionNone = 0,
    OrvoHalSerialDirectionTx = 1,
    OrvoHalSerialDirectionRx = 2,
    OrvoHalSerialDirectionTxRx = 3,
};

enum OrvoHalSerialHwFlowControl : uint32_t {
    OrvoHalSerialHwFlowControlNone = 0,
    OrvoHalSerialHwFlowControlRtsCts = 1,
};

enum OrvoHalSerialRxEvent : uint32_t {
    OrvoHalSerialRxEventData = 1,
    OrvoHalSerialRxEventIdle = 2,
    OrvoHalSerialRxEventBreak = 4,
    OrvoHalSerialRxEventFrameError = 8,
    OrvoHalSerialRxEventNoiseError = 16,
    OrvoHalSerialRxEventOverrunError = 32,
};

enum OrvoHalSerialTxEvent : uint32_t {
    OrvoHalSerialTxEventComplete = 1,
};

// Both are called in interrupt context.
typedef void (*OrvoHalSerialRxCallback)(OrvoHalSerialHandle* handle, OrvoHalSerialRxEvent event,
                                        void* context);
typedef void (*OrvoHalSerialTxCallback)(OrvoHalSerialHandle* handle, OrvoHalSerialTxEvent event,
                                        void* context);

// The most bytes one DMA transfer moves.
#define ORVO_HAL_SERIAL_DMA_MAX_SIZE 1024u

// Clocks, pins, baud rate, FIFOs on, no flow control, FIFOs cleared. The port must not be initialised.
void orvo_hal_serial_init(OrvoHalSerialHandle* handle, uint32_t baud);
// FIFOs off, clocks off, port free.
void orvo_hal_serial_deinit(OrvoHalSerialHandle* handle);
bool orvo_hal_serial_is_initialized(OrvoHalSerialHandle* handle);

bool orvo_hal_serial_is_baud_rate_supported(OrvoHalSerialHandle* handle, uint32_t baud);
void orvo_hal_serial_set_baud_rate(OrvoHalSerialHandle* handle, uint32_t baud);
void orvo_hal_serial_set_hw_flow_control(OrvoHalSerialHandle* handle, OrvoHalSerialHwFlowControl mode);
void orvo_hal_serial_set_callback(OrvoHalSerialHandle* handle, OrvoHalSerialTxCallback tx_callback,
                                  OrvoHalSerialRxCallback rx_callback, void* context);

// Polled: the bytes written before the deadline (`timeout_ms` for the whole call; OrvoWaitForever: none).
size_t orvo_hal_serial_tx(OrvoHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms);
// Waits until everything written has left the port (FIFO and shifter empty); false on timeout.
bool orvo_hal_serial_tx_wait_complete(OrvoHalSerialHandle* handle, uint32_t timeout_ms);
bool orvo_hal_serial_rx_available(OrvoHalSerialHandle* handle);
uint8_t orvo_hal_serial_rx(OrvoHalSerialHandle* handle);
void orvo_hal_serial_clear(OrvoHalSerialHandle* handle, OrvoHalSerialDirection direction);
void orvo_hal_serial_enable_fifo(OrvoHalSerialHandle* handle);
void orvo_hal_serial_disable_fifo(OrvoHalSerialHandle* handle);

// 1 to 1024 bytes; returns at once, the callbacks report completion. The buffer must stay until then.
void orvo_hal_serial_dma_tx(OrvoHalSerialHandle* handle, const void* buffer, size_t size);
void orvo_hal_serial_dma_rx_start(OrvoHalSerialHandle* handle, void* buffer, size_t size);
void orvo_hal_serial_dma_rx_stop(OrvoHalSerialHandle* handle);

#ifdef __cplusplus
}
#endif
