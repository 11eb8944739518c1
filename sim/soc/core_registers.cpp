/*
 * Presents the processor's private peripheral bus as one bus device over 0xE0000000 to 0xE00FFFFF.
 * It translates each register access into reads or changes of the Cpu's exception state, fault
 * status, SysTick timing and cycle count. Accesses arrive as an offset, are turned back into the
 * absolute address, and are matched against byte-addressed priority arrays, 32-bit NVIC banks and
 * single registers. Unlisted addresses read as zero and ignore writes. install_core_registers
 * creates the single instance in g_registers and maps it; remove_core_registers destroys it.
 */
#include "core_registers.h"

#include <memory>
#include <optional>

#include "chip_core.h"
#include "sim/soc/cpu.h"

namespace sim::soc {
namespace {

constexpr uint32_t kPpbBase = 0xE0000000u;
constexpr uint32_t kPpbSize = 0x00100000u;
// Each NVIC bank is an array of 32-bit words with one bit per IRQ.
constexpr uint32_t kNvicIser = 0xE000E100u, kNvicIcer = 0xE000E180u, kNvicIspr = 0xE000E200u,
                   kNvicIcpr = 0xE000E280u, kNvicIabr = 0xE000E300u, kNvicIpr = 0xE000E400u;
constexpr uint32_t kSysTickCtrl = 0xE000E010u, kSysTickLoad = 0xE000E014u, kSysTickVal = 0xE000E018u;
constexpr uint32_t kIcsrPendSvSet = 1u << 28, kIcsrPendSvClr = 1u << 27, kIcsrPendStSet = 1u << 26,
                   kIcsrPendStClr = 1u << 25;

class CoreRegisters : public Device {
  public:
    explicit CoreRegisters(Cpu& cpu) : cpu_(cpu) {}

    uint32_t read(uint32_t offset, unsigned size) override {
        const uint32_t address = kPpbBase + offset;
        // One byte per IRQ, so one access covers `size` consecutive IRQs, packed lowest byte
        // first. Example: a 4-byte read at kNvicIpr + 8 returns the priorities of IRQs 8 to 11 in
        // bytes 0 to 3. Bytes past the last IRQ read as 0.
        if (address >= kNvicIpr && address < kNvicIpr + kIrqCount) {
            // Priority registers are byte-addressable.
            uint32_t value = 0;
            for (unsigned i = 0; i < size && address + i < kNvicIpr + kIrqCount; ++i)
                value |= uint32_t{cpu_.priority(kFirstIrq + static_cast<int>(address + i - kNvicIpr))}
                         << (8 * i);
            return value;
        }
        // The 12 system handler priority bytes: byte k holds the priority of exception 4 + k.
        if (address >= CHIP_SCB_SHPR1 && address < CHIP_SCB_SHPR1 + 12) {
            uint32_t value = 0;
            for (unsigned i = 0; i < size; ++i)
                value |= uint32_t{cpu_.priority(4 + static_cast<int>(address + i - CHIP_SCB_SHPR1))}
                         << (8 * i);
            return value;
        }
        // The set and clear registers of a bank both read back the same current state, enabled or
        // pending.
        if (const auto bank = nvic_bank(address, kNvicIser)) return nvic_bits(*bank, &Cpu::is_enabled);
        if (const auto bank = nvic_bank(address, kNvicIcer)) return nvic_bits(*bank, &Cpu::is_enabled);
        if (const auto bank = nvic_bank(address, kNvicIspr)) return nvic_bits(*bank, &Cpu::is_pending);
        if (const auto bank = nvic_bank(address, kNvicIcpr)) return nvic_bits(*bank, &Cpu::is_pending);
        if (const auto bank = nvic_bank(address, kNvicIabr)) return nvic_bits(*bank, &Cpu::is_active);
        switch (address) {
            case CHIP_ITM_STIM0:
                return 1;  // always ready to take a character
            case CHIP_DWT_CTRL:
                return dwt_ctrl_;
            case CHIP_DWT_CYCCNT:
                // While running, the count is the cycles since the origin, truncated to 32 bits so
                // it wraps as on the chip. While stopped it holds the frozen value.
                return (dwt_ctrl_ & CHIP_DWT_CTRL_CYCCNTENA)
                           ? static_cast<uint32_t>(cpu_.cycles() - cyccnt_origin_)
                           : cyccnt_frozen_;
            case CHIP_SCB_ICSR:
                // The active exception number from IPSR, combined with the pending flags for
                // PendSV and SysTick.
                return cpu_.ipsr() | (cpu_.is_pending(kPendSv) ? kIcsrPendSvSet : 0) |
                       (cpu_.is_pending(kSysTick) ? kIcsrPendStSet : 0);
            case CHIP_SCB_SHCSR:
                return cpu_.shcsr;
            case CHIP_SCB_CFSR:
                return cpu_.cfsr;
            case CHIP_SCB_HFSR:
                return cpu_.hfsr;
            case CHIP_SCB_MMFAR:
                return cpu_.mmfar;
            case CHIP_SCB_BFAR:
                return cpu_.bfar;
            case CHIP_DEMCR:
                return demcr_;
            case CHIP_DHCSR:
                return 0;  // no debugger attached
            case kSysTickCtrl:
                // All three low control bits read as set while a SysTick period is running, and
                // none while it is not.
                return cpu_.systick_period() ? 0x7u : 0u;
            case kSysTickLoad:
                // The reload value is one less than the cycles per period, since the counter
                // counts from reload down to 0. Example: a period of 1000 cycles reads as 999.
                return static_cast<uint32_t>(cpu_.systick_period() * kCoreClockHz / kSecond) - 1;
            case kSysTickVal: {
                const Time period = cpu_.systick_period();
                if (!period) return 0;
                // Ticks fall on multiples of the period counted from time 0, the same grid
                // schedule_systick uses. Example: with period 10 and now 23, 7 time units are
                // left, converted to cycles.
                const Time left = period - cpu_.simulation().now() % period;
                return static_cast<uint32_t>(left * kCoreClockHz / kSecond);
            }
            default:
                return 0;  // reserved space reads as zero
        }
    }

    void write(uint32_t offset, uint32_t value, unsigned size) override {
        const uint32_t address = kPpbBase + offset;
        // Byte writes to priorities mirror the reads, one IRQ per byte written.
        if (address >= kNvicIpr && address < kNvicIpr + kIrqCount) {
            for (unsigned i = 0; i < size && address + i < kNvicIpr + kIrqCount; ++i)
                cpu_.set_priority(kFirstIrq + static_cast<int>(address + i - kNvicIpr),
                                  static_cast<uint8_t>(value >> (8 * i)));
            return;
        }
        if (address >= CHIP_SCB_SHPR1 && address < CHIP_SCB_SHPR1 + 12) {
            for (unsigned i = 0; i < size; ++i)
                cpu_.set_priority(4 + static_cast<int>(address + i - CHIP_SCB_SHPR1),
                                  static_cast<uint8_t>(value >> (8 * i)));
            return;
        }
        // Only bits written as 1 act, so writing 0 to any bank changes nothing. The active-bit
        // bank has no write branch and so ignores writes.
        if (const auto bank = nvic_bank(address, kNvicIser))
            return for_bits(*bank, value, [&](int e) { cpu_.set_enabled(e, true); });
        if (const auto bank = nvic_bank(address, kNvicIcer))
            return for_bits(*bank, value, [&](int e) { cpu_.set_enabled(e, false); });
        if (const auto bank = nvic_bank(address, kNvicIspr))
            return for_bits(*bank, value, [&](int e) { cpu_.set_pending(e); });
        if (const auto bank = nvic_bank(address, kNvicIcpr))
            return for_bits(*bank, value, [&](int e) { cpu_.clear_pending(e); });
        switch (address) {
            case CHIP_ITM_STIM0: {
                // Only the low byte of a stimulus write reaches the debug output.
                const char c = static_cast<char>(value);
                cpu_.debug_output(&c, 1);
                return;
            }
            case CHIP_DWT_CTRL: {
                // Stopping the counter freezes its current count; starting it moves the origin so
                // counting resumes from the frozen value. Example: frozen at 100 and started at
                // cycle 5000, the origin becomes 4900, so cycle 5050 reads as 150.
                const bool was_on = dwt_ctrl_ & CHIP_DWT_CTRL_CYCCNTENA;
                const bool on = value & CHIP_DWT_CTRL_CYCCNTENA;
                if (was_on && !on) cyccnt_frozen_ = static_cast<uint32_t>(cpu_.cycles() - cyccnt_origin_);
                if (!was_on && on) cyccnt_origin_ = cpu_.cycles() - cyccnt_frozen_;
                dwt_ctrl_ = value;
                return;
            }
            case CHIP_DWT_CYCCNT:
                // Both fields are set, so the written value reads back whether the counter is
                // running or stopped.
                cyccnt_frozen_ = value;
                cyccnt_origin_ = cpu_.cycles() - value;
                return;
            case CHIP_SCB_ICSR:
                // Set bits are applied before clear bits, so a write with both set and clear for
                // one exception leaves it clear.
                if (value & kIcsrPendSvSet) cpu_.set_pending(kPendSv);
                if (value & kIcsrPendSvClr) cpu_.clear_pending(kPendSv);
                if (value & kIcsrPendStSet) cpu_.set_pending(kSysTick);
                if (value & kIcsrPendStClr) cpu_.clear_pending(kSysTick);
                return;
            case CHIP_SCB_SHCSR:
                // The raw value is kept for read-back. The three enable bits also enable the
                // configurable faults, which Cpu::fault checks before escalating to HardFault.
                cpu_.shcsr = value;
                cpu_.set_enabled(kMemManage, value & CHIP_SHCSR_MEMFAULTENA);
                cpu_.set_enabled(kBusFault, value & CHIP_SHCSR_BUSFAULTENA);
                cpu_.set_enabled(kUsageFault, value & CHIP_SHCSR_USGFAULTENA);
                return;
            case CHIP_SCB_CFSR:
                cpu_.cfsr &= ~value;
                return;  // write one to clear
            case CHIP_SCB_HFSR:
                cpu_.hfsr &= ~value;
                return;
            case CHIP_SCB_MMFAR:
                cpu_.mmfar = value;
                return;
            case CHIP_SCB_BFAR:
                cpu_.bfar = value;
                return;
            case CHIP_DEMCR:
                demcr_ = value;
                return;
            default:
                return;  // reserved space ignores writes
        }
    }

  private:
    // Matches only 4-byte-aligned words inside a bank of kIrqCount / 8 bytes. Other addresses fall
    // through to the single-register switch. Example: kNvicIspr + 4 is bank 1, covering IRQs 32 to
    // 63.
    static std::optional<int> nvic_bank(uint32_t address, uint32_t base) {
        if (address < base || address >= base + kIrqCount / 8 || (address - base) % 4) return std::nullopt;
        return static_cast<int>((address - base) / 4);
    }
    // Bit i of bank b reports IRQ b * 32 + i through the given Cpu query.
    uint32_t nvic_bits(int bank, bool (Cpu::*query)(int) const) const {
        uint32_t bits = 0;
        for (int i = 0; i < 32; ++i)
            if ((cpu_.*query)(kFirstIrq + bank * 32 + i)) bits |= 1u << i;
        return bits;
    }
    template <typename F>
    static void for_bits(int bank, uint32_t value, F apply) {
        for (int i = 0; i < 32; ++i)
            if (value & (1u << i)) apply(kFirstIrq + bank * 32 + i);
    }

    Cpu& cpu_;
    uint32_t dwt_ctrl_ = 0;
    // The cycle count at which the counter would read 0. It is used only while the counter runs.
    uint64_t cyccnt_origin_ = 0;
    // The count kept while the counter is stopped, and the value it resumes from.
    uint32_t cyccnt_frozen_ = 0;
    uint32_t demcr_ = 0;
};

std::unique_ptr<CoreRegisters> g_registers;

}  // namespace

// bus().map aborts if the range overlaps one already mapped.
void install_core_registers(Cpu& cpu) {
    g_registers = std::make_unique<CoreRegisters>(cpu);
    cpu.bus().map(kPpbBase, kPpbSize, g_registers.get(), "core");
}

void remove_core_registers() {
    g_registers.reset();
}

}  // namespace sim::soc
