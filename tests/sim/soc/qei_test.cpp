// The quadrature decoder: turns counted, velocity windows, the stop after a pause.
#include <vector>

#include "soc_fixture.h"

using namespace test;
using sim::ms;
using sim::us;

TEST_F(SocTest, ATurnCountsThenStopsAfterAQuietWindow) {
    struct Event {
        uint32_t status;
        int32_t position;
        Time time;
    };
    std::vector<Event> events;
    boot([&] {
        soc_gate_on(CHIP_SOC_GATE_QEI_PCLK);
        mmio_write32(CHIP_QEI_CTRL, 1);
        mmio_write32(CHIP_QEI_POSITION_LIMIT, 511);
        mmio_write32(CHIP_QEI_VELOCITY_WINDOW, 10000);
        mmio_write32(CHIP_QEI_INT_MASK, CHIP_QEI_INT_VELOCITY | CHIP_QEI_INT_STOP);
        on_irq(CHIP_IRQ_QEI, [&] {
            const uint32_t status = mmio_read32(CHIP_QEI_INT_STATUS) & ~mmio_read32(CHIP_QEI_INT_MASK);
            events.push_back({status, static_cast<int32_t>(mmio_read32(CHIP_QEI_POSITION)), sim::now()});
            if (status & CHIP_QEI_INT_POSITION_CHANGE) {
                // Moving: watch the velocity windows instead of every count.
                mmio_write32(CHIP_QEI_INT_MASK, CHIP_QEI_INT_POSITION_CHANGE);
                mmio_write32(CHIP_QEI_VELOCITY_CTRL, 1);
            }
            if (status & CHIP_QEI_INT_STOP) {
                mmio_write32(CHIP_QEI_VELOCITY_CTRL, 0);
                mmio_write32(CHIP_QEI_CTRL, 1 | CHIP_QEI_CTRL_POSITION_RESET);
                mmio_write32(CHIP_QEI_INT_STATUS, ~0u);
                mmio_write32(CHIP_QEI_INT_MASK, CHIP_QEI_INT_VELOCITY | CHIP_QEI_INT_STOP);
            }
            mmio_write32(CHIP_QEI_INT_STATUS, status);
        });
    });
    run_for(ms(1));
    chip().encoder().turn(4, ms(4));  // steps at 5, 9, 13, 17 ms
    run_for(ms(40));
    chip().encoder().turn(-2);  // the other way, at once
    run_for(ms(1));

    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].status, CHIP_QEI_INT_POSITION_CHANGE);
    EXPECT_EQ(events[0].position, 1);
    EXPECT_NEAR(static_cast<double>(events[0].time), ms(5), 100);
    EXPECT_EQ(events[1].status, CHIP_QEI_INT_VELOCITY);  // window 5..15 ms: moved
    EXPECT_EQ(events[1].position, 3);
    EXPECT_EQ(events[2].status, CHIP_QEI_INT_VELOCITY);  // window 15..25 ms: moved once more
    EXPECT_EQ(events[2].position, 4);
    EXPECT_EQ(events[3].status, CHIP_QEI_INT_STOP);  // window 25..35 ms: quiet
    EXPECT_NEAR(static_cast<double>(events[3].time), ms(35), 1000);
    // Counting down from the reset position reads as a negative count.
    EXPECT_EQ(events[4].status, CHIP_QEI_INT_POSITION_CHANGE);
    EXPECT_EQ(events[4].position, -2);
}

TEST_F(SocTest, StepsAreLostWhileTheDecoderIsOff) {
    boot([] {});
    run_for(ms(1));
    chip().encoder().turn(3);
    EXPECT_EQ(chip().encoder().position(), 0);
}
