// Pins: edge interrupts in their slots, open-drain lines shared with a peer, pads deciding what is read.
#include <vector>

#include "soc_fixture.h"

using namespace test;
using sim::ms;
using sim::us;

namespace {

// Only Hp maps to the HP port, and every other domain gets the ULP base. Uulp pins must branch off
// before calling it, as read_pin and the edge test do.
uint32_t port_base(PinDomain domain) {
    return domain == PinDomain::Hp ? CHIP_HP_GPIO_BASE : CHIP_ULP_GPIO_BASE;
}

// Configures `pin` as an input the way the board layer does: pad first, then the port.
void configure_input(PinId pin, Pull pull, bool receiver = true) {
    // The Pull enum value goes straight into the pad's pull field.
    const uint32_t pad = static_cast<uint32_t>(pull) << CHIP_PAD_PULL_SHIFT;
    // Each domain keeps pad settings differently. HP has one pad register per pin holding pull and
    // receiver; ULP keeps a receiver-enable bitmap apart from a pad-group pull register; UULP
    // writes a single config register with no pull, so pull is dropped there.
    switch (pin.domain) {
        case PinDomain::Hp:
            soc_gate_on(CHIP_SOC_GATE_EGPIO_CLK);
            mmio_write32(CHIP_HP_PAD(pin.number), pad | (receiver ? CHIP_PAD_RECEIVER : 0u));
            mmio_write32(CHIP_GPIO_PIN_CONFIG(CHIP_HP_GPIO_BASE, pin.number),
                         CHIP_GPIO_CONFIG_DIRECTION_INPUT);
            break;
        case PinDomain::Ulp:
            ulp_gate_on(CHIP_ULP_GATE_EGPIO_CLK_EN);
            // Only sets the receiver bit; false leaves the bitmap as it was.
            if (receiver) mmio_set_bits32(CHIP_ULP_PAD_RECEIVER_ENABLE, 1u << pin.number);
            mmio_write32(CHIP_ULP_PAD_GROUP(pin.number), pad);
            mmio_write32(CHIP_GPIO_PIN_CONFIG(CHIP_ULP_GPIO_BASE, pin.number),
                         CHIP_GPIO_CONFIG_DIRECTION_INPUT);
            break;
        case PinDomain::Uulp:
            // Output stays disabled so the pin is an input; the receiver flag alone decides the
            // enable bit.
            mmio_write32(CHIP_UULP_GPIO_CONFIG(pin.number),
                         (receiver ? CHIP_UULP_CONFIG_ENABLE : 0u) | CHIP_UULP_CONFIG_OUTPUT_DISABLE);
            break;
    }
}

// UULP inputs share one register with a bit per pin. The other domains have a data register per
// pin, read as high when nonzero.
bool read_pin(PinId pin) {
    if (pin.domain == PinDomain::Uulp) return mmio_read32(CHIP_UULP_GPIO_INPUT) & (1u << pin.number);
    return mmio_read32(CHIP_GPIO_PIN_DATA(port_base(pin.domain), pin.number)) != 0;
}

}  // namespace

// Step times in world are relative to the previous step. Press comes at 1 ms and release 1 ms
// later at 2 ms, so a fall-only slot fires at 1 ms, both edges fire at 1 and 2 ms, and rise-only
// fires just at 2 ms.
TEST_F(SocTest, EdgesInArmedSlotsRaiseTheirInterrupts) {
    struct Case {
        const char* name;
        PinId pin;
        int slot;  // HP/ULP slot; ignored for always-on pins
        bool rise, fall;
        bool remove_before;  // the slot is armed, then removed again
        int irq;
        std::vector<Pins::Step> world;
        std::vector<Time> expected;  // interrupt times
    };
    const Pins::Step press{ms(1), Drive::Low}, release{ms(1), Drive::Released};
    const Case cases[] = {
        {"HP falling edge in slot 3",
         board::sw_kelo,
         3,
         false,
         true,
         false,
         CHIP_IRQ_HP_GPIO_SLOT0 + 3,
         {press, release},
         {ms(1)}},
        {"HP both edges in slot 7",
         board::sw_settings,
         7,
         true,
         true,
         false,
         CHIP_IRQ_HP_GPIO_SLOT0 + 7,
         {press, release},
         {ms(1), ms(2)}},
        {"ULP both edges share one line",
         board::sw_status,
         0,
         true,
         true,
         false,
         CHIP_IRQ_ULP_GPIO,
         {press, release},
         {ms(1), ms(2)}},
        {"always-on button, both edges",
         board::sw_ok,
         0,
         true,
         true,
         false,
         CHIP_IRQ_UULP_GPIO,
         {press, release},
         {ms(1), ms(2)}},
        {"always-on rising edge only",
         board::sw_back,
         0,
         true,
         false,
         false,
         CHIP_IRQ_UULP_GPIO,
         {press, release},
         {ms(2)}},
        {"bounce: every fall counts",
         board::sw_apps,
         2,
         false,
         true,
         false,
         CHIP_IRQ_ULP_GPIO,
         Pins::bouncing(ms(1), Drive::Low, 2, us(100)),
         {ms(1), ms(1) + us(200), ms(1) + us(400)}},
        {"removed slot stays quiet",
         board::sw_kelo,
         1,
         false,
         true,
         true,
         CHIP_IRQ_HP_GPIO_SLOT0 + 1,
         {press, release},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Time> seen;
        std::vector<int> lines;
        boot([&] {
            // UULP pins get Pull::None, which configure_input does not write for that domain
            // anyway.
            configure_input(c.pin, c.pin.domain == PinDomain::Uulp ? Pull::None : Pull::Up);
            if (c.pin.domain == PinDomain::Uulp) {
                const uint32_t bit = 1u << c.pin.number;
                on_irq(CHIP_IRQ_UULP_GPIO, [&] {
                    const uint32_t status = mmio_read32(CHIP_UULP_INT_STATUS);
                    // Status bits 1 to 4 stand for UULP pins 0 to 3, one above the pin number,
                    // matching the unmask bit written below.
                    for (unsigned pin = 0; pin < 4; ++pin) {
                        if (!(status & (1u << (pin + 1)))) continue;
                        seen.push_back(sim::now());
                        lines.push_back(CHIP_IRQ_UULP_GPIO);
                        mmio_write32(CHIP_UULP_INT_CLEAR, 1u << (pin + 1));
                    }
                });
                // Rising-edge enables sit at the pin's bit, falling-edge enables 8 bits higher.
                mmio_write32(CHIP_UULP_INT_EDGE, (c.rise ? bit : 0u) | (c.fall ? bit << 8 : 0u));
                mmio_write32(CHIP_UULP_INT_UNMASK, 1u << (c.pin.number + 1));
                // UULP setup ends here; the slot code below is for HP and ULP pins only.
                return;
            }
            const uint32_t base = port_base(c.pin.domain);
            // Records when the interrupt came and on which line, then writes the slot status to
            // acknowledge it.
            const auto slot_irq = [&, base](int slot, int line) {
                seen.push_back(sim::now());
                lines.push_back(line);
                mmio_write32(CHIP_GPIO_SLOT_STATUS(base, slot), 7);
            };
            // Every HP slot line and the shared ULP line, so an interrupt on the wrong line shows.
            for (int slot = 0; slot < 8; ++slot)
                on_irq(CHIP_IRQ_HP_GPIO_SLOT0 + slot, [=] { slot_irq(slot, CHIP_IRQ_HP_GPIO_SLOT0 + slot); });
            // ULP slots share one line, so the handler scans all eight slots for the pending flag.
            on_irq(CHIP_IRQ_ULP_GPIO, [=] {
                for (int slot = 0; slot < 8; ++slot)
                    if (mmio_read32(CHIP_GPIO_SLOT_STATUS(base, slot)) & CHIP_GPIO_SLOT_STATUS_PENDING)
                        slot_irq(slot, CHIP_IRQ_ULP_GPIO);
            });
            // A pin number splits into a 16-pin port and a pin within it: pin 50 is port 3, pin 2.
            const uint32_t control = ((c.pin.number >> 4) << CHIP_GPIO_SLOT_PORT_SHIFT) |
                                     ((c.pin.number & 0xFu) << CHIP_GPIO_SLOT_PIN_SHIFT) |
                                     (c.rise ? CHIP_GPIO_SLOT_RISE : 0u) |
                                     (c.fall ? CHIP_GPIO_SLOT_FALL : 0u);
            mmio_write32(CHIP_GPIO_SLOT_CONTROL(base, c.slot), control);
            // Unmasked only after the edge selection is in place.
            mmio_set_bits32(CHIP_GPIO_SLOT_STATUS(base, c.slot), CHIP_GPIO_SLOT_STATUS_UNMASK);
            // Masking the slot and clearing both edge bits undo it, so the removed case expects no
            // interrupt at all.
            if (c.remove_before) {
                mmio_set_bits32(CHIP_GPIO_SLOT_STATUS(base, c.slot), CHIP_GPIO_SLOT_STATUS_MASK);
                mmio_clear_bits32(CHIP_GPIO_SLOT_CONTROL(base, c.slot),
                                  CHIP_GPIO_SLOT_RISE | CHIP_GPIO_SLOT_FALL);
            }
        });
        run_for(us(100));  // firmware set up; the steps count from here
        // The drive steps count from this instant, so interrupt times are compared against it.
        const Time origin = now();
        chip().pins().drive_sequence(c.pin, c.world);
        run_for(ms(5));

        // Asserted so a wrong count stops before indexing past the expected times.
        ASSERT_EQ(seen.size(), c.expected.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            // Taken within a few register accesses of the edge.
            EXPECT_NEAR(static_cast<double>(seen[i] - origin), static_cast<double>(c.expected[i]), 100) << i;
            EXPECT_EQ(lines[i], c.irq);
        }
    }
}

// Open drain is done by toggling direction over a data register holding 0: output pulls low, input
// releases. The peer pulls low at 50 µs, releases at 150 µs and pulls again at 250 µs. Reads at
// about 0, 100 and 200 µs therefore give high, low, high, and the last push-pull high fights the
// peer's low.
TEST_F(SocTest, OpenDrainLineIsSharedWithThePeer) {
    const PinId line = board::u5_irq;
    const uint32_t config = CHIP_GPIO_PIN_CONFIG(CHIP_ULP_GPIO_BASE, line.number);
    std::vector<bool> reads;
    boot([&] {
        configure_input(line, Pull::None);
        // Open drain: released as an input, with 0 prepared in the data register.
        mmio_write32(CHIP_GPIO_PIN_DATA(CHIP_ULP_GPIO_BASE, line.number), 0);
        reads.push_back(read_pin(line));
        // Clearing the input flag makes the pin an output driving the 0 prepared above.
        mmio_clear_bits32(config, CHIP_GPIO_CONFIG_DIRECTION_INPUT);  // pull low
        idle_for(us(10));
        mmio_set_bits32(config, CHIP_GPIO_CONFIG_DIRECTION_INPUT);  // release
        idle_for(us(90));
        reads.push_back(read_pin(line));  // the peer holds it low now
        idle_for(us(100));
        reads.push_back(read_pin(line));
        // Push-pull high against a peer pulling low: a fight the low side wins.
        mmio_write32(CHIP_GPIO_PIN_DATA(CHIP_ULP_GPIO_BASE, line.number), 1);
        mmio_clear_bits32(config, CHIP_GPIO_CONFIG_DIRECTION_INPUT);
    });
    chip().pins().drive_sequence(line,
                                 {{us(50), Drive::Low}, {us(100), Drive::Released}, {us(100), Drive::Low}});
    run_for(ms(1));

    EXPECT_EQ(reads, (std::vector<bool>{true, false, true}));
    // The chip's 10 us pulse, then the peer's 100 us pulse, then the fight.
    const auto& history = chip().pins().history(line);
    // Seven level changes: two before the chip's pulse, its start and end, and the peer's three
    // steps.
    ASSERT_EQ(history.size(), 7u);
    EXPECT_TRUE(history[1].level);  // the board's pull-up at power-up
    EXPECT_NEAR(static_cast<double>(history[3].time - history[2].time), us(10),
                50);  // plus register accesses
    EXPECT_FALSE(history[2].level);
    EXPECT_EQ(history[4].time, us(50));
    EXPECT_EQ(history[5].time, us(150));
    EXPECT_EQ(history[6].time, us(250));
    // The peer's low wins the fight, and the pin model flags the contention.
    EXPECT_FALSE(chip().pins().level(line));
    EXPECT_TRUE(chip().pins().contention(line));
}

// Each case configures the pad and reads the pin once inside boot, with the world's drive already
// applied when the run starts.
TEST_F(SocTest, PadsDecideWhatAnInputReads) {
    struct Case {
        const char* name;
        PinId pin;
        Pull pull;
        bool receiver;
        Drive world;
        bool expected;
    };
    const PinId hp{PinDomain::Hp, 20}, ulp{PinDomain::Ulp, 4};
    const Case cases[] = {
        {"HP pull-up, nothing driving", hp, Pull::Up, true, Drive::Released, true},
        {"HP pull-down, nothing driving", hp, Pull::Down, true, Drive::Released, false},
        {"HP receiver off reads 0", hp, Pull::Up, false, Drive::Released, false},
        {"HP driven high, no pull", hp, Pull::None, true, Drive::High, true},
        {"ULP pull-up overridden by the world", ulp, Pull::Up, true, Drive::Low, false},
        {"ULP pad group pull-up", ulp, Pull::Up, true, Drive::Released, true},
        {"always-on pin, board pull-up", board::sw_start_pause, Pull::None, true, Drive::Released, true},
        {"always-on pin pressed", board::sw_start_pause, Pull::None, true, Drive::Low, false},
        {"always-on pad off reads 0", board::sw_start_pause, Pull::None, false, Drive::Released, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expectation, so a read that never happens fails the case.
        bool read = !c.expected;
        boot([&] {
            configure_input(c.pin, c.pull, c.receiver);
            read = read_pin(c.pin);
        });
        // Set after boot but before run_for, so the level is in place when the firmware reads.
        chip().pins().drive(c.pin, c.world);
        run_for(us(50));
        EXPECT_EQ(read, c.expected);
    }
}
