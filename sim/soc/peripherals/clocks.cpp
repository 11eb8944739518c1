/*
 * Models the chip's clock registers as two register blocks, one for the SoC domain and one for the
 * ULP domain, and answers which gates are on and what clock each UART receives. Each block decodes
 * firmware writes into its own fields, and Clocks reads those fields directly through soc_ and
 * ulp_. Writes to gates or to UART clock selection call Clocks::changed, which runs every listener
 * in listeners_ so peripheral models can re-read their clocks. Source switches and PLL relocks
 * clear a status bit and schedule a simulation event that sets it again after a fixed delay.
 */
#include "sim/soc/clocks.h"

#include <algorithm>
#include <map>

#include "chip_peripherals.h"

namespace sim::soc {
namespace {

// Three groups of 32 bits cover gates 0..78. Group registers sit 8 bytes apart, with SET at +0 and
// CLEAR at +4.
constexpr uint32_t kGroups = 3;

uint32_t field(uint32_t value, uint32_t mask, uint32_t shift) {
    return (value & mask) >> shift;
}

// Example: N 9, M 2 gives 40 MHz x 9 / 2 = 180 MHz. An M field of 0 is raised to 1, so the
// division never divides by zero. N 0 gives 0 Hz. The product is 64-bit because 40 MHz x 1023 does
// not fit in 32 bits.
uint64_t pll_output_hz(uint32_t config) {
    const uint64_t n = field(config, CHIP_PLL_N_MASK, CHIP_PLL_N_SHIFT);
    const uint64_t m = std::max<uint64_t>(1, field(config, CHIP_PLL_M_MASK, CHIP_PLL_M_SHIFT));
    return CHIP_REFERENCE_CLOCK_HZ * n / m;
}

}  // namespace

// The SoC domain's gates, clock selections, PLLs and timing registers.
class Clocks::SocBlock : public RegisterBlock {
  public:
    SocBlock(Cpu& cpu, Clocks& clocks)
        : RegisterBlock(cpu, CHIP_SOC_CLK_BASE, 0x100, "soc clocks"), clocks_(clocks) {}
    // Pending callbacks capture this, so they are cancelled before the block goes away.
    ~SocBlock() override {
        for (auto& [bit, id] : pending_)
            sim_.cancel(id);
    }

    std::array<uint32_t, kGroups> gates{};
    uint32_t periph_config = 0;
    // Reset state: all four switch bits are set, while both PLL-locked bits stay clear because
    // both PLLs start disabled.
    uint32_t status = CHIP_CLK_STATUS_CORE_SWITCHED | CHIP_CLK_STATUS_QSPI_SWITCHED |
                      CHIP_CLK_STATUS_USART0_SWITCHED | CHIP_CLK_STATUS_UART1_SWITCHED;

  protected:
    uint32_t read_register(uint32_t offset) override {
        // Offsets below 0x18 are gate registers, and offset / 8 picks the group, so SET and CLEAR
        // both read back the same group (0x0C reads group 1).
        if (offset < 8 * kGroups) return gates[offset / 8];
        switch (offset) {
            case 0x18:
                return status;
            case 0x1C:
                return periph_config;
            case 0x20:
                return core_config_;
            case 0x24:
                return qspi_config_;
            case 0x28:
                return soc_pll_;
            case 0x2C:
                return intf_pll_;
            case 0x30:
                return flash_timing_;
            case 0x34:
                return cache_timing_;
            default:
                return 0;
        }
    }

    void write_register(uint32_t offset, uint32_t value, unsigned) override {
        if (offset < 8 * kGroups) {
            uint32_t& group = gates[offset / 8];
            // Offsets that are multiples of 8 are SET and OR the written 1s in; the others are
            // CLEAR and remove them.
            group = (offset % 8 == 0) ? group | value : group & ~value;
            clocks_.changed();
            return;
        }
        switch (offset) {
            case 0x1C: {
                // The old value is kept so only a changed source field restarts a switch. A change
                // to the divider alone leaves the status bit set.
                const uint32_t old = periph_config;
                periph_config = value;
                switch_if_changed(old, value, CHIP_CLK_USART0_SOURCE_MASK, CHIP_CLK_STATUS_USART0_SWITCHED);
                switch_if_changed(old, value, CHIP_CLK_UART1_SOURCE_MASK, CHIP_CLK_STATUS_UART1_SWITCHED);
                clocks_.changed();
                break;
            }
            case 0x20:
                // The comparison must run before the assignment. Only bits 0-2 matter, and no
                // listener is told, since the simulated core clock does not follow this selection.
                switch_if_changed(core_config_, value, 7u, CHIP_CLK_STATUS_CORE_SWITCHED);
                core_config_ = value;
                break;
            case 0x24:
                switch_if_changed(qspi_config_, value, 7u, CHIP_CLK_STATUS_QSPI_SWITCHED);
                qspi_config_ = value;
                break;
            case 0x28:
                program_pll(soc_pll_, value, CHIP_CLK_STATUS_SOC_PLL_LOCKED);
                break;
            case 0x2C:
                program_pll(intf_pll_, value, CHIP_CLK_STATUS_INTF_PLL_LOCKED);
                break;
            case 0x30:
                flash_timing_ = value;
                break;
            case 0x34:
                cache_timing_ = value;
                break;
            default:
                break;
        }
    }

  private:
    // A changed source takes effect after a few cycles of the clocks involved; the status bit tells when.
    void switch_if_changed(uint32_t old, uint32_t value, uint32_t mask, uint32_t status_bit) {
        if ((old & mask) == (value & mask)) return;
        set_status_later(status_bit, CHIP_CLK_SWITCH_TIME_NS);
    }

    // A relock happens when a disabled PLL is enabled or its output frequency changes. N 18, M 4
    // after N 9, M 2 keeps the lock. Disabling the PLL clears the locked bit at once.
    void program_pll(uint32_t& reg, uint32_t value, uint32_t locked_bit) {
        const bool relock = (value & CHIP_PLL_ENABLE) &&
                            (!(reg & CHIP_PLL_ENABLE) || pll_output_hz(reg) != pll_output_hz(value));
        reg = value;
        if (!(value & CHIP_PLL_ENABLE)) {
            status &= ~locked_bit;
        } else if (relock) {
            set_status_later(locked_bit, CHIP_PLL_LOCK_TIME_NS);
        }
    }

    // A new request replaces any event already pending for the same bit, so only the latest
    // write's delay counts. Two source writes 300 ns apart set the bit 500 ns after the second
    // one. The event removes its own map entry.
    void set_status_later(uint32_t bit, Time delay) {
        status &= ~bit;
        if (auto it = pending_.find(bit); it != pending_.end()) sim_.cancel(it->second);
        pending_[bit] = sim_.after(delay, [this, bit] {
            status |= bit;
            pending_.erase(bit);
        });
    }

    Clocks& clocks_;
    uint32_t core_config_ = CHIP_CLK_CORE_SOURCE_REFERENCE;
    uint32_t qspi_config_ = CHIP_CLK_QSPI_SOURCE_REFERENCE;
    uint32_t soc_pll_ = 0, intf_pll_ = 0, flash_timing_ = 0, cache_timing_ = 0;
    std::map<uint32_t, Simulation::EventId> pending_;  // status bit -> event that sets it
};

// The ULP domain's gates and the ULP UART's clock selection.
class Clocks::UlpBlock : public RegisterBlock {
  public:
    UlpBlock(Cpu& cpu, Clocks& clocks)
        : RegisterBlock(cpu, CHIP_ULP_CLK_BASE, 0x100, "ulp clocks"), clocks_(clocks) {}

    // Bit u is ULP gate u, and both the SET and CLEAR offsets read it back.
    uint32_t gates = 0;
    uint32_t config = 0;

  protected:
    uint32_t read_register(uint32_t offset) override {
        switch (offset) {
            case 0x00:
            case 0x04:
                return gates;
            case 0x08:
                return config;
            default:
                return 0;
        }
    }
    void write_register(uint32_t offset, uint32_t value, unsigned) override {
        switch (offset) {
            case 0x00:
                gates |= value;
                break;
            case 0x04:
                gates &= ~value;
                break;
            case 0x08:
                config = value;
                break;
            default:
                // Unknown offsets return here so listeners are not notified.
                return;
        }
        clocks_.changed();
    }

  private:
    Clocks& clocks_;
};

Clocks::Clocks(Cpu& cpu)
    : soc_(std::make_unique<SocBlock>(cpu, *this)), ulp_(std::make_unique<UlpBlock>(cpu, *this)) {}
Clocks::~Clocks() = default;

// Gate 78 is bit 14 of group 2. Gates 79 and up are treated as off rather than indexing past the
// array.
bool Clocks::soc_gate(unsigned gate) const {
    return gate < CHIP_SOC_GATE_COUNT &&
           (soc_->gates[CHIP_SOC_CLK_GATE_GROUP(gate)] & CHIP_SOC_CLK_GATE_MASK(gate));
}

bool Clocks::ulp_gate(unsigned gate) const {
    return gate < CHIP_ULP_GATE_COUNT && (ulp_->gates & (1u << gate));
}

// The register interface depends only on the PCLK gate, not on any clock source.
bool Clocks::uart_interface_clocked(UartPort port) const {
    switch (port) {
        case UartPort::Usart0:
            return soc_gate(CHIP_SOC_GATE_USART1_PCLK);
        case UartPort::Uart1:
            return soc_gate(CHIP_SOC_GATE_USART2_PCLK);
        case UartPort::UlpUart:
            return ulp_gate(CHIP_ULP_GATE_PCLK_UART);
    }
    return false;
}

// The result is the serial engine's clock in Hz, or 0 when it is gated or unclocked. Example:
// source 0 with divider 3 gives 40 MHz / 4 = 10 MHz. An unclocked source gives 0 whatever the
// divider.
uint64_t Clocks::uart_clock_hz(UartPort port) const {
    const uint32_t config = soc_->periph_config;
    auto soc_source = [](uint32_t source, uint32_t divider) -> uint64_t {
        uint64_t hz = 0;
        if (source == CHIP_CLK_SOURCE_REFERENCE) hz = CHIP_REFERENCE_CLOCK_HZ;
        if (source == CHIP_CLK_SOURCE_CORE) hz = kCoreClockHz;
        return hz / (divider + 1);
    };
    switch (port) {
        case UartPort::Usart0:
            if (!soc_gate(CHIP_SOC_GATE_USART1_SCLK)) return 0;
            return soc_source(field(config, CHIP_CLK_USART0_SOURCE_MASK, CHIP_CLK_USART0_SOURCE_SHIFT),
                              field(config, CHIP_CLK_USART0_DIVIDER_MASK, CHIP_CLK_USART0_DIVIDER_SHIFT));
        case UartPort::Uart1:
            if (!soc_gate(CHIP_SOC_GATE_USART2_SCLK)) return 0;
            return soc_source(field(config, CHIP_CLK_UART1_SOURCE_MASK, CHIP_CLK_UART1_SOURCE_SHIFT),
                              field(config, CHIP_CLK_UART1_DIVIDER_MASK, CHIP_CLK_UART1_DIVIDER_SHIFT));
        case UartPort::UlpUart: {
            // Both the ULP UART's own engine gate and the SoC gate feeding the ULP subsystem must
            // be on. The reference selection ignores the divider, while the SoC selection divides
            // the core clock by the 6-bit field + 1.
            if (!ulp_gate(CHIP_ULP_GATE_SCLK_UART) || !soc_gate(CHIP_SOC_GATE_ULPSS_CLK)) return 0;
            const uint32_t select =
                field(ulp_->config, CHIP_ULP_CLK_UART_SELECT_MASK, CHIP_ULP_CLK_UART_SELECT_SHIFT);
            if (select == CHIP_ULP_CLK_UART_SELECT_REFERENCE) return CHIP_REFERENCE_CLOCK_HZ;
            if (select != CHIP_ULP_CLK_UART_SELECT_SOC) return 0;
            return kCoreClockHz /
                   (field(config, CHIP_CLK_ULP_UART_DIVIDER_MASK, CHIP_CLK_ULP_UART_DIVIDER_SHIFT) + 1);
        }
    }
    return 0;
}

// Listeners run synchronously on each notifying write, even when the write leaves every value
// unchanged.
void Clocks::changed() {
    for (auto& listener : listeners_)
        listener();
}

}  // namespace sim::soc
