// Clock gates and the clock tree: which peripherals have their clocks, and at what frequency the UARTs run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/soc/register_block.h"

namespace sim::soc {

enum class UartPort : uint8_t { Usart0 = 0, Uart1 = 1, UlpUart = 2 };
constexpr size_t kUartPortCount = 3;

class Clocks {
  public:
    explicit Clocks(Cpu& cpu);
    ~Clocks();

    bool soc_gate(unsigned gate) const;
    bool ulp_gate(unsigned gate) const;
    // The clock of a UART's serial engine in Hz; 0 while gated off or on an unclocked source.
    uint64_t uart_clock_hz(UartPort port) const;
    // Whether a UART's register interface is clocked.
    bool uart_interface_clocked(UartPort port) const;

    // Called after every change of a gate or a clock selection.
    void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

  private:
    class SocBlock;
    class UlpBlock;
    void changed();

    std::unique_ptr<SocBlock> soc_;
    std::unique_ptr<UlpBlock> ulp_;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace sim::soc
