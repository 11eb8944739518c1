// Pins: reads, open-drain writes, and edge interrupts in their slots.
#include <map>

#include "chip_peripherals.h"
#include "hal_fixture.h"
#include "orvo_hal_gpio.h"

using namespace test;
using sim::ms;
using sim::soc::Drive;
using sim::soc::PinId;
namespace board = sim::soc::board;

namespace {

// Records which callback ran, through the row passed as its context, and the active exception
// number, read inside the callback.
struct Hit {
    size_t row;  // of input_pins
    uint32_t exception;
};

// Global because record_hit is a plain function pointer whose only context is the row. Tests clear
// it before driving pins.
std::vector<Hit> hits;

void record_hit(void* context) {
    hits.push_back({static_cast<size_t>(reinterpret_cast<uintptr_t>(context)), __get_IPSR()});
}

// The world's wire of each input pin, in the order of the board's input pin table.
const PinId kInputWires[] = {board::sw_ok,     board::sw_back, board::sw_start_pause, board::sw_kelo,
                             board::sw_status, board::sw_off,  board::sw_apps,        board::sw_settings};

}  // namespace

// Each pin is pressed and released with 1 ms after each edge for its interrupt to run. The hits
// for each row are copied out before the next row clears them.
TEST_F(HalTest, EdgesOnTheInputPinsRaiseTheirSlotsInterruptsWithTheirOwnCallbacks) {
    std::map<size_t, std::vector<Hit>> by_pin;
    boot_hal([&] {
        ASSERT_EQ(input_pins_count, std::size(kInputWires));
        for (size_t row = 0; row < input_pins_count; row++)
            orvo_hal_gpio_add_int_callback(input_pins[row].gpio, input_pins[row].cond, record_hit,
                                           reinterpret_cast<void*>(row));
        for (size_t row = 0; row < input_pins_count; row++) {
            hits.clear();
            soc().pins().drive(kInputWires[row], Drive::Low);  // press: the line falls
            orvo_delay_ms(1);
            soc().pins().drive(kInputWires[row], Drive::Released);  // release: it rises again
            orvo_delay_ms(1);
            by_pin[row] = hits;
        }
    });
    expect_clean_end();
    // HP and ULP pins take their port's slots in the order they were armed; always-on pins share line 21.
    const uint32_t hp_slot0 = 16 + CHIP_IRQ_HP_GPIO_SLOT0, ulp = 16 + CHIP_IRQ_ULP_GPIO,
                   uulp = 16 + CHIP_IRQ_UULP_GPIO;
    // 16 is added because IPSR counts exceptions, and external interrupt n is exception 16 + n.
    // Pins armed for both edges record two hits per press, falling-only pins one.
    const std::vector<uint32_t> expected[] = {
        {uulp, uulp},    // Ok: both edges
        {uulp, uulp},    // Back
        {uulp, uulp},    // Start/Pause
        {hp_slot0},      // Switch Kelo: falling only, first HP slot
        {ulp},           // Switch Status
        {uulp},          // Switch Off
        {ulp},           // Switch Apps
        {hp_slot0 + 1},  // Switch Settings: second HP slot
    };
    for (size_t row = 0; row < input_pins_count; row++) {
        SCOPED_TRACE(input_pins[row].name);
        std::vector<uint32_t> exceptions;
        for (const Hit& hit : by_pin[row]) {
            // Every hit must carry this pin's row as context, so no pin's interrupt may run
            // another pin's callback.
            EXPECT_EQ(hit.row, row) << "another pin's callback ran";
            exceptions.push_back(hit.exception);
        }
        EXPECT_EQ(exceptions, expected[row]);
    }
}

// Pins 20 to 27 take slots 0 to 7. Removing pin 22 frees slot 2, and the switch armed next takes
// it, so its interrupt is exception 16 + CHIP_IRQ_HP_GPIO_SLOT0 + 2. Driving the disarmed pin 22
// low adds no hit, so exactly one call is expected.
TEST_F(HalTest, ARemovedSlotIsTheFirstFreeOneAndServesItsNewPin) {
    static const GpioPin hp_pins[] = {{GpioTypeHp, 20}, {GpioTypeHp, 21}, {GpioTypeHp, 22}, {GpioTypeHp, 23},
                                      {GpioTypeHp, 24}, {GpioTypeHp, 25}, {GpioTypeHp, 26}, {GpioTypeHp, 27}};
    uint32_t exception = 0;
    size_t calls = 0;
    boot_hal([&] {
        for (const GpioPin& pin : hp_pins) {
            orvo_hal_gpio_init(&pin, GpioModeInput, GpioPullUp, GpioSpeedLow);
            orvo_hal_gpio_add_int_callback(&pin, GpioConditionFall, record_hit, nullptr);
        }
        orvo_hal_gpio_remove_int_callback(&hp_pins[2]);
        // The port is full again with the switch in slot 2.
        orvo_hal_gpio_add_int_callback(&gpio_sw_kelo, GpioConditionFall, record_hit, nullptr);
        hits.clear();
        soc().pins().drive(PinId{sim::soc::PinDomain::Hp, 22}, Drive::Low);  // disarmed: nothing
        soc().pins().drive(board::sw_kelo, Drive::Low);
        orvo_delay_ms(1);
        calls = hits.size();
        if (calls) exception = hits[0].exception;
    });
    expect_clean_end();
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(exception, 16u + CHIP_IRQ_HP_GPIO_SLOT0 + 2);
}

TEST_F(HalTest, ACallbackMayRemoveItselfAndThePinCanBeArmedAgain) {
    // Static because the lambdas have no captures, which lets them convert to plain function
    // pointers and still reach the counter.
    static int calls = 0;
    int after_removal = -1;
    boot_hal([&] {
        orvo_hal_gpio_add_int_callback(
            &gpio_sw_kelo, GpioConditionFall,
            [](void*) {
                calls++;
                orvo_hal_gpio_remove_int_callback(&gpio_sw_kelo);
            },
            nullptr);
        for (int press = 0; press < 3; press++) {
            soc().pins().drive(board::sw_kelo, Drive::Low);
            orvo_delay_ms(1);
            soc().pins().drive(board::sw_kelo, Drive::Released);
            orvo_delay_ms(1);
        }
        // The first press runs the callback, which disarms the pin; the next two presses add
        // nothing, so the count is 1.
        after_removal = calls;
        orvo_hal_gpio_add_int_callback(
            &gpio_sw_kelo, GpioConditionFall, [](void*) { calls += 10; }, nullptr);
        soc().pins().drive(board::sw_kelo, Drive::Low);
        orvo_delay_ms(1);
    });
    expect_clean_end();
    EXPECT_EQ(after_removal, 1);
    // Re-armed with a callback adding 10: 1 + 10 = 11.
    EXPECT_EQ(calls, 11);
}

// Samples are taken after init (released, pulled high), after writing false (driven low), after
// writing true (released again) and while the host drives the line low. This gives true, false,
// true, false. No contention arises because the pin is released while the host pulls the line.
TEST_F(HalTest, OpenDrainDrivesLowOrReleasesTheLineToTheBoardsPullUp) {
    std::vector<bool> levels, reads;
    boot_hal([&] {
        auto sample = [&] {
            levels.push_back(soc().pins().level(board::u5_irq));
            reads.push_back(orvo_hal_gpio_read(&gpio_u5_irq));
        };
        orvo_hal_gpio_init(&gpio_u5_irq, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
        sample();  // prepared, still released
        orvo_hal_gpio_write_open_drain(&gpio_u5_irq, false);
        sample();
        orvo_hal_gpio_write_open_drain(&gpio_u5_irq, true);
        sample();
        soc().pins().drive(board::u5_irq, Drive::Low);  // the host pulls it
        sample();
    });
    expect_clean_end();
    EXPECT_EQ(levels, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(reads, levels);
    EXPECT_FALSE(soc().pins().contention(board::u5_irq));
}
