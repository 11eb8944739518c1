// The interrupt layer: the table of installed handlers with their time, exception names, and the faults.
#include "chip_peripherals.h"
#include "hal_fixture.h"
#include "mmio.h"
#include "orvo_hal_cortex.h"
#include "orvo_hal_interrupt.h"

using namespace test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(HalTest, ATableHandlerRunsWithItsContextAtItsPriorityAndItsTimeIsCounted) {
    // These are static because the handler is a capture-free lambda converted to a plain function
    // pointer, so it can only reach state with static storage.
    static int context_seen = 0;
    static uint32_t exception_seen = 0;
    static int calls = 0;
    static int marker = 42;
    uint32_t priority = 0;
    uint32_t counted = 0;
    bool enabled_after_removal = true;
    int calls_after_removal = -1;
    boot_hal([&] {
        orvo_hal_interrupt_set_isr_ex(
            OrvoHalInterruptIdTimer1, OrvoHalInterruptPriorityHigh,
            [](void* context) {
                calls++;
                context_seen = *static_cast<int*>(context);
                // IPSR holds the number of the active exception. External interrupt n runs as
                // exception 16 + n, so IRQ 3 reads back as 19.
                exception_seen = __get_IPSR();
                orvo_hal_cortex_delay_us(100);
            },
            &marker);
        // This is read right after installing. On the NVIC a smaller number is more urgent, so the
        // High table priority gives 9.
        priority = NVIC_GetPriority(3);
        // The total is sampled on both sides of the pend. The handler runs before
        // NVIC_SetPendingIRQ returns, so the difference is the handler's own time: 100 us at 180
        // MHz is 100e-6 × 180e6 = 18000 cycles.
        const uint32_t before = orvo_hal_interrupt_get_time_in_isr_total();
        NVIC_SetPendingIRQ(3);
        counted = orvo_hal_interrupt_get_time_in_isr_total() - before;

        // A null handler removes the table entry. The test then expects IRQ 3 to be disabled, and
        // a second pend not to reach the old handler, so calls stays at 1.
        orvo_hal_interrupt_set_isr(OrvoHalInterruptIdTimer1, nullptr, nullptr);
        enabled_after_removal = NVIC_GetEnableIRQ(3);
        NVIC_SetPendingIRQ(3);
        calls_after_removal = calls;
    });
    expect_clean_end();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(context_seen, 42);
    EXPECT_EQ(exception_seen, 16u + 3);
    EXPECT_EQ(priority, 9u);  // normal 10, one step more urgent
    // 100 us at 180 MHz, and the few cycles around it.
    EXPECT_GE(counted, 18000u);
    EXPECT_LT(counted, 18100u);
    EXPECT_FALSE(enabled_after_removal);
    EXPECT_EQ(calls_after_removal, 1);
}

// Delaying 100 ticks may land on either side of a tick boundary, so 100 or 101 ticks are accepted.
// Time in ISR must grow, which shows that the SysTick handler is counted like a table handler.
TEST_F(HalTest, TheTickRunsThroughTheBoardsTimedHandler) {
    uint32_t ticks = 0, counted = 0;
    boot_hal([&] {
        const uint32_t tick = orvo_get_tick();
        const uint32_t before = orvo_hal_interrupt_get_time_in_isr_total();
        orvo_delay_tick(100);
        ticks = orvo_get_tick() - tick;
        counted = orvo_hal_interrupt_get_time_in_isr_total() - before;
    });
    expect_clean_end();
    EXPECT_GE(ticks, 100u);
    EXPECT_LE(ticks, 101u);
    EXPECT_GT(counted, 0u);
    // SysTick is expected at 15, a less urgent value than the 9 of a High table entry.
    EXPECT_EQ(NVIC_GetPriority(SysTick_IRQn), 15u);
}

// Names are looked up by exception number: system exceptions use 2 to 15 and chip interrupt n uses
// 16 + n. The numbers in the second loop, including the reserved slots 7 and 13 and numbers past
// the chip's interrupts, must give nullptr rather than a placeholder.
TEST(OrvoHalInterruptNames, NameExceptionsAndTheChipsInterrupts) {
    const std::pair<uint32_t, const char*> names[] = {
        {2, "NMI"},
        {3, "HardFault"},
        {4, "MemMgmt"},
        {5, "BusFault"},
        {6, "UsageFault"},
        {11, "SVC"},
        {12, "DebugMon"},
        {14, "PendSV"},
        {15, "SysTick"},
        {16 + 2, "TIMER0"},
        {16 + 12, "ULPSS_UART"},
        {16 + 22, "NPSS_TO_MCU_SYSRTC_INTR"},
        {16 + 38, "USART0"},
        {16 + 39, "UART1"},
        {16 + 52, "EGPIO_PIN_0"},
        {16 + 59, "EGPIO_PIN_7"},
    };
    for (const auto& [number, name] : names) {
        const char* got = orvo_hal_interrupt_get_name(number);
        // The assertion stops the test on a missing name, and the streamed number shows which
        // entry failed.
        ASSERT_NE(got, nullptr) << number;
        EXPECT_STREQ(got, name);
    }
    for (uint32_t number : {0u, 1u, 7u, 13u, 16u + 127u, 1000u})
        EXPECT_EQ(orvo_hal_interrupt_get_name(number), nullptr) << number;
}

// --- Faults: real faults of firmware code reach the board's handlers, which name them and halt ---

namespace {

// Both the pointer and the divisor are volatile, so the compiler cannot fold the null write or the
// division by zero away at build time, and they execute on the target.
volatile int* volatile null_pointer = nullptr;
volatile int dividend = 1000;
volatile int divisor = 0;
volatile int sink = 0;

// The sanitizers are switched off here so they do not intercept the access first, and the write
// reaches the firmware's fault path.
__attribute__((no_sanitize("address", "undefined"))) void write_through_null() {
    *null_pointer = 1;
}

__attribute__((no_sanitize("undefined"))) void divide_by_zero() {
    sink = dividend / divisor;
}

// The read address plus the LSR offset is what the expected bus fault text prints as the faulting
// address.
void read_unclocked_uart() {
    // UART1's clocks are off until someone starts it.
    sink = static_cast<int>(mmio_read32(CHIP_UART1_BASE + CHIP_UART_LSR));
}

// The limit is volatile so the recursion has no bound the compiler can see. Each 4096-byte frame
// then eats stack until the MemManage fault.
volatile int depth_limit = 1 << 30;  // far beyond any stack

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth >= depth_limit) return frame[0];
    // The frame value is added after the call returns, which keeps this from being a tail call, so
    // every level keeps its frame.
    return recurse(depth + 1) + frame[0];
}

void overflow_stack() {
    sink = recurse(0);
}

void raise_nmi() {
    NVIC_SetPendingIRQ(NonMaskableInt_IRQn);
}

struct FaultCase {
    const char* name;
    // With the HAL not started, the same null write escalates to HardFault, as the
    // BeforeFaultsAreEnabled case expects.
    bool hal_started;  // the late start-up enables the configurable fault exceptions
    void (*fault)();
    const char* printed;  // the handler's own text, before the crash report
    const char* origin;   // the crash report's origin and message
    const char* halt;
};

// This makes GoogleTest print a case by its name instead of the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

const FaultCase kFaultCases[] = {
    {"NullWrite", true, write_through_null, "", "[ISR MemMgmt] NULL pointer dereference",
     "NULL pointer dereference"},
    {"StackOverflow", true, overflow_stack, "", "[ISR MemMgmt] MemManage fault, possibly stack overflow",
     "MemManage fault, possibly stack overflow"},
    {"DivisionByZero", true, divide_by_zero,
     "\r\n\x1b[0;31mUsage fault\r\n - division by zero\r\npossible stack overflow\r\n\x1b[0m",
     "[ISR UsageFault] UsageFault", "UsageFault"},
    {"UnclockedPeripheral", true, read_unclocked_uart,
     "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x45020014\r\n\x1b[0m\r\n",
     "[ISR BusFault] BusFault", "BusFault"},
    {"BeforeFaultsAreEnabled", false, write_through_null, "", "[ISR HardFault] HardFault", "HardFault"},
    {"Nmi", true, raise_nmi, "", "[ISR NMI] NMIHandler", "NMIHandler"},
};

class Fault : public HalTest, public ::testing::WithParamInterface<FaultCase> {};

}  // namespace

TEST_P(Fault, IsReportedAndHaltsTheChip) {
    const FaultCase c = GetParam();
    bool survived = false;
    // Plain boot does not run the HAL's late start-up, so each case chooses whether the fault
    // exceptions are enabled. The log is cleared afterwards so that StartsWith only sees the
    // fault's output.
    boot([&] {
        if (c.hal_started) orvo_hal_init();
        log.clear();
        c.fault();
        survived = true;
    });
    EXPECT_FALSE(survived);
    ASSERT_TRUE(halted());
    EXPECT_EQ(halt_reason(), c.halt);
    // The expected output is the handler's own text, then the red [CRASH] prefix, the origin and a
    // line ending.
    EXPECT_THAT(log, StartsWith(std::string(c.printed) + "\r\n\x1b[0;31m[CRASH]" + c.origin + "\r\n"));
}

// The generated test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(Faults, Fault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });
