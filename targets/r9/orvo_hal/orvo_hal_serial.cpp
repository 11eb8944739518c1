/*
 * Drives the board's three UARTs (USART0, UART1 and the ULP UART), which share one register layout
 * at different base addresses. init claims a port's slot for the given handle and deinit frees it.
 * init turns on clocks and pins, then programs the baud rate, FIFO and flow control and clears
 * both FIFOs. Bytes move either by polling, bounded by millisecond deadlines on the cycle counter,
 * or by DMA on the two high-power ports. DMA completions and the port interrupt handlers report
 * through the rx and tx callbacks set with set_callback.
 */
#include "orvo_hal_serial.h"

#include <array>

#include "chip_core.h"
#include "chip_memory.h"
#include "chip_peripherals.h"
#include "mmio.h"
#include "orvo/core/base.h"
#include "orvo/core/check.h"
#include "orvo_hal_bus.h"
#include "orvo_hal_clock.h"
#include "orvo_hal_cortex.h"
#include "orvo_hal_dma.h"
#include "orvo_hal_gpio.h"
#include "orvo_hal_vectors.h"

namespace {

// One slot per port id. Callbacks can be set before or after init, and deinit leaves them in
// place.
struct OrvoHalSerial {
    OrvoHalSerialHandle* handle;  // the handle that initialised the port; null while it is free
    OrvoHalSerialRxCallback rx_callback;
    OrvoHalSerialTxCallback tx_callback;
    void* callback_context;
};

// Marks the ULP UART's lack of DMA. Every DMA function checks for it before using a channel.
constexpr uint16_t kNoDmaChannel = 0xFFFF;

struct OrvoHalSerialResources {
    uint32_t periph;
    uint16_t dma_rx_channel;
    uint16_t dma_tx_channel;
    IRQn_Type irqn;
};

// Indexed by OrvoHalSerialId, so the rows must follow the enum's order: USART0, UART1, ULP UART.
constexpr std::array<OrvoHalSerialResources, OrvoHalSerialIdMax> orvo_hal_serial_resources = {{
    {CHIP_USART0_BASE, OrvoHalDmaChannelSrcUsart0, OrvoHalDmaChannelDstUsart0, CHIP_IRQ_USART0},
    {CHIP_UART1_BASE, OrvoHalDmaChannelSrcUart1, OrvoHalDmaChannelDstUart1, CHIP_IRQ_UART1},
    {CHIP_ULP_UART_BASE, kNoDmaChannel, kNoDmaChannel, CHIP_IRQ_ULP_UART},
}};

// Zero-initialised, so every port starts free and without callbacks.
std::array<OrvoHalSerial, OrvoHalSerialIdMax> orvo_hal_serial = {};

// The range that is_baud_rate_supported accepts and set_baud_rate enforces, the same for every
// port.
constexpr uint32_t kMinBaudRate = 9600;
constexpr uint32_t kMaxBaudRate = 11250000;

// Line control: 8 data bits, no parity, one stop bit; with the divisor latch open.
constexpr uint32_t kLcr8N1 = 0x03;
// Writing this alone also clears the frame format until set_baud_rate writes kLcr8N1 back.
constexpr uint32_t kLcrDivisorAccess = CHIP_UART_LCR_DLAB;
// Modem control for automatic RTS/CTS: auto flow control plus RTS.
constexpr uint32_t kMcrRtsCts = CHIP_UART_MCR_AUTO_FLOW | CHIP_UART_MCR_RTS;
// FIFO control is write-only: every write restates FIFO enable and DMA mode 1, also when it resets a FIFO.
constexpr uint32_t kFcrFifoOn = CHIP_UART_FCR_FIFO_ENABLE | CHIP_UART_FCR_DMA_MODE;
// Turns the FIFOs off but keeps the DMA mode bit, following the write-only rule above.
constexpr uint32_t kFcrFifoOff = CHIP_UART_FCR_DMA_MODE;

// Pin-mux function numbers for the GPIO layer. UART1's high-power pads need different ones for RX
// and TX.
constexpr uint32_t kUsart0Alt = 2;
constexpr uint32_t kUart1UlpAlt = 6;
constexpr uint32_t kUart1SocRxAlt = 6;
constexpr uint32_t kUart1SocTxAlt = 9;
constexpr uint32_t kUlpOnSocAlt = 9;
constexpr uint32_t kUlpUartFunction = 3;

// Crashes on a null handle or an out-of-range id, otherwise returns the port's slot. Every public
// function reaches this check, either directly or through resources or reg.
OrvoHalSerial& port(const OrvoHalSerialHandle* handle) {
    orvo_check(handle);
    if (handle->id >= OrvoHalSerialIdMax) orvo_crash("Invalid serial id");
    return orvo_hal_serial[handle->id];
}

// Calls port only for its checks, then returns the constant row.
const OrvoHalSerialResources& resources(const OrvoHalSerialHandle* handle) {
    port(handle);
    return orvo_hal_serial_resources[handle->id];
}

// The register's absolute address: the port's base plus the offset.
uint32_t reg(const OrvoHalSerialHandle* handle, uint32_t offset) {
    return resources(handle).periph + offset;
}

// True if any of the given bits is set in the port's status register.
bool status(const OrvoHalSerialHandle* handle, uint32_t bits) {
    return mmio_read32(reg(handle, CHIP_UART_USR)) & bits;
}

// A deadline in milliseconds on the cycle counter, which runs even with interrupts masked (the log writes
// crash reports that way). Long deadlines are fine as long as it is polled more often than the counter
// wraps.
class Deadline {
  public:
    // The limit is kept in 64 bits because long timeouts exceed 32 bits: 60000 ms at 180 MHz is
    // 1.08e10 cycles.
    explicit Deadline(uint32_t timeout_ms)
        : forever_(timeout_ms == OrvoWaitForever),
          limit_(uint64_t{timeout_ms} * (SystemCoreClock / 1000u)),
          last_(orvo_hal_cortex_get_cycles()) {}

    // Adds the wrapped 32-bit difference since the last poll to a 64-bit total. This stays correct
    // across counter wraps as long as less than one full wrap passes between calls.
    bool expired() {
        if (forever_) return false;
        const uint32_t now = orvo_hal_cortex_get_cycles();
        elapsed_ += now - last_;
        last_ = now;
        return elapsed_ >= limit_;
    }

  private:
    bool forever_;
    uint64_t limit_;
    // Cycles counted so far; only expired adds to it.
    uint64_t elapsed_ = 0;
    // Counter value at the last poll.
    uint32_t last_;
};

// The clock of a high-power UART: gates on, the core clock as its source (waiting for the switch), undivided.
struct HpUartClock {
    OrvoHalBus pclk;
    OrvoHalBus sclk;
    // Bit field of CHIP_SOC_CLK_PERIPH_CONFIG that selects the source; the shift places
    // CHIP_CLK_SOURCE_CORE into it.
    uint32_t source_mask;
    uint32_t source_shift;
    uint32_t switched_status;
    uint32_t divider_mask;
};

// The order is gates, source, wait for the switch, then divider. A wait that fails is a fatal
// check.
void clock_on(const HpUartClock& clock) {
    orvo_hal_bus_enable(clock.pclk);
    orvo_hal_bus_enable(clock.sclk);
    mmio_modify32(CHIP_SOC_CLK_PERIPH_CONFIG, clock.source_mask, CHIP_CLK_SOURCE_CORE << clock.source_shift);
    orvo_check(orvo_hal_clock_wait_status(clock.switched_status));
    mmio_modify32(CHIP_SOC_CLK_PERIPH_CONFIG, clock.divider_mask, 0);
}

// USART0 runs on the bus's USART1 gates. Its RTS and CTS pins are left to set_hw_flow_control.
void setup_usart0() {
    clock_on({OrvoHalBusUSART1_PCLK, OrvoHalBusUSART1_SCLK, CHIP_CLK_USART0_SOURCE_MASK,
              CHIP_CLK_USART0_SOURCE_SHIFT, CHIP_CLK_STATUS_USART0_SWITCHED, CHIP_CLK_USART0_DIVIDER_MASK});
    orvo_hal_gpio_init_ex(&gpio_usart0_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, kUsart0Alt);
    orvo_hal_gpio_init_ex(&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, kUsart0Alt);
}

// UART1 runs on the USART2 gates, with pins on both ULP and high-power pads.
void setup_uart1() {
    clock_on({OrvoHalBusUSART2_PCLK, OrvoHalBusUSART2_SCLK, CHIP_CLK_UART1_SOURCE_MASK,
              CHIP_CLK_UART1_SOURCE_SHIFT, CHIP_CLK_STATUS_UART1_SWITCHED, CHIP_CLK_UART1_DIVIDER_MASK});
    orvo_hal_gpio_init_ex(&gpio_uart1_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, kUart1UlpAlt);
    orvo_hal_gpio_init_ex(&gpio_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, kUart1UlpAlt);
    orvo_hal_gpio_init_ex(&gpio_i_uart1_rx, GpioModeInput, GpioPullNo, GpioSpeedHigh, kUart1SocRxAlt);
    orvo_hal_gpio_init_ex(&gpio_i_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                          kUart1SocTxAlt);
}

// The ULP UART takes the SoC clock, undivided, and unlike clock_on does not wait for a switch
// status. Its signals go out on high-power pads and to the ULP pins with function
// kUlpUartFunction.
void setup_ulpuart() {
    orvo_hal_bus_enable(OrvoHalBusUlpPCLK_UART);
    orvo_hal_bus_enable(OrvoHalBusUlpSCLK_UART);
    orvo_hal_bus_enable(OrvoHalBusULPSS_CLK);
    mmio_modify32(CHIP_ULP_CLK_CONFIG, CHIP_ULP_CLK_UART_SELECT_MASK,
                  CHIP_ULP_CLK_UART_SELECT_SOC << CHIP_ULP_CLK_UART_SELECT_SHIFT);
    mmio_modify32(CHIP_SOC_CLK_PERIPH_CONFIG, CHIP_CLK_ULP_UART_DIVIDER_MASK, 0);
    orvo_hal_gpio_init_ex(&gpio_ulp_uart_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, kUlpOnSocAlt);
    orvo_hal_gpio_init_ex(&gpio_ulp_uart_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, kUlpOnSocAlt);
    orvo_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, kUlpUartFunction);
    orvo_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, kUlpUartFunction);
}

// Gates go off in the reverse of the order setup turned them on.
void clocks_off(OrvoHalSerialId id) {
    switch (id) {
        case OrvoHalSerialIdUsart0:
            orvo_hal_bus_disable(OrvoHalBusUSART1_SCLK);
            orvo_hal_bus_disable(OrvoHalBusUSART1_PCLK);
            break;
        case OrvoHalSerialIdUart1:
            orvo_hal_bus_disable(OrvoHalBusUSART2_SCLK);
            orvo_hal_bus_disable(OrvoHalBusUSART2_PCLK);
            break;
        case OrvoHalSerialIdUlpuart:
            orvo_hal_bus_disable(OrvoHalBusULPSS_CLK);
            orvo_hal_bus_disable(OrvoHalBusUlpSCLK_UART);
            orvo_hal_bus_disable(OrvoHalBusUlpPCLK_UART);
            break;
        default:
            orvo_crash("Invalid serial id");
    }
}

// The size must be from 1 to ORVO_HAL_SERIAL_DMA_MAX_SIZE; 0 is a fatal check.
void dma_check_size(size_t size) {
    orvo_check(size >= 1 && size <= ORVO_HAL_SERIAL_DMA_MAX_SIZE);
}

// Runs on DMA completion. context is the handle that dma_tx registered, and the slot is reached
// through its id without port's checks.
void dma_tx_complete(void* context) {
    auto* handle = static_cast<OrvoHalSerialHandle*>(context);
    const OrvoHalSerial& serial = orvo_hal_serial[handle->id];
    if (serial.tx_callback) serial.tx_callback(handle, OrvoHalSerialTxEventComplete, serial.callback_context);
}

// Reports the whole buffer as a single Data event.
void dma_rx_complete(void* context) {
    auto* handle = static_cast<OrvoHalSerialHandle*>(context);
    const OrvoHalSerial& serial = orvo_hal_serial[handle->id];
    if (serial.rx_callback) serial.rx_callback(handle, OrvoHalSerialRxEventData, serial.callback_context);
}

// Turns line-status error bits into OR-ed event flags, and several can occur together: overrun
// plus framing error sets both. Any other bit gives 0.
uint32_t line_status_event(uint32_t line_status) {
    uint32_t event = 0;
    if (line_status & CHIP_UART_LSR_OE) event |= OrvoHalSerialRxEventOverrunError;
    if (line_status & CHIP_UART_LSR_FE) event |= OrvoHalSerialRxEventFrameError;
    if (line_status & CHIP_UART_LSR_BI) event |= OrvoHalSerialRxEventBreak;
    return event;
}

// Handles causes until IIR reports none pending, so several causes are handled in one entry. Data
// and idle causes clear only once the bytes are read, and reading them is left to the rx callback.
void port_irq(OrvoHalSerialId id) {
    const uint32_t base = orvo_hal_serial_resources[id].periph;
    const OrvoHalSerial& serial = orvo_hal_serial[id];
    for (;;) {
        // The low four bits of IIR hold the cause.
        const uint32_t pending = mmio_read32(base + CHIP_UART_IIR) & 0xFu;
        if (pending == CHIP_UART_IIR_NONE) break;
        uint32_t event = 0;
        switch (pending) {
            case CHIP_UART_IIR_RDA:
                event = OrvoHalSerialRxEventData;
                break;
            case CHIP_UART_IIR_TIMEOUT:
                event = OrvoHalSerialRxEventIdle;
                break;
            case CHIP_UART_IIR_RLS:
                event = line_status_event(mmio_read32(base + CHIP_UART_LSR));
                break;
            // Any other cause is a crash.
            default:
                orvo_crash();
        }
        // Events carry the slot's handle, which is null once the port is deinitialised.
        if (serial.rx_callback)
            serial.rx_callback(serial.handle, static_cast<OrvoHalSerialRxEvent>(event),
                               serial.callback_context);
    }
}

}  // namespace

// Vector entry points, one per port; all of them share port_irq.
void orvo_hal_serial_usart0_irq_handler(void) {
    port_irq(OrvoHalSerialIdUsart0);
}
void orvo_hal_serial_uart1_irq_handler(void) {
    port_irq(OrvoHalSerialIdUart1);
}
void orvo_hal_serial_ulpuart_irq_handler(void) {
    port_irq(OrvoHalSerialIdUlpuart);
}

extern "C" {

// Claims the slot first, and a second init without deinit is a fatal check. Clocks and pins come
// next, because the register writes that follow need a clocked port. Then come baud rate, FIFO on,
// no flow control, and both FIFOs cleared. The port's interrupt line in the resource row is not
// touched here.
void orvo_hal_serial_init(OrvoHalSerialHandle* handle, uint32_t baud) {
    OrvoHalSerial& serial = port(handle);
    orvo_check(serial.handle == nullptr);
    serial.handle = handle;
    switch (handle->id) {
        case OrvoHalSerialIdUsart0:
            setup_usart0();
            break;
        case OrvoHalSerialIdUart1:
            setup_uart1();
            break;
        case OrvoHalSerialIdUlpuart:
            setup_ulpuart();
            break;
        default:
            orvo_crash("Invalid serial id");
    }
    orvo_hal_serial_set_baud_rate(handle, baud);
    orvo_hal_serial_enable_fifo(handle);
    orvo_hal_serial_set_hw_flow_control(handle, OrvoHalSerialHwFlowControlNone);
    orvo_hal_serial_clear(handle, OrvoHalSerialDirectionTxRx);
}

// FIFOs are switched off while the clocks still run, then the slot is freed. Callbacks are kept.
void orvo_hal_serial_deinit(OrvoHalSerialHandle* handle) {
    OrvoHalSerial& serial = port(handle);
    orvo_check(serial.handle != nullptr);
    orvo_hal_serial_disable_fifo(handle);
    clocks_off(handle->id);
    serial.handle = nullptr;
}

bool orvo_hal_serial_is_initialized(OrvoHalSerialHandle* handle) {
    return port(handle).handle != nullptr;
}

// Only the range is checked; the handle only has to be valid.
bool orvo_hal_serial_is_baud_rate_supported(OrvoHalSerialHandle* handle, uint32_t baud) {
    port(handle);
    return baud >= kMinBaudRate && baud <= kMaxBaudRate;
}

// Example at 180 MHz and 115200 baud: d = 720000000/115200 = 6250. DLL gets 6250>>6 = 97, DLH gets
// 0 and DLF gets 42, which gives a divisor of 97 + 42/64 = 97.66, the value of 180e6/(16*115200).
void orvo_hal_serial_set_baud_rate(OrvoHalSerialHandle* handle, uint32_t baud) {
    // A rate outside the range leaves a divisor of 0 (a silent port) or one the hardware cannot hold.
    orvo_check(orvo_hal_serial_is_baud_rate_supported(handle, baud));
    // The divisor in 64ths of the 16x oversampling clock.
    const uint32_t d = (SystemCoreClock * 4u) / baud;
    mmio_write32(reg(handle, CHIP_UART_LCR), kLcrDivisorAccess);
    mmio_write32(reg(handle, CHIP_UART_DLL), (d >> 6) & 0xFFu);
    mmio_write32(reg(handle, CHIP_UART_DLH), d >> 14);
    mmio_write32(reg(handle, CHIP_UART_DLF), d & 0x3Fu);
    // Closing the latch restates 8N1, so every rate change also resets the frame format.
    mmio_write32(reg(handle, CHIP_UART_LCR), kLcr8N1);
}

// Only USART0 has RTS and CTS pins, so on the other ports only MCR changes. Turning flow control
// off returns those pins to plain inputs. Any mode not listed crashes.
void orvo_hal_serial_set_hw_flow_control(OrvoHalSerialHandle* handle, OrvoHalSerialHwFlowControl mode) {
    const bool usart0 = resources(handle).periph == CHIP_USART0_BASE;
    switch (mode) {
        case OrvoHalSerialHwFlowControlNone:
            mmio_write32(reg(handle, CHIP_UART_MCR), 0);
            if (usart0) {
                orvo_hal_gpio_init_simple(&gpio_usart0_cts, GpioModeInput);
                orvo_hal_gpio_init_simple(&gpio_usart0_rts, GpioModeInput);
            }
            break;
        case OrvoHalSerialHwFlowControlRtsCts:
            mmio_write32(reg(handle, CHIP_UART_MCR), kMcrRtsCts);
            if (usart0) {
                orvo_hal_gpio_init_ex(&gpio_usart0_cts, GpioModeInput, GpioPullUp, GpioSpeedHigh, kUsart0Alt);
                orvo_hal_gpio_init_ex(&gpio_usart0_rts, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                                      kUsart0Alt);
            }
            break;
        default:
            orvo_crash();
    }
}

// Replaces all three values at once; a null callback silences that direction. The callbacks run in
// interrupt or DMA-completion context.
void orvo_hal_serial_set_callback(OrvoHalSerialHandle* handle, OrvoHalSerialTxCallback tx_callback,
                                  OrvoHalSerialRxCallback rx_callback, void* context) {
    OrvoHalSerial& serial = port(handle);
    serial.tx_callback = tx_callback;
    serial.rx_callback = rx_callback;
    serial.callback_context = context;
}

// Waits for room in the FIFO before each byte and returns how many bytes were queued before the
// deadline, which can be fewer than size. A null buffer or a size of 0 is a fatal check. Returning
// means the bytes are queued, not sent; tx_wait_complete waits for them to leave.
size_t orvo_hal_serial_tx(OrvoHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms) {
    port(handle);
    orvo_check(buffer);
    orvo_check(size);
    const uint32_t thr = reg(handle, CHIP_UART_THR);
    Deadline deadline(timeout_ms);
    for (size_t written = 0; written < size; written++) {
        while (!status(handle, CHIP_UART_USR_TFNF)) {
            if (deadline.expired()) return written;
        }
        mmio_write32(thr, buffer[written]);
    }
    return size;
}

bool orvo_hal_serial_tx_wait_complete(OrvoHalSerialHandle* handle, uint32_t timeout_ms) {
    port(handle);
    Deadline deadline(timeout_ms);
    // The FIFO reports empty while its last byte is still in the shifter: that byte has left once the port
    // is no longer busy (stopping the port earlier would cut it).
    while (!status(handle, CHIP_UART_USR_TFE) || status(handle, CHIP_UART_USR_BUSY)) {
        // Returns false on timeout and true once the last byte has left the shifter.
        if (deadline.expired()) return false;
    }
    return true;
}

// Does not block: true while the receive FIFO holds at least one byte.
bool orvo_hal_serial_rx_available(OrvoHalSerialHandle* handle) {
    return status(handle, CHIP_UART_USR_RFNE);
}

// Reads whatever RBR holds without checking; call it after rx_available returns true.
uint8_t orvo_hal_serial_rx(OrvoHalSerialHandle* handle) {
    return static_cast<uint8_t>(mmio_read32(reg(handle, CHIP_UART_RBR)));
}

// Resets the chosen FIFOs with the write-only FCR value plus the reset bits. TxRx sets both reset
// bits. It then spins without a deadline until TX reports empty and RX reports nothing pending.
void orvo_hal_serial_clear(OrvoHalSerialHandle* handle, OrvoHalSerialDirection direction) {
    uint32_t fcr = kFcrFifoOn;
    if (direction & OrvoHalSerialDirectionTx) fcr |= CHIP_UART_FCR_TX_RESET;
    if (direction & OrvoHalSerialDirectionRx) fcr |= CHIP_UART_FCR_RX_RESET;
    mmio_write32(reg(handle, CHIP_UART_FCR), fcr);
    if (direction & OrvoHalSerialDirectionTx) {
        while (!status(handle, CHIP_UART_USR_TFE)) {
        }
    }
    if (direction & OrvoHalSerialDirectionRx) {
        while (status(handle, CHIP_UART_USR_RFNE)) {
        }
    }
}

void orvo_hal_serial_enable_fifo(OrvoHalSerialHandle* handle) {
    mmio_write32(reg(handle, CHIP_UART_FCR), kFcrFifoOn);
}

void orvo_hal_serial_disable_fifo(OrvoHalSerialHandle* handle) {
    mmio_write32(reg(handle, CHIP_UART_FCR), kFcrFifoOff);
}

// Only USART0 and UART1 have channels, so the ULP UART is a fatal check. The callback is set
// before the channel starts so the completion finds it. The call returns at once, and the buffer
// must stay valid until the tx callback reports Complete. The source advances by one byte per
// element while the destination stays at THR.
void orvo_hal_serial_dma_tx(OrvoHalSerialHandle* handle, const void* buffer, size_t size) {
    const uint16_t channel = resources(handle).dma_tx_channel;
    orvo_check(channel != kNoDmaChannel);
    orvo_check(buffer);
    dma_check_size(size);
    orvo_hal_dma_set_callback(channel, dma_tx_complete, handle);
    const OrvoHalDmaTransfer transfer = {
        .src_address = chip_bus_address(buffer),
        .dst_address = reg(handle, CHIP_UART_THR),
        .count = static_cast<uint32_t>(size),
        .type = OrvoHalDmaTransferTypeSimple,
        .src_width = OrvoHalDmaDataWidth8,
        .src_increment = OrvoHalDmaAddressIncrement8,
        .dst_width = OrvoHalDmaDataWidth8,
        .dst_increment = OrvoHalDmaAddressIncrementNone,
    };
    orvo_hal_dma_init_channel(channel, &transfer);
}

// Fills the buffer from RBR; the rx callback gets a Data event once size bytes have arrived. The
// buffer must stay valid until then or until rx_stop.
void orvo_hal_serial_dma_rx_start(OrvoHalSerialHandle* handle, void* buffer, size_t size) {
    const uint16_t channel = resources(handle).dma_rx_channel;
    orvo_check(channel != kNoDmaChannel);
    orvo_check(buffer);
    dma_check_size(size);
    orvo_hal_dma_set_callback(channel, dma_rx_complete, handle);
    const OrvoHalDmaTransfer transfer = {
        .src_address = reg(handle, CHIP_UART_RBR),
        .dst_address = chip_bus_address(buffer),
        .count = static_cast<uint32_t>(size),
        .type = OrvoHalDmaTransferTypeSimple,
        .src_width = OrvoHalDmaDataWidth8,
        .src_increment = OrvoHalDmaAddressIncrementNone,
        .dst_width = OrvoHalDmaDataWidth8,
        .dst_increment = OrvoHalDmaAddressIncrement8,
    };
    orvo_hal_dma_init_channel(channel, &transfer);
}

// Releases the receive channel; no callback reports the partial transfer.
void orvo_hal_serial_dma_rx_stop(OrvoHalSerialHandle* handle) {
    const uint16_t channel = resources(handle).dma_rx_channel;
    orvo_check(channel != kNoDmaChannel);
    orvo_hal_dma_deinit_channel(channel);
}

}  // extern "C"
